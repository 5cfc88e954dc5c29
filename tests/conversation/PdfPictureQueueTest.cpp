// Pictures prepared ahead of the drawing: each drawn where it was before, and none left working after a stop.
#include <QDir>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "ConversationTestSupport.h"
#include "Quillobrandt/conversation/export/PDFGenerator.h"
#include "Quillobrandt/conversation/export/PdfPictureQueue.h"
#include "tests/support/TestEnvironment.h"

using namespace quillobrandt;

namespace {

const QDate kDay(2024, 1, 5);

QString outputPath(const QString& name) {
    return QString::fromStdString((qbtest::IsolatedHome::root() / name.toStdString()).string());
}

// A picture whose colour and size say which one it is.
QColor colourOf(int index) {
    return QColor::fromHsv((index * 47) % 360, 220, 200);
}

PdfPictureQueue::Request requestFor(int index) {
    return {QStringLiteral("picture-%1").arg(index), QSizeF(20 + index, 10)};
}

// Hands out `count` requests, then none.
PdfPictureQueue::Next requests(int count) {
    return [count, next = 0]() mutable -> std::optional<PdfPictureQueue::Request> {
        if (next >= count) {
            return std::nullopt;
        }
        return requestFor(next++);
    };
}

QImage paint(const PdfPictureQueue::Request& request) {
    QImage image(request.size.toSize(), QImage::Format_RGB32);
    image.fill(colourOf(request.path.section('-', 1).toInt()));
    return image;
}

} // namespace

TEST(PdfPictureQueue, EachPictureTakenIsItsOwnWhateverTheOrderOfTheWorkers) {
    // Later pictures finish first: a worker's order must not become the drawing's.
    PdfPictureQueue queue(
        requests(24),
        [](const PdfPictureQueue::Request& request) {
            const int index = request.path.section('-', 1).toInt();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(0, 30 - index)));
            return paint(request);
        },
        4, 8);
    queue.fill();
    for (int i = 0; i < 24; ++i) {
        if (i == 10) {
            // One drawn that was never announced is prepared on the spot.
            const QImage extra = queue.take(requestFor(99));
            EXPECT_EQ(extra.pixel(0, 0), colourOf(99).rgb());
        }
        const QImage image = queue.take(requestFor(i));
        ASSERT_EQ(image.size(), requestFor(i).size.toSize()) << i;
        EXPECT_EQ(image.pixel(0, 0), colourOf(i).rgb()) << i;
    }
    EXPECT_EQ(queue.prepared(), 25);
}

TEST(PdfPictureQueue, NoPictureStartsAfterAStopAndNoneIsLeftRunning) {
    std::atomic<int> running = 0;
    {
        PdfPictureQueue queue(
            requests(1000),
            [&](const PdfPictureQueue::Request& request) {
                ++running;
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                --running;
                return paint(request);
            },
            4, 8);
        queue.fill();
        queue.take(requestFor(0));
        queue.cancel();
        const int atStop = queue.prepared();
        // At most what the queue held and the workers had under way: never the rest of the document.
        EXPECT_LE(atStop, 1 + 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        EXPECT_EQ(queue.prepared(), atStop) << "a picture started after the stop";
        EXPECT_EQ(queue.take(requestFor(1)).size(), requestFor(1).size.toSize()) << "drawn on the spot";
        EXPECT_EQ(queue.prepared(), atStop + 1);
    }
    EXPECT_EQ(running, 0) << "the queue's end waits for the decodes under way";
}

TEST(PdfGenerator, PicturesPreparedAheadArePrintedInOrderWithTheirOwnContent) {
    qbtest::ScopedTimeZone zone("UTC");
    std::vector<Message> messages;
    constexpr int kPictures = 14;
    for (int i = 0; i < kPictures; ++i) {
        // Every picture its own colour and width, several to a message now and then.
        QImage image(100 + 10 * i, 60, QImage::Format_RGB32);
        image.fill(colourOf(i));
        const QString file = outputPath(QStringLiteral("order-%1.png").arg(i));
        ASSERT_TRUE(image.save(file, "PNG"));
        if (i % 3 != 1 || messages.empty()) {
            messages.push_back(qbtest::makeMessage(kDay, QTime(9, i), std::nullopt, i % 2 == 0));
        }
        Attachment attachment;
        attachment.filename = QStringLiteral("order-%1.png").arg(i).toStdString();
        attachment.mimeType = "image/png";
        attachment.filePath = file.toStdString();
        messages.back().attachments.push_back(attachment);
    }
    const QString path = outputPath(QStringLiteral("order.pdf"));
    ASSERT_TRUE(PDFGenerator::generatePDF(messages, {}, {}, {}, path).written);

    const QString prefix = outputPath(QStringLiteral("order-out"));
    qbtest::runTool(QStringLiteral("pdfimages"), {QStringLiteral("-png"), path, prefix});
    for (int i = 0; i < kPictures; ++i) {
        const QImage printed(prefix + QStringLiteral("-%1.png").arg(i, 3, 10, QLatin1Char('0')));
        ASSERT_FALSE(printed.isNull()) << "picture " << i << " is in the PDF";
        EXPECT_EQ(printed.width(), 100 + 10 * i) << "picture " << i << " in its place";
        const QColor centre = printed.pixelColor(printed.width() / 2, printed.height() / 2);
        EXPECT_LT(std::abs(centre.hue() - colourOf(i).hue()), 8) << "picture " << i << " has its own content";
    }
    EXPECT_TRUE(QImage(prefix + QStringLiteral("-%1.png").arg(kPictures, 3, 10, QLatin1Char('0'))).isNull())
        << "no picture twice";
}
