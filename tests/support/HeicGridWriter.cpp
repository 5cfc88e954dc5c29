// A HEIC photo as a phone's camera stores it: the picture cut into square HEVC tiles, each a hidden item of its own,
// put together by a "grid" item that is the file's primary picture. This libheif encodes no grids, so the tiles are
// encoded with it into one file, read back out of that file's boxes and written again with the grid around them.
#include "tests/support/HeicWriter.h"
#include "tests/support/HeifBoxes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#ifdef QB_TEST_HAVE_LIBHEIF
#include <libheif/heif.h>

#include "tests/support/HeifEncoding.h"
#endif

namespace qbtest {

#ifdef QB_TEST_HAVE_LIBHEIF

namespace {

using namespace heifbox;
using namespace heifenc;

heif_error appendToBytes(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// The tiles, left to right and top to bottom, each a picture of the file libheif writes; pixels past the photo's
// right and bottom edges repeat the edge, as an encoder pads them.
std::optional<Bytes> encodeTiles(const HeicPhoto& photo, int columns, int rows) {
    const std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
    const Encoder encoder = fastHevcEncoder(context.get(), photo.quality);
    if (!encoder) {
        return std::nullopt;
    }
    // The colour profile is written, as a phone writes it.
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(heif_nclx_color_profile_alloc());
    nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
    nclx->full_range_flag = 1;
    const std::unique_ptr<heif_encoding_options, OptionsFree> options(heif_encoding_options_alloc());
    options->output_nclx_profile = nclx.get();
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    const std::vector<std::uint8_t> pixels = photoPixels(photo.width, photo.height, photo.seed);
    const int side = photo.tile;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            // Luma and chroma as a phone's camera codes them: BT.601 at full range, chroma at half resolution.
            heif_image* rawImage = nullptr;
            if (heif_image_create(side, side, heif_colorspace_YCbCr, heif_chroma_420, &rawImage).code !=
                heif_error_Ok) {
                return std::nullopt;
            }
            const std::unique_ptr<heif_image, ImageRelease> image(rawImage);
            const int half = (side + 1) / 2;
            heif_image_add_plane(image.get(), heif_channel_Y, side, side, 8);
            heif_image_add_plane(image.get(), heif_channel_Cb, half, half, 8);
            heif_image_add_plane(image.get(), heif_channel_Cr, half, half, 8);
            int yStride = 0;
            int cbStride = 0;
            int crStride = 0;
            std::uint8_t* luma = heif_image_get_plane(image.get(), heif_channel_Y, &yStride);
            std::uint8_t* blue = heif_image_get_plane(image.get(), heif_channel_Cb, &cbStride);
            std::uint8_t* red = heif_image_get_plane(image.get(), heif_channel_Cr, &crStride);
            std::vector<double> cb(static_cast<std::size_t>(half) * half);
            std::vector<double> cr(cb.size());
            for (int y = 0; y < side; ++y) {
                const int sourceY = std::min(row * side + y, photo.height - 1);
                for (int x = 0; x < side; ++x) {
                    const int sourceX = std::min(column * side + x, photo.width - 1);
                    const std::uint8_t* p =
                        pixels.data() + (static_cast<std::size_t>(sourceY) * photo.width + sourceX) * 3;
                    const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
                    luma[static_cast<std::ptrdiff_t>(y) * yStride + x] = static_cast<std::uint8_t>(std::lround(l));
                    const std::size_t c = static_cast<std::size_t>(y / 2) * half + static_cast<std::size_t>(x / 2);
                    cb[c] += (p[2] - l) / 1.772 / 4;
                    cr[c] += (p[0] - l) / 1.402 / 4;
                }
            }
            for (int y = 0; y < half; ++y) {
                for (int x = 0; x < half; ++x) {
                    const std::size_t c = static_cast<std::size_t>(y) * half + static_cast<std::size_t>(x);
                    blue[static_cast<std::ptrdiff_t>(y) * cbStride + x] =
                        static_cast<std::uint8_t>(std::clamp(std::lround(128 + cb[c]), 0L, 255L));
                    red[static_cast<std::ptrdiff_t>(y) * crStride + x] =
                        static_cast<std::uint8_t>(std::clamp(std::lround(128 + cr[c]), 0L, 255L));
                }
            }
            heif_image_handle* handle = nullptr;
            if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &handle).code !=
                heif_error_Ok) {
                return std::nullopt;
            }
            heif_image_handle_release(handle);
        }
    }
    Bytes file;
    heif_writer writer{1, &appendToBytes};
    if (heif_context_write(context.get(), &writer, &file).code != heif_error_Ok) {
        return std::nullopt;
    }
    return file;
}

} // namespace

bool writeHeicGridPhoto(const std::filesystem::path& path, const HeicPhoto& photo) {
    if (photo.tile <= 0 || photo.orientation != 1 || photo.thumbnail) {
        return false; // a plain grid: no stored orientation, no thumbnail
    }
    const int columns = (photo.width + photo.tile - 1) / photo.tile;
    const int rows = (photo.height + photo.tile - 1) / photo.tile;
    const auto encoded = encodeTiles(photo, columns, rows);
    if (!encoded) {
        return false;
    }
    const auto items = readItems(*encoded);
    const auto tiles = static_cast<std::size_t>(columns * rows);
    if (items.size() != tiles || columns > 256 || rows > 256) {
        return false;
    }

    // Properties, each once: tiles share their coding parameters as a phone's do. Index 0 means none.
    std::vector<Bytes> properties;
    const auto propertyIndex = [&](const Bytes& property) {
        const auto found = std::find(properties.begin(), properties.end(), property);
        if (found != properties.end()) {
            return static_cast<int>(found - properties.begin()) + 1;
        }
        properties.push_back(property);
        return static_cast<int>(properties.size());
    };
    struct Association {
        std::uint32_t item;
        std::vector<std::pair<int, bool>> properties; // index, essential
    };
    std::vector<Association> associations;
    const auto gridId = static_cast<std::uint32_t>(tiles + 1);
    Association grid{gridId, {}};
    {
        Bytes ispe;
        put(ispe, 0, 4);
        put(ispe, static_cast<std::uint32_t>(photo.width), 4);
        put(ispe, static_cast<std::uint32_t>(photo.height), 4);
        grid.properties.emplace_back(propertyIndex(box("ispe", ispe)), false);
    }
    for (const auto& [id, item] : items) {
        Association tile{id, {}};
        for (const Bytes& property : item.properties) {
            const std::string type = boxType(property);
            tile.properties.emplace_back(propertyIndex(property), type == "hvcC");
            if (id == items.begin()->first && (type == "colr" || type == "pixi")) {
                grid.properties.emplace_back(propertyIndex(property), false);
            }
        }
        associations.push_back(std::move(tile));
    }
    associations.push_back(grid);
    if (properties.size() > 127) {
        return false;
    }

    const auto metaBox = [&](std::uint64_t mdatData) {
        Bytes hdlr;
        put(hdlr, 0, 4);
        putType(hdlr, "pict");
        put(hdlr, 0, 12);
        put(hdlr, 0, 1);
        Bytes pitm;
        put(pitm, gridId, 2);
        Bytes iinf;
        put(iinf, tiles + 1, 2);
        const auto infe = [](std::uint32_t id, const char* type, bool hidden) {
            Bytes content;
            put(content, id, 2);
            put(content, 0, 2);
            putType(content, type);
            put(content, 0, 1);
            return fullBox("infe", 2, hidden ? 1 : 0, content);
        };
        for (const auto& [id, item] : items) {
            append(iinf, infe(id, "hvc1", true));
        }
        append(iinf, infe(gridId, "grid", false));
        Bytes dimg;
        put(dimg, gridId, 2);
        put(dimg, tiles, 2);
        for (const auto& [id, item] : items) {
            put(dimg, id, 2);
        }
        Bytes iref;
        append(iref, box("dimg", dimg));
        Bytes ipco;
        for (const Bytes& property : properties) {
            append(ipco, property);
        }
        Bytes ipma;
        put(ipma, associations.size(), 4);
        for (const Association& association : associations) {
            put(ipma, association.item, 2);
            put(ipma, association.properties.size(), 1);
            for (const auto& [index, essential] : association.properties) {
                put(ipma, (essential ? 0x80 : 0) | index, 1);
            }
        }
        Bytes iprp = box("ipco", ipco);
        append(iprp, fullBox("ipma", 0, 0, ipma));
        // iloc version 1: four-byte offsets and lengths, the tiles in the mdat, the grid's description in idat.
        Bytes iloc;
        put(iloc, 0x44, 1);
        put(iloc, 0x00, 1);
        put(iloc, tiles + 1, 2);
        std::uint64_t offset = mdatData;
        for (const auto& [id, item] : items) {
            put(iloc, id, 2);
            put(iloc, 0, 2); // in the file
            put(iloc, 0, 2);
            put(iloc, 1, 2);
            put(iloc, offset, 4);
            put(iloc, item.data.size(), 4);
            offset += item.data.size();
        }
        put(iloc, gridId, 2);
        put(iloc, 1, 2); // in idat
        put(iloc, 0, 2);
        put(iloc, 1, 2);
        put(iloc, 0, 4);
        put(iloc, 8, 4);
        Bytes idat;
        put(idat, 0, 2); // version, flags: sixteen-bit sizes
        put(idat, static_cast<std::uint32_t>(rows - 1), 1);
        put(idat, static_cast<std::uint32_t>(columns - 1), 1);
        put(idat, static_cast<std::uint32_t>(photo.width), 2);
        put(idat, static_cast<std::uint32_t>(photo.height), 2);

        Bytes content = fullBox("hdlr", 0, 0, hdlr);
        append(content, fullBox("pitm", 0, 0, pitm));
        append(content, fullBox("iinf", 0, 0, iinf));
        append(content, fullBox("iref", 0, 0, iref));
        append(content, box("iprp", iprp));
        append(content, fullBox("iloc", 1, 0, iloc));
        append(content, box("idat", idat));
        return fullBox("meta", 0, 0, content);
    };
    Bytes ftyp;
    putType(ftyp, "heic");
    put(ftyp, 0, 4);
    putType(ftyp, "mif1");
    putType(ftyp, "heic");
    Bytes file = box("ftyp", ftyp);
    // The meta box's size does not depend on the offsets in it: measure it once, then write it with them.
    const std::uint64_t mdatData = file.size() + metaBox(0).size() + 8;
    append(file, metaBox(mdatData));
    Bytes mdat;
    for (const auto& [id, item] : items) {
        append(mdat, item.data);
    }
    append(file, box("mdat", mdat));

    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    return static_cast<bool>(out.flush());
}

#else

bool writeHeicGridPhoto(const std::filesystem::path&, const HeicPhoto&) {
    return false;
}

#endif

} // namespace qbtest
