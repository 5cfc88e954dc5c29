#pragma once

// Owners of libheif's handles and the encoder the HEIC fixture writers share. Only for the support library's own
// sources built with libheif (QB_TEST_HAVE_LIBHEIF).
#include <libheif/heif.h>

#include <memory>

namespace qbtest::heifenc {

struct ContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct EncoderRelease {
    void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
struct OptionsFree {
    void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

using Encoder = std::unique_ptr<heif_encoder, EncoderRelease>;

// An HEVC encoder for `context` at `quality`, at its fastest preset (fixtures, not archives); null if this libheif
// has none.
inline Encoder fastHevcEncoder(heif_context* context, int quality) {
    heif_encoder* raw = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &raw).code != heif_error_Ok) {
        return nullptr;
    }
    Encoder encoder(raw);
    heif_encoder_set_lossy_quality(encoder.get(), quality);
    heif_encoder_set_parameter(encoder.get(), "preset", "ultrafast");
    return encoder;
}

} // namespace qbtest::heifenc
