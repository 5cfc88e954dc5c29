#include "PictureFixtures.h"

#include <QFile>

#include <cstring>

#if __has_include(<libheif/heif.h>)
#include <libheif/heif.h>
#define QB_FIXTURE_HEIF 1
#endif

namespace qbtest {
namespace {

void put16(QByteArray& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

} // namespace

bool writeTwoColourGif(const QImage& image, const QString& path) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QRgb ink = qRgb(0, 0, 0);
    for (int y = 0, found = 0; y < argb.height() && !found; ++y) {
        for (int x = 0; x < argb.width() && !found; ++x) {
            if (qAlpha(argb.pixel(x, y)) >= 128) {
                ink = argb.pixel(x, y);
                found = 1;
            }
        }
    }
    QByteArray gif("GIF89a");
    put16(gif, argb.width());
    put16(gif, argb.height());
    gif += '\x81'; // a global table of four colours
    gif += '\0';
    gif += '\0';
    const char table[12] = {
        0, 0, 0, static_cast<char>(qRed(ink)), static_cast<char>(qGreen(ink)), static_cast<char>(qBlue(ink)), 0, 0, 0,
        0, 0, 0};
    gif.append(table, 12);
    gif.append("\x21\xF9\x04\x01\x00\x00\x00\x00", 8); // colour 0 is transparent
    gif += ',';
    put16(gif, 0);
    put16(gif, 0);
    put16(gif, argb.width());
    put16(gif, argb.height());
    gif += '\0';
    gif += '\x02'; // LZW minimum code size: codes start three bits wide
    // Two literal codes after each clear code keep the codes three bits wide: no compression, a valid stream.
    QByteArray data;
    quint32 bits = 0;
    int count = 0;
    const auto code = [&](int value) {
        bits |= static_cast<quint32>(value) << count;
        count += 3;
        for (; count >= 8; count -= 8, bits >>= 8) {
            data += static_cast<char>(bits & 0xFF);
        }
    };
    int pixel = 0;
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x, ++pixel) {
            if (pixel % 2 == 0) {
                code(4);
            }
            code(qAlpha(argb.pixel(x, y)) >= 128 ? 1 : 0);
        }
    }
    code(5);
    if (count > 0) {
        data += static_cast<char>(bits & 0xFF);
    }
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif += static_cast<char>(block.size());
        gif += block;
    }
    gif += '\0';
    gif += ';';
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(gif) == gif.size();
}

bool writeHeicWithAlpha(const QImage& image, const QString& path) {
#ifdef QB_FIXTURE_HEIF
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok) {
        heif_context_free(context);
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    heif_image* picture = nullptr;
    heif_image_create(rgba.width(), rgba.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &picture);
    heif_image_add_plane(picture, heif_channel_interleaved, rgba.width(), rgba.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgba.height(); ++y) {
        std::memcpy(plane + y * stride, rgba.constScanLine(y), static_cast<std::size_t>(rgba.width()) * 4);
    }
    const bool ok = heif_context_encode_image(context, picture, encoder, nullptr, nullptr).code == heif_error_Ok &&
                    heif_context_write_to_file(context, path.toLocal8Bit().constData()).code == heif_error_Ok;
    heif_image_release(picture);
    heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
#else
    (void)image;
    (void)path;
    return false;
#endif
}

} // namespace qbtest
