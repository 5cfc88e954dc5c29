#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace quillobrandt {

// HEIC/HEIF through libheif. Without libheif in the build both report failure.
std::optional<QSize> heifImageSize(const QString& path);
QImage decodeHeif(const QString& path);
// The picture decoded for showing at `target` pixels: the file's own thumbnail when one (nearly) covers the target
// with the picture's proportions (phones embed one, and it decodes a hundred times faster), else the whole picture,
// already averaged down to the target when that is half the picture or less. The result may still need scaling to
// the target.
QImage decodeHeifForSize(const QString& path, QSize target);

} // namespace quillobrandt
