#pragma once

// What a failure while the edited copy is written says: the destination's fault for the file system's errors,
// else what SQLite says of the data.
#include <filesystem>

#include "Quillobrandt/store/DatabaseError.h"
#include "platform/core/Sqlite.h"

namespace quillobrandt::editedcopy {

// "The copy cannot be written to "<folder>": <cause>." for an error of the file system or of SQLite writing the
// copy: it names the destination, never the source.
DatabaseError cannotWrite(const std::filesystem::path& target, int errorNumber);

// The destination's error for SQLite's file system failures on `db` (full disk, quota, I/O, read-only), else
// the DatabaseError of `code` (`fallback` for the rest).
DatabaseError writeFailure(const std::filesystem::path& target, const platform::SqliteDatabase& db, int code,
                           DatabaseError fallback);

} // namespace quillobrandt::editedcopy
