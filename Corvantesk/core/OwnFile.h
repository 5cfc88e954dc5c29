#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace corvantesk {

// One of the SDK's own files as read: missing, its bytes, or something that must not be read (not a regular
// file, a link, too large, unreadable).
struct OwnFile {
    enum class State { missing, read, unusable } state = State::missing;
    std::string bytes;
};

// Opens without following a link and without waiting for a writer when a FIFO sits at the path; checks the type
// on the open descriptor. More than `maxBytes` is unusable.
OwnFile readOwnFile(const std::filesystem::path& path, std::size_t maxBytes);

} // namespace corvantesk
