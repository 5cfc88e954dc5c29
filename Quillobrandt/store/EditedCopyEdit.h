#pragma once

// The edit of a copy of a Messages database: the deletes, the compaction into a second file and its check.
#include <cstdint>
#include <filesystem>
#include <unordered_set>

#include "Quillobrandt/store/EditedCopyWriter.h"

namespace quillobrandt::editedcopy {

// How large the database the copy was made of is: what its statements may cost scales with it.
struct SourceSize {
    std::int64_t pages = 0;
    std::int64_t bytes = 0;
};

// Deletes the given messages in `copy` (one transaction, foreign keys on, secure_delete), writes what is left,
// compacted, into `compacted` (an existing empty file) and checks that file's integrity. Every statement runs
// within a budget of steps of SQLite's virtual machine and a bound of time, both scaled to `source`, and no value
// made on the copy may be longer than the source file itself: a crafted trigger fails the save instead of running
// for hours. Throws DatabaseError (stopped soon after `stop` returns true), naming `target` for the file system's
// errors.
void editCopy(const std::filesystem::path& copy, const std::filesystem::path& compacted,
              const std::filesystem::path& target, const std::unordered_set<std::int64_t>& messageIDs,
              SourceSize source, const EditedCopyStop& stop);

} // namespace quillobrandt::editedcopy
