#include "Quillobrandt/conversation/export/PlaneDownscale.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace quillobrandt {
namespace {

// The plane averaged down to width × height, as doubles: the source pixels under each target pixel (whole pixels,
// from floor(i * source / target) up to the next target pixel's first), summed row band by row band.
std::vector<double> boxAverage(const PlaneView& plane, int width, int height) {
    std::vector<double> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    std::vector<std::uint32_t> columns(static_cast<std::size_t>(plane.width));
    std::vector<int> firstColumn(static_cast<std::size_t>(width) + 1);
    for (int x = 0; x <= width; ++x) {
        firstColumn[static_cast<std::size_t>(x)] = static_cast<int>(static_cast<std::int64_t>(x) * plane.width / width);
    }
    for (int ty = 0; ty < height; ++ty) {
        const int top = static_cast<int>(static_cast<std::int64_t>(ty) * plane.height / height);
        const int bottom =
            std::max(top + 1, static_cast<int>(static_cast<std::int64_t>(ty + 1) * plane.height / height));
        std::fill(columns.begin(), columns.end(), 0u);
        for (int sy = top; sy < bottom; ++sy) {
            const std::uint8_t* row = plane.data + static_cast<std::ptrdiff_t>(sy) * plane.stride;
            for (int sx = 0; sx < plane.width; ++sx) {
                columns[static_cast<std::size_t>(sx)] += row[sx];
            }
        }
        for (int tx = 0; tx < width; ++tx) {
            const int left = firstColumn[static_cast<std::size_t>(tx)];
            const int right = std::max(left + 1, firstColumn[static_cast<std::size_t>(tx) + 1]);
            std::uint64_t sum = 0;
            for (int sx = left; sx < right; ++sx) {
                sum += columns[static_cast<std::size_t>(sx)];
            }
            out[static_cast<std::size_t>(ty) * static_cast<std::size_t>(width) + static_cast<std::size_t>(tx)] =
                static_cast<double>(sum) / (static_cast<double>(right - left) * (bottom - top));
        }
    }
    return out;
}

int toByte(double value) {
    return std::clamp(static_cast<int>(std::lround(value)), 0, 255);
}

bool usable(const PlaneView& p) {
    return p.data && p.width > 0 && p.height > 0 && p.stride >= p.width;
}

bool shrinks(const PlaneView& full, QSize target) {
    return usable(full) && !target.isEmpty() && target.width() < full.width && target.height() < full.height;
}

// A width × height picture whose pixels, row by row, are pixelAt(0), pixelAt(1), ...; null if it cannot be had.
template <typename PixelAt> QImage filledImage(int width, int height, const PixelAt& pixelAt) {
    QImage image(width, height, QImage::Format_RGB32);
    if (image.isNull()) {
        return {};
    }
    for (int ty = 0; ty < height; ++ty) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(ty));
        for (int tx = 0; tx < width; ++tx) {
            line[tx] =
                pixelAt(static_cast<std::size_t>(ty) * static_cast<std::size_t>(width) + static_cast<std::size_t>(tx));
        }
    }
    return image;
}

} // namespace

std::optional<YCbCrMatrix> ycbcrMatrix(int matrixCoefficients, bool fullRange) {
    switch (matrixCoefficients) {
    case 1: // BT.709
        return YCbCrMatrix{0.2126, 0.0722, fullRange};
    case 5: // BT.470 System B, G
    case 6: // BT.601
        return YCbCrMatrix{0.299, 0.114, fullRange};
    case 9: // BT.2020, non-constant luminance
        return YCbCrMatrix{0.2627, 0.0593, fullRange};
    default:
        return std::nullopt;
    }
}

QImage downscaleYCbCr(const PlaneView& y, const PlaneView& cb, const PlaneView& cr, const YCbCrMatrix& matrix,
                      QSize target) {
    if (!shrinks(y, target) || !usable(cb) || !usable(cr)) {
        return {};
    }
    const int width = target.width();
    const int height = target.height();
    const std::vector<double> luma = boxAverage(y, width, height);
    const std::vector<double> blue = boxAverage(cb, width, height);
    const std::vector<double> red = boxAverage(cr, width, height);

    const double kg = 1 - matrix.kr - matrix.kb;
    const double lumaScale = matrix.fullRange ? 1.0 : 255.0 / 219.0;
    const double lumaOffset = matrix.fullRange ? 0.0 : 16.0;
    const double chromaScale = matrix.fullRange ? 1.0 : 255.0 / 224.0;
    return filledImage(width, height, [&](std::size_t i) {
        const double l = (luma[i] - lumaOffset) * lumaScale;
        const double b = (blue[i] - 128) * chromaScale;
        const double r = (red[i] - 128) * chromaScale;
        return qRgb(toByte(l + 2 * (1 - matrix.kr) * r),
                    toByte(l - (2 * matrix.kb * (1 - matrix.kb) * b + 2 * matrix.kr * (1 - matrix.kr) * r) / kg),
                    toByte(l + 2 * (1 - matrix.kb) * b));
    });
}

QImage downscaleRgbPlanes(const PlaneView& r, const PlaneView& g, const PlaneView& b, QSize target) {
    if (!shrinks(r, target) || !shrinks(g, target) || !shrinks(b, target)) {
        return {};
    }
    const int width = target.width();
    const int height = target.height();
    const std::vector<double> red = boxAverage(r, width, height);
    const std::vector<double> green = boxAverage(g, width, height);
    const std::vector<double> blue = boxAverage(b, width, height);
    return filledImage(width, height,
                       [&](std::size_t i) { return qRgb(toByte(red[i]), toByte(green[i]), toByte(blue[i])); });
}

} // namespace quillobrandt
