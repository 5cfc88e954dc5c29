#pragma once

#include <QImage>
#include <QSize>

#include <cstdint>
#include <optional>

namespace quillobrandt {

// One 8-bit plane of a decoded picture.
struct PlaneView {
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// How luma and chroma make red, green and blue (ITU-T H.273's matrix coefficients and range).
struct YCbCrMatrix {
    double kr = 0.299;
    double kb = 0.114;
    bool fullRange = true;
};

// The matrix for an H.273 matrix_coefficients value; nullopt for those this does not convert (identity, YCgCo,
// constant luminance and the rest), which the caller then leaves to the decoder.
std::optional<YCbCrMatrix> ycbcrMatrix(int matrixCoefficients, bool fullRange);

// A YCbCr picture (chroma planes at full, half or quarter resolution) averaged down to `target` and only then
// turned into RGB: a twelve-megapixel photo printed a few hundred pixels wide converts a thousandth of its pixels
// instead of all of them. Each target pixel is the mean of the source pixels under it. Null when the target is not
// smaller than the picture on both sides, or a plane is missing.
QImage downscaleYCbCr(const PlaneView& y, const PlaneView& cb, const PlaneView& cr, const YCbCrMatrix& matrix,
                      QSize target);

// The same for a picture decoded as red, green and blue planes of the same size.
QImage downscaleRgbPlanes(const PlaneView& r, const PlaneView& g, const PlaneView& b, QSize target);

} // namespace quillobrandt
