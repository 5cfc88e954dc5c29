#include "Quillobrandt/conversation/export/HeifReader.h"

#include "Quillobrandt/conversation/export/PlaneDownscale.h"

#ifdef QB_HAVE_LIBHEIF
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>
#endif

namespace quillobrandt {

#ifdef QB_HAVE_LIBHEIF
namespace {

// Pictures above this many pixels are refused rather than decoded (about 1 GB of RGBA).
constexpr qint64 kMaxPixels = 256LL * 1024 * 1024;
// How much of the size asked for a thumbnail must have to stand in for the picture (see coveringThumbnail).
constexpr double kCoverShare = 0.85;

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
using ContextPtr = std::unique_ptr<heif_context, ContextFree>;
using HandlePtr = std::unique_ptr<heif_image_handle, HandleRelease>;
using ImagePtr = std::unique_ptr<heif_image, ImageRelease>;

HandlePtr primaryHandle(const QString& path, ContextPtr& context) {
    context.reset(heif_context_alloc());
    if (!context) {
        return {};
    }
    const QByteArray name = path.toLocal8Bit();
    if (heif_context_read_from_file(context.get(), name.constData(), nullptr).code != heif_error_Ok) {
        return {};
    }
    heif_image_handle* handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok) {
        return {};
    }
    return HandlePtr(handle);
}

void releaseDecoded(void* image) {
    heif_image_release(static_cast<heif_image*>(image));
}

QImage decodeHandle(heif_image_handle* handle) {
    const qint64 pixels = qint64(heif_image_handle_get_width(handle)) * heif_image_handle_get_height(handle);
    if (pixels <= 0 || pixels > kMaxPixels) {
        return {};
    }
    // Three bytes a pixel unless there are see-through parts: a fifth less work for the colour conversion.
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
            .code != heif_error_Ok) {
        return {};
    }
    ImagePtr image(decoded);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!data || width <= 0 || height <= 0 || stride < width * (alpha ? 4 : 3)) {
        return {};
    }
    // The picture keeps libheif's plane, released with the last copy of it: no copy of tens of megabytes.
    QImage wrapped(data, width, height, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888,
                   &releaseDecoded, image.get());
    if (wrapped.isNull()) {
        return {};
    }
    image.release();
    return wrapped;
}

// How the decoded picture's luma and chroma make RGB, from its own colour profile or else its file's; nullopt when
// neither says (libheif then converts by its own defaults), or says something downscaleYCbCr does not convert.
std::optional<YCbCrMatrix> matrixOf(const heif_image* image, const heif_image_handle* handle) {
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_get_nclx_color_profile(image, &nclx).code != heif_error_Ok || !nclx) {
        nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx) {
            return std::nullopt;
        }
    }
    const auto matrix = ycbcrMatrix(nclx->matrix_coefficients, nclx->full_range_flag != 0);
    heif_nclx_color_profile_free(nclx);
    return matrix;
}

PlaneView planeOf(const heif_image* image, heif_channel channel) {
    PlaneView plane;
    plane.data = heif_image_get_plane_readonly(image, channel, &plane.stride);
    plane.width = heif_image_get_width(image, channel);
    plane.height = heif_image_get_height(image, channel);
    return plane;
}

// The picture at `target`, averaged down from planes before it is made into interleaved pixels: libheif's
// conversion of a whole twelve-megapixel photo to interleaved RGB, and Qt's scaling of it, take half as long again
// as the decoding into planes. Null when the picture is not 8 bits a sample in planes this averages, and the caller
// decodes it the usual way.
QImage decodeScaledDown(heif_image_handle* handle, QSize target) {
    if (heif_image_handle_get_luma_bits_per_pixel(handle) != 8 ||
        heif_image_handle_get_chroma_bits_per_pixel(handle) != 8) {
        return {};
    }
    heif_image* decoded = nullptr;
    if (heif_decode_image(handle, &decoded, heif_colorspace_undefined, heif_chroma_undefined, nullptr).code !=
        heif_error_Ok) {
        return {};
    }
    const ImagePtr image(decoded);
    // As libheif gives it cheapest: red, green and blue planes (libheif 1.15 converts to those by itself, faster
    // than to interleaved pixels), or luma and chroma planes where a libheif hands those out.
    const heif_colorspace colorspace = heif_image_get_colorspace(image.get());
    const heif_chroma chroma = heif_image_get_chroma_format(image.get());
    if (colorspace == heif_colorspace_RGB && chroma == heif_chroma_444) {
        return downscaleRgbPlanes(planeOf(image.get(), heif_channel_R), planeOf(image.get(), heif_channel_G),
                                  planeOf(image.get(), heif_channel_B), target);
    }
    if (colorspace != heif_colorspace_YCbCr ||
        (chroma != heif_chroma_420 && chroma != heif_chroma_422 && chroma != heif_chroma_444)) {
        return {};
    }
    const auto matrix = matrixOf(image.get(), handle);
    if (!matrix) {
        return {};
    }
    return downscaleYCbCr(planeOf(image.get(), heif_channel_Y), planeOf(image.get(), heif_channel_Cb),
                          planeOf(image.get(), heif_channel_Cr), *matrix, target);
}

// The smallest thumbnail that covers `target` and has the picture's proportions (within 2 %, so that scaling it
// distorts nothing); null when there is none. A thumbnail at least 85 % of the target on each side still covers it:
// a phone's thumbnail is 320 pixels wide and a PDF prints pictures up to 370 points wide, where stretching it by
// a sixth is not seen and decoding the whole picture instead costs a second a photo. Sizes are as displayed:
// libheif applies the stored orientation.
HandlePtr coveringThumbnail(heif_image_handle* primary, QSize target) {
    const int count = heif_image_handle_get_number_of_thumbnails(primary);
    if (count <= 0) {
        return {};
    }
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    const int listed = heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
    const double aspect =
        double(heif_image_handle_get_width(primary)) / std::max(1, heif_image_handle_get_height(primary));
    HandlePtr best;
    for (int i = 0; i < listed; ++i) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, ids[static_cast<std::size_t>(i)], &raw).code != heif_error_Ok) {
            continue;
        }
        HandlePtr thumbnail(raw);
        const int width = heif_image_handle_get_width(raw);
        const int height = heif_image_handle_get_height(raw);
        const bool covers =
            width >= kCoverShare * target.width() && height >= kCoverShare * target.height() && height > 0;
        if (!covers || std::abs(double(width) / height / aspect - 1) > 0.02) {
            continue;
        }
        if (!best || qint64(width) * height <
                         qint64(heif_image_handle_get_width(best.get())) * heif_image_handle_get_height(best.get())) {
            best = std::move(thumbnail);
        }
    }
    return best;
}

} // namespace

std::optional<QSize> heifImageSize(const QString& path) {
    ContextPtr context;
    const HandlePtr handle = primaryHandle(path, context);
    if (!handle) {
        return std::nullopt;
    }
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return QSize(width, height);
}

QImage decodeHeif(const QString& path) {
    ContextPtr context;
    const HandlePtr handle = primaryHandle(path, context);
    return handle ? decodeHandle(handle.get()) : QImage();
}

QImage decodeHeifForSize(const QString& path, QSize target) {
    ContextPtr context;
    const HandlePtr handle = primaryHandle(path, context);
    if (!handle) {
        return {};
    }
    if (const HandlePtr thumbnail = coveringThumbnail(handle.get(), target)) {
        QImage image = decodeHandle(thumbnail.get());
        if (!image.isNull()) {
            return image;
        }
    }
    // A picture shown at half its size or less, without see-through parts, is averaged down from its planes.
    const QSize full(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()));
    if (!heif_image_handle_has_alpha_channel(handle.get()) && !target.isEmpty() &&
        2 * qint64(target.width()) <= full.width() && 2 * qint64(target.height()) <= full.height() &&
        qint64(full.width()) * full.height() <= kMaxPixels) {
        QImage image = decodeScaledDown(handle.get(), target);
        if (!image.isNull()) {
            return image;
        }
    }
    return decodeHandle(handle.get());
}

#else

std::optional<QSize> heifImageSize(const QString&) {
    return std::nullopt;
}
QImage decodeHeif(const QString&) {
    return {};
}
QImage decodeHeifForSize(const QString&, QSize) {
    return {};
}

#endif

} // namespace quillobrandt
