#pragma once

// Thirty twelve-megapixel photos (4032 × 3024) as a phone's camera writes them, made once per benchmark run in its
// private folder: HEIC with an embedded thumbnail (as phones write them), HEIC without one (one HEVC picture), HEIC
// without one as a grid of 512-pixel tiles (as a phone's camera stores the picture), and the same pictures as JPEG.
// Encoding takes seconds a photo, so three distinct scenes are encoded and copied to thirty names.
#include <QImage>
#include <QString>

#include <filesystem>
#include <string>
#include <vector>

#include "Quillobrandt/store/Message.h"
#include "tests/support/HeicWriter.h"

namespace qbbench {

enum class PhotoKind { jpeg, heic, heicWithoutThumbnail, heicGrid };

inline const char* describe(PhotoKind kind) {
    switch (kind) {
    case PhotoKind::jpeg:
        return "jpeg";
    case PhotoKind::heic:
        return "heic";
    case PhotoKind::heicWithoutThumbnail:
        return "heic_no_thumbnail";
    case PhotoKind::heicGrid:
        return "heic_grid_no_thumbnail";
    }
    return "";
}

constexpr int kPhotos = 30;

// The thirty files of `kind` under `folder`; empty when they could not be made (no HEVC encoder).
inline std::vector<std::filesystem::path> photoFiles(const std::filesystem::path& folder, PhotoKind kind) {
    namespace fs = std::filesystem;
    constexpr int kScenes = 3;
    const fs::path dir = folder / "photos" / describe(kind);
    const std::string extension = kind == PhotoKind::jpeg ? ".JPG" : ".HEIC";
    std::vector<fs::path> files;
    for (int i = 0; i < kPhotos; ++i) {
        files.push_back(dir / ("IMG_" + std::to_string(1000 + i) + extension));
    }
    if (fs::exists(files.back())) {
        return files;
    }
    fs::create_directories(dir);
    for (int scene = 0; scene < kScenes; ++scene) {
        const fs::path& first = files[static_cast<std::size_t>(scene)];
        if (kind == PhotoKind::jpeg) {
            const std::vector<std::uint8_t> pixels = qbtest::photoPixels(4032, 3024, scene);
            const QImage image(pixels.data(), 4032, 3024, 4032 * 3, QImage::Format_RGB888);
            if (!image.save(QString::fromStdString(first.string()), "JPEG", 90)) {
                return {};
            }
        } else if (kind == PhotoKind::heicGrid) {
            if (!qbtest::writeHeicGridPhoto(first, {.seed = scene, .thumbnail = false, .tile = 512})) {
                return {};
            }
        } else if (!qbtest::writeHeicPhoto(first, {.seed = scene, .thumbnail = kind == PhotoKind::heic})) {
            return {};
        }
    }
    for (int i = kScenes; i < kPhotos; ++i) {
        fs::copy_file(files[static_cast<std::size_t>(i % kScenes)], files[static_cast<std::size_t>(i)],
                      fs::copy_options::overwrite_existing);
    }
    return files;
}

// One message a photo, every third one sent, a minute apart.
inline std::vector<quillobrandt::Message> photoMessages(const std::vector<std::filesystem::path>& files) {
    std::vector<quillobrandt::Message> messages;
    for (std::size_t i = 0; i < files.size(); ++i) {
        quillobrandt::Message& m = messages.emplace_back();
        m.id = static_cast<std::int64_t>(i) + 1;
        m.date = platform::AbsoluteTime{700'000'000.0 + 60.0 * static_cast<double>(i)};
        m.isFromMe = i % 3 == 0;
        m.sender = m.isFromMe ? "Me" : "+15550001111";
        m.attachments.push_back({m.id, files[i].filename().string(), std::nullopt, files[i].string()});
    }
    return messages;
}

} // namespace qbbench
