// The message list's pictures: decoded off the GUI thread at the size shown, behind a plate of their final size,
// in a cache bounded by bytes; a damaged file gives the plate, never a crash.
#include <QFile>
#include <QImage>
#include <QListView>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "Quillobrandt/conversation/MessageList.h"
#include "Quillobrandt/conversation/PictureLoader.h"
#include "Quillobrandt/conversation/export/ImageSource.h"
#include "tests/conversation/ConversationViewFixture.h"
#include "tests/support/HeicWriter.h"

namespace {

using quillobrandt::PictureLoader;
using quillobrandt::ImageSource::load;
using quillobrandt::ImageSource::pixelSize;

// Counts where the installed reader decodes, and holds every decode until the gate opens; puts the default reader
// back when it goes.
struct RecordingReader {
    std::shared_ptr<std::atomic<int>> onGuiThread = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> elsewhere = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> gate;
    explicit RecordingReader(bool open = true) : gate(std::make_shared<std::atomic<bool>>(open)) {
        QThread* gui = QThread::currentThread();
        quillobrandt::setPictureReader(
            {[](const QString& path) { return pixelSize(path); },
             [gui, onGui = onGuiThread, other = elsewhere, gate = gate](const QString& path, QSize size) {
                 ++*(QThread::currentThread() == gui ? onGui : other);
                 while (!*gate) {
                     QThread::msleep(2);
                 }
                 return load(path, size);
             }});
    }
    ~RecordingReader() {
        *gate = true;
        quillobrandt::setPictureReader({});
    }
};

QByteArray contents(const std::filesystem::path& file) {
    QFile in(QString::fromStdString(file.string()));
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

void write(const std::filesystem::path& file, const QByteArray& bytes) {
    QFile out(QString::fromStdString(file.string()));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

class MessagePicturesTest : public ::testing::Test, protected qbtest::ConversationViewFixture {};

TEST_F(MessagePicturesTest, DecodedOffTheGuiThreadBehindAPlateOfTheFinalSize) {
    const RecordingReader reader(false);
    // A phone's portrait photo (stored on its side, with its thumbnail), one without a thumbnail, one cut short
    // (its header no longer reads), one whose picture data is scrambled and a PNG whose data is cut off.
    const auto upright = file("upright.HEIC");
    const auto plain = file("plain.HEIC");
    if (!qbtest::writeHeicPhoto(upright, {.width = 800, .height = 600, .thumbnailSide = 400, .orientation = 6}) ||
        !qbtest::writeHeicPhoto(plain, {.width = 800, .height = 600, .seed = 3, .thumbnail = false})) {
        GTEST_SKIP() << "no HEVC encoder";
    }
    const QByteArray heic = contents(plain);
    write(file("cut.HEIC"), heic.left(heic.size() * 6 / 10));
    QByteArray scrambled = heic;
    for (qsizetype i = scrambled.indexOf("mdat") + 20; i < scrambled.size(); ++i) {
        scrambled[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    write(file("scrambled.HEIC"), scrambled);
    QImage png(400, 300, QImage::Format_RGB32);
    for (int y = 0; y < png.height(); ++y) {
        for (int x = 0; x < png.width(); ++x) {
            png.setPixel(x, y, static_cast<QRgb>(x * 2654435761u ^ y * 40503u)); // noise: the data stays large
        }
    }
    ASSERT_TRUE(png.save(QString::fromStdString(file("whole.png").string())));
    const QByteArray whole = contents(file("whole.png"));
    write(file("cut.png"), whole.left(whole.size() / 2)); // its header reads, its picture does not

    quillobrandt::Conversation conversation;
    conversation.id = "1";
    conversation.participants = {"+15550001111"};
    int id = 0;
    for (const char* name : {"upright.HEIC", "plain.HEIC", "cut.HEIC", "scrambled.HEIC", "cut.png"}) {
        quillobrandt::Message message = qbtest::makeMessage(QDate(2024, 5, 1), QTime(9, id), std::nullopt);
        message.id = ++id;
        message.attachments = {{id, name, std::nullopt, file(name).string()}};
        conversation.messages.push_back(message);
    }
    conversation.messageCount = id;

    auto view = openView(conversation, {900, 2400});
    auto* list = view->findChild<QListView*>(QStringLiteral("message_list"));
    ASSERT_NE(list, nullptr);
    auto* delegate = qobject_cast<quillobrandt::MessageRowDelegate*>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const auto rowHeights = [&] {
        std::vector<int> heights;
        for (int row = 0; row < list->model()->rowCount(); ++row) {
            heights.push_back(list->visualRect(list->model()->index(row, 0)).height());
        }
        return heights;
    };
    const auto pictureRect = [&](int row) {
        const auto* rows = static_cast<const quillobrandt::MessageRowModel*>(list->model());
        return quillobrandt::layoutMessageRow(rows->rowAt(row), list->viewport()->width())
            .pictures.at(0)
            .translated(list->visualRect(list->model()->index(row, 0)).topLeft());
    };
    // The portrait photo is measured upright from its header, before anything is decoded.
    const QRectF portrait = pictureRect(0);
    EXPECT_NEAR(portrait.width() / portrait.height(), 0.75, 0.01);
    const std::vector<int> before = rowHeights();
    const QImage plates = list->viewport()->grab().toImage();
    EXPECT_EQ(*reader.onGuiThread, 0);

    *reader.gate = true;
    ASSERT_TRUE(qbtest::waitUntil([&] { return delegate->pictureLoader()->idle(); }, 30000));
    QCoreApplication::processEvents();
    const QImage loaded = list->viewport()->grab().toImage();
    EXPECT_EQ(rowHeights(), before) << "no row moved when its picture came";
    EXPECT_EQ(*reader.onGuiThread, 0) << "the GUI thread decoded a picture";
    EXPECT_GE(*reader.elsewhere, 3);

    // The photos show (the sky of the upright one at its right: it was taken with the phone turned); before, a grey
    // plate stood in their place.
    const QPoint sky(int(portrait.right()) - 20, int(portrait.center().y()));
    EXPECT_GT(loaded.pixelColor(sky).blue(), 180) << "the photo shows";
    EXPECT_LT(plates.pixelColor(sky).blue() - plates.pixelColor(sky).red(), 20) << "a grey plate held its place";
    // The damaged files show a plate of their own, whole rows, and nothing crashed; the PNG measured as a picture.
    EXPECT_GT(pictureRect(4).width(), 290);
    for (const int row : {2, 4}) {
        const QPoint inside = pictureRect(row).toRect().topLeft() + QPoint(4, 30);
        const QColor colour = loaded.pixelColor(inside);
        EXPECT_LT(std::abs(colour.red() - colour.blue()), 20) << "row " << row << " shows a grey plate";
    }
    if (qEnvironmentVariableIsSet("QB_CAPTURE_DIR")) {
        const QString folder = qEnvironmentVariable("QB_CAPTURE_DIR");
        plates.save(folder + QStringLiteral("/pictures-plates.png"));
        loaded.save(folder + QStringLiteral("/pictures-loaded.png"));
    }
}

TEST(PictureLoader, TheCacheStaysWithinItsBytesAndADamagedFileFails) {
    const RecordingReader reader;
    const auto folder = qbtest::IsolatedHome::root();
    const QString path = QString::fromStdString((folder / "p.png").string());
    QImage picture(200, 200, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(path));
    const QString broken = QString::fromStdString((folder / "broken.png").string());
    write(folder / "broken.png", contents(folder / "p.png").left(60));

    // Room for about four pictures of 100 × 100 (40 kB each).
    PictureLoader loader(nullptr, 170 * 1024);
    for (int side = 60; side < 100; ++side) {
        EXPECT_EQ(loader.picture(path, {side, side}).state, PictureLoader::State::loading);
        ASSERT_TRUE(qbtest::waitUntil([&] { return loader.idle(); }, 10000));
        EXPECT_LE(loader.cachedBytes(), loader.cacheLimit());
    }
    const auto shown = loader.picture(path, {99, 99});
    ASSERT_EQ(shown.state, PictureLoader::State::ready);
    EXPECT_EQ(shown.image.size(), QSize(99, 99));
    EXPECT_EQ(loader.picture(path, {60, 60}).state, PictureLoader::State::loading) << "the oldest was dropped";

    EXPECT_EQ(loader.picture(broken, {50, 50}).state, PictureLoader::State::loading);
    ASSERT_TRUE(qbtest::waitUntil([&] { return loader.idle(); }, 10000));
    EXPECT_EQ(loader.picture(broken, {50, 50}).state, PictureLoader::State::failed);
    EXPECT_EQ(*reader.onGuiThread, 0);
}

} // namespace
