#include "Quillobrandt/store/EditedCopyFailures.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

namespace quillobrandt::editedcopy {
namespace {

// The system's reason behind SQLite's failure on `db` (ENOSPC, EDQUOT, EIO, EROFS, ...), else a fitting one.
int systemCause(const platform::SqliteDatabase& db, int code) {
    if (const int errorNumber = db.isOpen() ? sqlite3_system_errno(db.handle()) : 0; errorNumber != 0) {
        return errorNumber;
    }
    switch (code & 0xFF) {
    case SQLITE_FULL:
        return ENOSPC;
    case SQLITE_READONLY:
        return EROFS;
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return EACCES;
    default:
        return EIO;
    }
}

} // namespace

DatabaseError cannotWrite(const fs::path& target, int errorNumber) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    return DatabaseError::cannotWriteCopy("The copy cannot be written to \"" + folder.string() +
                                          "\": " + std::strerror(errorNumber) + ".");
}

DatabaseError writeFailure(const fs::path& target, const platform::SqliteDatabase& db, int code,
                           DatabaseError fallback) {
    switch (code & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return cannotWrite(target, systemCause(db, code));
    default:
        return DatabaseError::fromSqlite(code, fallback);
    }
}

} // namespace quillobrandt::editedcopy
