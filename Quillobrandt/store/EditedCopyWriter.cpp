#include "Quillobrandt/store/EditedCopyWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "Quillobrandt/store/DatabaseError.h"
#include "Quillobrandt/store/DatabaseLocation.h"
#include "Quillobrandt/store/EditedCopyEdit.h"
#include "Quillobrandt/store/EditedCopyFailures.h"
#include "Quillobrandt/store/ForeignDatabase.h"
#include "Quillobrandt/store/MessagesQueries.h"
#include "Quillobrandt/store/PartialFileNotes.h"
#include "Quillobrandt/store/StoreLog.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/Paths.h"
#include "platform/core/Sqlite.h"
#include "platform/core/Uuid.h"

namespace fs = std::filesystem;
using platform::SqliteDatabase;
using platform::SqliteError;

namespace quillobrandt {
namespace {

using editedcopy::cannotWrite;
using editedcopy::writeFailure;

constexpr std::array<const char*, 3> kCompanionSuffixes{"-wal", "-shm", "-journal"};

std::vector<fs::path> withCompanions(const fs::path& file) {
    std::vector<fs::path> files{file};
    for (const char* suffix : kCompanionSuffixes) {
        files.emplace_back(file.string() + suffix);
    }
    return files;
}

bool sameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::weakly_canonical(a, error) == fs::weakly_canonical(b, error) && !error) {
        return true;
    }
    std::error_code ignored;
    return fs::exists(a, ignored) && fs::exists(b, ignored) && fs::equivalent(a, b, ignored); // hard links
}

// True when writing the target (or its companions) would touch the source or its companions.
bool targetTouchesSource(const fs::path& source, const fs::path& target) {
    for (const auto& targetFile : withCompanions(target)) {
        for (const auto& sourceFile : withCompanions(source)) {
            if (sameFile(sourceFile, targetFile)) {
                return true;
            }
        }
    }
    return false;
}

// The side file of a database that some program uses (or used and left to be recovered), if there is one.
std::optional<fs::path> liveSideFile(const fs::path& target) {
    for (const char* suffix : kCompanionSuffixes) {
        const fs::path side = target.string() + suffix;
        std::error_code error;
        if (fs::exists(fs::symlink_status(side, error))) {
            return side;
        }
    }
    return std::nullopt;
}

// A fresh, empty file beside the target, with the mode a new file of the user's gets: the copy is written there
// and takes the target's name only once it is complete and checked. Noted, so that a run killed meanwhile does
// not leave it there for good.
PartialFileNote createTemporaryBeside(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    for (int attempt = 0; attempt < 8; ++attempt) {
        try {
            return PartialFileNote::create(
                folder / ("." + target.filename().string() + "." + platform::makeUuidString() + ".partial"));
        } catch (const std::system_error& error) {
            if (error.code().value() != EEXIST) {
                throw cannotWrite(target, error.code().value());
            }
        }
    }
    throw cannotWrite(target, EEXIST);
}

void removeTemporary(const fs::path& temporary) {
    for (const auto& file : withCompanions(temporary)) {
        std::error_code ignored;
        fs::remove(file, ignored);
    }
}

// Flushes the finished copy and its folder entry to the disk, so the rename never publishes a file still in
// the page cache only. Throws the destination's error.
void flushToDisk(const fs::path& file, const fs::path& target) {
    const platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::fsync(fd.get()) != 0) {
        throw cannotWrite(target, errno);
    }
}

void flushFolder(const fs::path& target) {
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) {
        ::fsync(fd.get()); // the copy is complete either way; this only makes its name durable
    }
}

// A page-by-page copy through SQLite of the snapshot (rows of its log included) into the temporary file, which
// is switched to a rollback journal so that it is one self-contained file. Returns the source's size.
editedcopy::SourceSize copyWithBackupApi(const fs::path& source, const fs::path& temporary, const fs::path& target,
                                         const EditedCopyStop& stop) {
    SqliteDatabase from;
    editedcopy::SourceSize size;
    try {
        from = openForeignDatabase(source, SQLITE_OPEN_READONLY, stop);
        size.pages = from.queryInt64("PRAGMA page_count");
        size.bytes = size.pages * from.queryInt64("PRAGMA page_size");
    } catch (const SqliteError& error) {
        storeLogError(std::string("❌ Failed to read the database to copy: ") + error.what() +
                      " (code: " + std::to_string(error.code()) + ")");
        throw DatabaseError::fromSqlite(error.code(), DatabaseError::cannotOpenDatabase());
    }
    SqliteDatabase to;
    try {
        to = openForeignDatabase(temporary, SQLITE_OPEN_READWRITE, stop);
        to.exec("PRAGMA synchronous=OFF"); // flushed once, before the rename
        sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
        if (backup == nullptr) {
            throw SqliteError(to.errorCode(), to.errorMessage());
        }
        const int stepResult = sqlite3_backup_step(backup, -1);
        const int finishResult = sqlite3_backup_finish(backup);
        if (stepResult != SQLITE_DONE) {
            throw SqliteError(stepResult, sqlite3_errstr(stepResult));
        }
        if (finishResult != SQLITE_OK) {
            throw SqliteError(finishResult, to.errorMessage());
        }
        auto journal = to.prepare(queries::journalModeDelete);
        if (!journal.next() || journal.columnText(0).value_or("") != "delete") {
            throw SqliteError(SQLITE_ERROR, "the copy keeps a write-ahead log");
        }
    } catch (const SqliteError& error) {
        storeLogError(std::string("❌ Failed to copy database: ") + error.what() +
                      " (code: " + std::to_string(error.code()) + ")");
        throw writeFailure(target, to, error.code(), DatabaseError::queryFailed());
    }
    return size;
}

} // namespace

EditedCopyError::EditedCopyError()
    : std::runtime_error("The edited copy must not replace the database it is made from or another Messages "
                         "database that is being read. Please choose another name or folder for the copy.") {}

EditedCopyError::EditedCopyError(const std::string& message) : std::runtime_error(message) {}

EditedCopyError EditedCopyError::liveDatabase(const fs::path& target, const fs::path& sideFile) {
    return EditedCopyError("\"" + target.filename().string() + "\" is a database in use: \"" +
                           sideFile.filename().string() +
                           "\" lies beside it. Please choose another name for the copy.");
}

bool isDefaultMessagesDatabase(const fs::path& file) {
    return sameFile(file, platform::homeDir() / "Library" / "Messages" / "chat.db");
}

void writeEditedCopy(const fs::path& source, const fs::path& target, const std::unordered_set<std::int64_t>& messageIDs,
                     const std::shared_ptr<const DatabaseSnapshot>& snapshot, const EditedCopyStop& stop) {
    storeLogInfo("💾 Saving edited database copy");
    storeLogInfo("   From: " + source.string());
    storeLogInfo("   To: " + target.string());
    storeLogInfo("   Deleting " + std::to_string(messageIDs.size()) + " messages");

    std::error_code sourceError;
    if (!fs::is_regular_file(source, sourceError)) {
        storeLogError("❌ The database to copy is no longer at " + source.string());
        throw DatabaseError::sourceMissing();
    }
    if (targetTouchesSource(source, target) || isDefaultMessagesDatabase(target)) {
        storeLogError("❌ Refusing to write the edited copy over a database being read: " + target.string());
        throw EditedCopyError();
    }
    // A database beside its -wal, -shm or -journal belongs to a program, and those files to the database.
    if (const auto side = liveSideFile(target)) {
        storeLogError("❌ Refusing to replace a database in use: " + side->string());
        throw EditedCopyError::liveDatabase(target, *side);
    }
    std::error_code targetError;
    if (fs::is_directory(fs::symlink_status(target, targetError))) {
        throw cannotWrite(target, EISDIR);
    }
    // Held until the copy is made; a fresh snapshot is removed again right after.
    std::shared_ptr<const DatabaseSnapshot> readFrom;
    if (snapshot && snapshot->isOf(source)) {
        readFrom = snapshot;
    } else if (!isWorkingCopyLocation(resolveDatabaseFolder(source))) {
        readFrom = DatabaseSnapshot::take(source, {}, stop);
    }
    // The copy that is edited, and the compacted one that takes the target's name.
    const PartialFileNote partial = createTemporaryBeside(target);
    const PartialFileNote compactedNote = createTemporaryBeside(target);
    const fs::path& temporary = partial.file();
    const fs::path& compacted = compactedNote.file();
    try {
        const auto size =
            copyWithBackupApi(readFrom ? readFrom->file() : resolveDatabaseFolder(source), temporary, target, stop);
        storeLogInfo("✅ Database copied");
        readFrom.reset();
        editedcopy::editCopy(temporary, compacted, target, messageIDs, size, stop);
        removeTemporary(temporary);
        flushToDisk(compacted, target);
        // Only now does the target change: an existing one is replaced whole, or left exactly as it was.
        if (::rename(compacted.c_str(), target.c_str()) != 0) {
            throw cannotWrite(target, errno);
        }
    } catch (...) {
        removeTemporary(temporary);
        removeTemporary(compacted);
        throw;
    }
    flushFolder(target);
    storeLogInfo("✅ Edited copy saved successfully");
}

} // namespace quillobrandt
