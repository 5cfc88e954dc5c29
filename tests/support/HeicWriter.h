#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace qbtest {

// A picture as a phone takes it, for the HEIC fixtures of the tests and the benchmarks.
struct HeicPhoto {
    int width = 4032; // as stored, before the orientation
    int height = 3024;
    int seed = 0;            // varies the scene, so that no two photos are the same picture
    bool thumbnail = true;   // phones embed one; libheif scales it to fit thumbnailSide
    int thumbnailSide = 320; // the thumbnail's longer side
    int orientation = 1;     // as Exif counts: 6 is a portrait photo of a phone held upright
    int quality = 50;
    int tile = 0; // writeHeicGridPhoto: the side of the square tiles (a phone's camera uses 512)
};

// The photo's pixels, RGB interleaved, three bytes each, row after row: smooth light with detail in it, so that
// encoders work on it as on a photo rather than a flat plate.
std::vector<std::uint8_t> photoPixels(int width, int height, int seed);

// Encodes the photo as HEIC with libheif's HEVC encoder (x265). False when the build or the system has none.
bool writeHeicPhoto(const std::filesystem::path& path, const HeicPhoto& photo);

// Encodes the photo as a phone's camera stores it: a grid of `tile`-square HEVC tiles. No thumbnail and no stored
// orientation. False when the build or the system has no HEVC encoder, or the photo asks for either.
bool writeHeicGridPhoto(const std::filesystem::path& path, const HeicPhoto& photo);

} // namespace qbtest
