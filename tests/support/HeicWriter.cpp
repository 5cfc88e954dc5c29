#include "tests/support/HeicWriter.h"

#include <algorithm>
#include <cmath>
#include <memory>

#ifdef QB_TEST_HAVE_LIBHEIF
#include <libheif/heif.h>

#include "tests/support/HeifEncoding.h"
#endif

namespace qbtest {

std::vector<std::uint8_t> photoPixels(int width, int height, int seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    const double phase = seed * 0.7;
    for (int y = 0; y < height; ++y) {
        const double v = static_cast<double>(y) / height;
        for (int x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width;
            // A sky-to-ground gradient, rolling hills and a fine texture.
            const double hill = 0.55 + 0.08 * std::sin(u * 9 + phase) + 0.04 * std::sin(u * 31 + 2 * phase);
            const double grain = 12 * std::sin(x * 0.37 + y * 0.11 + phase) * std::sin(y * 0.23 - x * 0.05);
            std::uint8_t* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            if (v < hill) {
                p[0] = static_cast<std::uint8_t>(std::clamp(90 + 100 * v + grain * 0.3, 0.0, 255.0));
                p[1] = static_cast<std::uint8_t>(std::clamp(150 + 60 * v + grain * 0.3, 0.0, 255.0));
                p[2] = static_cast<std::uint8_t>(std::clamp(235 - 20 * v + grain * 0.3, 0.0, 255.0));
            } else {
                p[0] = static_cast<std::uint8_t>(std::clamp(60 + 40 * u + grain, 0.0, 255.0));
                p[1] = static_cast<std::uint8_t>(std::clamp(120 + 50 * std::sin(u * 5 + phase) + grain, 0.0, 255.0));
                p[2] = static_cast<std::uint8_t>(std::clamp(40 + grain, 0.0, 255.0));
            }
        }
    }
    return pixels;
}

#ifdef QB_TEST_HAVE_LIBHEIF

using namespace heifenc;

bool writeHeicPhoto(const std::filesystem::path& path, const HeicPhoto& photo) {
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    const Encoder encoder = fastHevcEncoder(context.get(), photo.quality);
    if (!encoder) {
        return false;
    }

    heif_image* rawImage = nullptr;
    if (heif_image_create(photo.width, photo.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok) {
        return false;
    }
    const std::unique_ptr<heif_image, ImageRelease> image(rawImage);
    heif_image_add_plane(image.get(), heif_channel_interleaved, photo.width, photo.height, 8);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const std::vector<std::uint8_t> pixels = photoPixels(photo.width, photo.height, photo.seed);
    for (int y = 0; y < photo.height; ++y) {
        std::copy_n(pixels.data() + static_cast<std::size_t>(y) * photo.width * 3, photo.width * 3,
                    plane + static_cast<std::ptrdiff_t>(y) * stride);
    }

    const std::unique_ptr<heif_encoding_options, OptionsFree> options(heif_encoding_options_alloc());
    options->image_orientation = static_cast<heif_orientation>(photo.orientation);
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &rawHandle).code !=
        heif_error_Ok) {
        return false;
    }
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(rawHandle);
    if (photo.thumbnail) {
        heif_image_handle* thumbnail = nullptr;
        if (heif_context_encode_thumbnail(context.get(), image.get(), handle.get(), encoder.get(), options.get(),
                                          photo.thumbnailSide, &thumbnail)
                .code != heif_error_Ok) {
            return false;
        }
        heif_image_handle_release(thumbnail);
    }
    return heif_context_write_to_file(context.get(), path.string().c_str()).code == heif_error_Ok;
}

#else

bool writeHeicPhoto(const std::filesystem::path&, const HeicPhoto&) {
    return false;
}

#endif

} // namespace qbtest
