#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/core/FileDescriptor.h"

namespace corvantesk {

// The launch journal of one queue (QueueJournal.h): where the events tracked while the queue's files are read go
// as they come, since the queue's own journal cannot be written until then.
//
// What a launch journal left by an earlier process holds (its first knownBytes()) is read with the queue's files;
// this process appends after it. Not thread-safe: the queue's writer serialises the calls.
class QueueLaunchJournal {
public:
    explicit QueueLaunchJournal(std::filesystem::path path) : path_(std::move(path)) {}

    // The bytes an earlier process left, to be read with the queue's files: 0 when there is no journal there, or
    // none that reads as one (it is then started anew).
    std::uint64_t knownBytes();
    // How many events those bytes leave: the positions of this process's drop records start after them.
    std::size_t earlierEvents() {
        knownBytes();
        return earlierEvents_;
    }
    // Appends these records (journal lines), flushed to the disk with `sync`. False when the write failed.
    bool append(std::string_view records, bool sync);
    // Whether a launch journal may be on disk (left before, or written by this process).
    bool mayExist();
    // Deletes the file, once the queue's own files hold its events.
    void remove();

private:
    bool open();

    const std::filesystem::path path_;
    std::optional<std::uint64_t> knownBytes_; // decided once: what is read with the files
    bool startAnew_ = false;                  // what is there does not read as a launch journal
    bool endsMidLine_ = false;                // a kill cut its last line short
    std::size_t earlierEvents_ = 0;
    bool written_ = false;
    platform::FileDescriptor file_;
};

} // namespace corvantesk
