#pragma once

#include <QImage>
#include <QString>

namespace qbtest {

// Pictures with see-through parts, written in the formats phones send them in.

// `image` as a GIF with one transparent colour: every pixel whose alpha is below half is transparent, every other
// pixel takes the colour of the image's first opaque pixel (two colours are all these tests need).
bool writeTwoColourGif(const QImage& image, const QString& path);

// `image` as HEIC through libheif's own encoder, its alpha as the auxiliary picture a sticker carries. False when
// the build has no libheif or no HEVC encoder is installed.
bool writeHeicWithAlpha(const QImage& image, const QString& path);

} // namespace qbtest
