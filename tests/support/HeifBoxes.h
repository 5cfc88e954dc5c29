#pragma once

// The few ISO base media file format boxes the HEIC fixtures read and write: enough to take the coded pictures and
// their properties out of a file libheif wrote, and to write boxes around them again.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qbtest::heifbox {

using Bytes = std::vector<std::uint8_t>;

struct Box {
    std::string type;
    std::size_t start = 0;   // of the box
    std::size_t content = 0; // after the header
    std::size_t end = 0;
};

// The boxes one after another between `from` and `to`; stops at the first that does not fit.
std::vector<Box> childBoxes(const Bytes& data, std::size_t from, std::size_t to);
std::optional<Box> findBox(const std::vector<Box>& boxes, const std::string& type);

// Each item's coded data and its properties (whole boxes).
struct EncodedItem {
    Bytes data;
    std::vector<Bytes> properties;
};

// The items of a file of single pictures, by item ID, as its iloc, ipco and ipma say; empty when they cannot be read.
std::map<std::uint32_t, EncodedItem> readItems(const Bytes& file);

// Writing: a big-endian number of `bytes` bytes, a four-character type, a box, a full box (version and flags).
void put(Bytes& out, std::uint64_t value, int bytes);
void putType(Bytes& out, const char* type);
Bytes box(const char* type, const Bytes& content);
Bytes fullBox(const char* type, int version, std::uint32_t flags, const Bytes& content);
void append(Bytes& out, const Bytes& more);
// The type of a whole box.
std::string boxType(const Bytes& whole);

} // namespace qbtest::heifbox
