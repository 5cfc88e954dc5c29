#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

#if __has_include(<libheif/heif.h>)
#include <libheif/heif.h>
#define QB_TEST_HEIF 1
#endif

#include "Quillobrandt/conversation/export/HeifReader.h"
#include "Quillobrandt/conversation/export/ImageSource.h"
#include "Quillobrandt/conversation/export/PlaneDownscale.h"
#include "tests/support/HeicWriter.h"
#include "tests/support/TestEnvironment.h"

using namespace quillobrandt;

namespace {

QString pathIn(const char* name) {
    return QString::fromStdString((qbtest::IsolatedHome::root() / name).string());
}

#ifdef QB_TEST_HEIF
// Encodes a solid blue picture as HEIC with libheif's own encoder. False when none is installed.
bool writeHeic(const QString& path, int width, int height) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 60);
    heif_image* image = nullptr;
    heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image);
    heif_image_add_plane(image, heif_channel_interleaved, width, height, 8);
    int stride = 0;
    uint8_t* data = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = data + y * stride + x * 3;
            pixel[0] = 20;
            pixel[1] = 40;
            pixel[2] = 220;
        }
    }
    const bool ok = heif_context_encode_image(context, image, encoder, nullptr, nullptr).code == heif_error_Ok &&
                    heif_context_write_to_file(context, path.toLocal8Bit().constData()).code == heif_error_Ok;
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
}
#endif

} // namespace

TEST(ImageSource, MeasuresAndLoadsOrdinaryPictures) {
    const QString path = pathIn("green.png");
    QImage source(640, 480, QImage::Format_RGB32);
    source.fill(Qt::green);
    ASSERT_TRUE(source.save(path, "PNG"));
    EXPECT_EQ(ImageSource::pixelSize(path), QSizeF(640, 480));
    const QImage loaded = ImageSource::load(path, QSize(64, 48));
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), QSize(64, 48));
    EXPECT_FALSE(ImageSource::isHeif(path));
}

TEST(ImageSource, UnreadableFilesGiveNothing) {
    EXPECT_FALSE(ImageSource::pixelSize(pathIn("missing.png")));
    EXPECT_TRUE(ImageSource::load(pathIn("missing.png"), QSize(10, 10)).isNull());
    const QString junk = pathIn("junk.heic");
    QFile file(junk);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\0\0\0\x18"
               "ftypheic\0\0\0\0mif1heic garbage follows",
               40);
    file.close();
    EXPECT_TRUE(ImageSource::isHeif(junk));
    EXPECT_FALSE(ImageSource::pixelSize(junk));
    EXPECT_TRUE(ImageSource::load(junk, QSize(10, 10)).isNull());
    EXPECT_FALSE(ImageSource::pixelSize(QString::fromStdString(qbtest::IsolatedHome::root().string())));
}

TEST(ImageSource, DownscaleRendersExactSizeAndFallsBack) {
    QImage source(100, 50, QImage::Format_ARGB32);
    source.fill(Qt::transparent);
    const QImage scaled = downscaleImage(source, 40.9, 20.2);
    EXPECT_EQ(scaled.size(), QSize(40, 20));
    // Transparency is kept: what lies behind the picture shows through.
    EXPECT_EQ(qAlpha(scaled.pixel(20, 10)), 0);
    EXPECT_EQ(downscaleImage(source, 0.5, 10).size(), source.size());
}

TEST(ImageSource, HeicThroughLibheif) {
#ifdef QB_TEST_HEIF
    const QString path = pathIn("photo.HEIC");
    if (!writeHeic(path, 128, 96)) {
        GTEST_SKIP() << "no HEVC encoder installed";
    }
    EXPECT_TRUE(ImageSource::isHeif(path));
    EXPECT_EQ(ImageSource::pixelSize(path), QSizeF(128, 96));
    const QImage loaded = ImageSource::load(path, QSize(32, 24));
    ASSERT_FALSE(loaded.isNull());
    EXPECT_EQ(loaded.size(), QSize(32, 24));
    const QColor centre = loaded.pixelColor(16, 12);
    EXPECT_GT(centre.blue(), 180);
    EXPECT_LT(centre.red(), 70);
#else
    GTEST_SKIP() << "built without libheif";
#endif
}

TEST(ImageSource, AHeicShownSmallDecodesItsThumbnail) {
    // A phone's portrait photo: stored on its side with the orientation beside it, and a thumbnail.
    const QString path = pathIn("IMG_0001.HEIC");
    if (!qbtest::writeHeicPhoto(path.toStdString(), {.width = 800, .height = 600, .orientation = 6})) {
        GTEST_SKIP() << "no HEVC encoder";
    }
    EXPECT_EQ(ImageSource::pixelSize(path), QSizeF(600, 800)) << "measured upright";
    EXPECT_EQ(decodeHeifForSize(path, {150, 200}).size(), QSize(240, 320)) << "the thumbnail covers it";
    EXPECT_EQ(decodeHeifForSize(path, {270, 360}).size(), QSize(240, 320)) << "nearly covers it: print size";
    EXPECT_EQ(decodeHeifForSize(path, {320, 427}).size(), QSize(600, 800)) << "too small a thumbnail is passed over";
    const QImage halved = decodeHeifForSize(path, {300, 400});
    ASSERT_EQ(halved.size(), QSize(300, 400)) << "half the picture or less: averaged down while decoding";
    EXPECT_GT(halved.pixelColor(280, 200).blue(), 180) << "the sky, at the right of the turned photo";
    EXPECT_LT(halved.pixelColor(20, 200).blue(), 120) << "the ground, at its left";
    const QImage shown = ImageSource::load(path, {150, 200});
    ASSERT_EQ(shown.size(), QSize(150, 200));
    EXPECT_GT(shown.pixelColor(140, 100).blue(), 180) << "the sky, at the right of the turned photo";

    const QString bare = pathIn("bare.HEIC");
    ASSERT_TRUE(qbtest::writeHeicPhoto(bare.toStdString(), {.width = 400, .height = 300, .thumbnail = false}));
    EXPECT_EQ(decodeHeifForSize(bare, {40, 30}).size(), QSize(40, 30)) << "without a thumbnail, averaged down";
    EXPECT_EQ(decodeHeifForSize(bare, {240, 180}).size(), QSize(400, 300)) << "more than half: the whole picture";
}

TEST(ImageSource, StoredOrientationIsAppliedBeforeMeasuring) {
    QImage source(80, 40, QImage::Format_RGB32);
    source.fill(Qt::white);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(source.save(&buffer, "JPEG"));
    // An Exif segment right after the start marker: one entry, Orientation = 6 (rotate 90° clockwise).
    const char exif[] = "\xFF\xE1\x00\x22"
                        "Exif\0\0"
                        "MM\x00\x2A\x00\x00\x00\x08"
                        "\x00\x01"
                        "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
                        "\x00\x00\x00\x00";
    jpeg.insert(2, QByteArray(exif, sizeof exif - 1));
    const QString path = pathIn("portrait.jpg");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    file.close();
    ASSERT_EQ(QImageReader(path).transformation(), QImageIOHandler::TransformationRotate90);

    EXPECT_EQ(ImageSource::pixelSize(path), QSizeF(40, 80));
    EXPECT_EQ(ImageSource::load(path, QSize(20, 40)).size(), QSize(20, 40));
}

TEST(ImageSource, PlanesAveragedDownGiveTheColoursOfTheirMatrix) {
    // One colour coded as each matrix and range codes it: averaged down, the planes give that colour back.
    const QColor colour(200, 120, 40);
    struct Row {
        int matrix;
        bool fullRange;
        double kr;
        double kb;
    };
    const Row rows[] = {{6, true, 0.299, 0.114},   {6, false, 0.299, 0.114},   {5, true, 0.299, 0.114},
                        {1, true, 0.2126, 0.0722}, {1, false, 0.2126, 0.0722}, {9, true, 0.2627, 0.0593}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "matrix " << row.matrix << (row.fullRange ? " full" : " limited"));
        const auto matrix = ycbcrMatrix(row.matrix, row.fullRange);
        ASSERT_TRUE(matrix);
        const double y = row.kr * colour.red() + (1 - row.kr - row.kb) * colour.green() + row.kb * colour.blue();
        const double cb = (colour.blue() - y) / (2 * (1 - row.kb));
        const double cr = (colour.red() - y) / (2 * (1 - row.kr));
        const auto code = [&](double value, double scale, double offset) {
            return static_cast<std::uint8_t>(std::lround(offset + value * scale));
        };
        // 4:2:0: chroma planes at half the size of luma, odd sides rounded up.
        const std::vector<std::uint8_t> luma(41 * 31, code(y, row.fullRange ? 1 : 219.0 / 255, row.fullRange ? 0 : 16));
        const std::vector<std::uint8_t> blue(21 * 16, code(cb, row.fullRange ? 1 : 224.0 / 255, 128));
        const std::vector<std::uint8_t> red(21 * 16, code(cr, row.fullRange ? 1 : 224.0 / 255, 128));
        const QImage image = downscaleYCbCr({luma.data(), 41, 41, 31}, {blue.data(), 21, 21, 16},
                                            {red.data(), 21, 21, 16}, *matrix, QSize(10, 7));
        ASSERT_EQ(image.size(), QSize(10, 7));
        for (const QPoint at : {QPoint(0, 0), QPoint(9, 6), QPoint(5, 3)}) {
            const QColor got = image.pixelColor(at);
            EXPECT_NEAR(got.red(), colour.red(), 2);
            EXPECT_NEAR(got.green(), colour.green(), 2);
            EXPECT_NEAR(got.blue(), colour.blue(), 2);
        }
    }
    EXPECT_FALSE(ycbcrMatrix(0, true)) << "identity is not luma and chroma";
    EXPECT_FALSE(ycbcrMatrix(8, true)) << "YCgCo is left to the decoder";

    // Red, green and blue planes; each target pixel the mean of those under it.
    std::vector<std::uint8_t> r(8 * 4, 0);
    const std::vector<std::uint8_t> g(8 * 4, 100);
    const std::vector<std::uint8_t> b(8 * 4, 250);
    for (int yy = 0; yy < 4; ++yy) {
        r[static_cast<std::size_t>(yy * 8 + 1)] = 200; // left half: a mean of 50
    }
    const QImage rgb = downscaleRgbPlanes({r.data(), 8, 8, 4}, {g.data(), 8, 8, 4}, {b.data(), 8, 8, 4}, {2, 1});
    ASSERT_EQ(rgb.size(), QSize(2, 1));
    EXPECT_EQ(rgb.pixelColor(0, 0), QColor(50, 100, 250));
    EXPECT_EQ(rgb.pixelColor(1, 0), QColor(0, 100, 250));
    EXPECT_TRUE(downscaleRgbPlanes({r.data(), 8, 8, 4}, {g.data(), 8, 8, 4}, {b.data(), 8, 8, 4}, {8, 4}).isNull())
        << "nothing to average down";
}
