#include "Quillobrandt/store/EditedCopyEdit.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Quillobrandt/store/DatabaseError.h"
#include "Quillobrandt/store/EditedCopyFailures.h"
#include "Quillobrandt/store/ForeignDatabase.h"
#include "Quillobrandt/store/FreeSpace.h"
#include "Quillobrandt/store/MessagesQueries.h"
#include "Quillobrandt/store/StoreLog.h"
#include "Quillobrandt/store/TriggerFunctions.h"
#include "platform/core/Sqlite.h"

namespace fs = std::filesystem;
using platform::SqliteDatabase;
using platform::SqliteError;
using namespace std::chrono_literals;

namespace quillobrandt::editedcopy {
namespace {

// Pages the copy may grow beyond its source: the rows the schema's delete triggers add (a deleted message's
// guid in two bookkeeping tables) and SQLite's own slack. A copy with fewer messages needs no more than that.
constexpr std::int64_t kSpareCopyPages = 256;
constexpr std::int64_t kDeletedMessagesPerSparePage = 16;
// Less room than this left beside the copy after SQLite reported "full" means the disk is full.
constexpr std::uintmax_t kDiskFullBelow = std::uintmax_t{4} << 20;
// How much work one statement on the copy may take, in steps of SQLite's virtual machine. Deleting a message with
// the phone's own triggers takes about 420 steps; compacting and checking the copy about 1,300 a page. The
// allowances are thousands of times that, and leave room for a few scans of the whole file per deleted message (a
// trigger whose lookup has no index), so no real delete of any number of messages comes near them, while a trigger
// that computes without end (a recursive query) reaches them within seconds.
constexpr std::int64_t kStepsPerStatement = 10'000'000;
constexpr std::int64_t kDeleteStepsPerPage = 4'000;
constexpr std::int64_t kCompactStepsPerPage = 100'000;
// How long one statement on the copy may take: steps alone let a trigger whose every step handles a value of tens
// of MiB run for hours. A file read at a slow disk's pace a few times over, on top of a fixed allowance: a real
// delete takes milliseconds, the compaction and the check a few passes over the file.
constexpr auto kDeleteTime = 10s;
constexpr auto kCompactTime = 30s;
constexpr std::int64_t kSlowDiskBytesPerSecond = std::int64_t{16} << 20;
constexpr int kDeletePasses = 2;
constexpr int kCompactPasses = 4;
// The budget and the stop are asked this often: a step over a value as long as the file allows is then never
// more than a few seconds from the next question.
constexpr int kCheckSteps = 100;
// No value on the copy may be longer than the source file (none in it can be), nor shorter than this.
constexpr std::int64_t kShortestValueLimit = std::int64_t{1} << 20;
constexpr const char* kIntegrityCheck = "PRAGMA integrity_check(1)";

using Clock = std::chrono::steady_clock;

// The steps and the time the copy's current statement has taken against those it may take. Asked, with the
// caller's stop, by the connection's progress handler every kCheckSteps steps.
class StatementBudget {
public:
    enum class Spent { nothing, steps, time };

    void allow(std::int64_t steps, Clock::duration time) {
        allowedSteps_ = steps;
        usedSteps_ = 0;
        deadline_ = Clock::now() + time;
    }
    // True once the current statement has used up its steps or its time.
    bool spend() {
        usedSteps_ += kCheckSteps;
        const Spent now = usedSteps_ > allowedSteps_ ? Spent::steps
                          : Clock::now() > deadline_ ? Spent::time
                                                     : Spent::nothing;
        if (spent_ == Spent::nothing) {
            spent_ = now;
        }
        return now != Spent::nothing;
    }
    Spent spent() const { return spent_; }
    std::int64_t allowedSteps() const { return allowedSteps_; }

private:
    std::int64_t allowedSteps_ = kStepsPerStatement;
    std::int64_t usedSteps_ = 0;
    Clock::time_point deadline_ = Clock::now() + kDeleteTime;
    Spent spent_ = Spent::nothing;
};

Clock::duration timeFor(Clock::duration fixed, int passes, const SourceSize& source) {
    const auto pass = std::chrono::seconds(source.bytes / kSlowDiskBytesPerSecond);
    return fixed + passes * pass;
}

// Opens a file of the copy with the budget's progress handler and the length limit of its values.
SqliteDatabase openBounded(const fs::path& file, int flags, const std::function<bool()>& stopOrSpent,
                           const SourceSize& source) {
    auto db = openForeignDatabase(file, flags, stopOrSpent);
    db.setStopCheck(stopOrSpent, kCheckSteps);
    const auto longest = std::max(source.bytes, kShortestValueLimit);
    const int current = sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, -1);
    sqlite3_limit(db.handle(), SQLITE_LIMIT_LENGTH, static_cast<int>(std::min<std::int64_t>(longest, current)));
    return db;
}

// A value longer than the source file (and so than any it holds) was to be made on the copy.
bool tooLong(const SqliteError& error) {
    return (error.code() & 0xFF) == SQLITE_TOOBIG;
}

DatabaseError valueTooLong() {
    storeLogError("❌ A statement on the copy made a value longer than the database it is made from");
    return DatabaseError(DatabaseError::Code::queryFailed,
                         "The edited copy was not saved: a trigger in this database makes values longer than the "
                         "whole database.");
}

DatabaseError budgetSpent(const StatementBudget& budget, const std::string& what, const std::string& text) {
    storeLogError("❌ " + what + " took more than " +
                  (budget.spent() == StatementBudget::Spent::steps
                       ? std::to_string(budget.allowedSteps()) + " steps"
                       : std::string("the time a database of its size needs")));
    return DatabaseError(DatabaseError::Code::queryFailed, "The edited copy was not saved: " + text);
}

} // namespace

void editCopy(const fs::path& copyFile, const fs::path& compacted, const fs::path& target,
              const std::unordered_set<std::int64_t>& messageIDs, SourceSize source, const EditedCopyStop& stop) {
    StatementBudget budget; // outlives the connections that ask it
    const std::function<bool()> stopOrSpent = [&stop, &budget] { return (stop && stop()) || budget.spend(); };
    SqliteDatabase copy;
    try {
        copy = openBounded(copyFile, SQLITE_OPEN_READWRITE, stopOrSpent, source);
        defineUnknownTriggerFunctions(copy);
        copy.exec("PRAGMA synchronous=OFF"); // flushed once, before the rename
        // The statement journals of a transaction of many deletes stay in memory, not in temporary files.
        copy.exec("PRAGMA temp_store=MEMORY");
    } catch (const SqliteError& error) {
        storeLogError(std::string("❌ Failed to open copied database: ") + error.what());
        throw writeFailure(target, copy, error.code(), DatabaseError::cannotOpenDatabase());
    }
    storeLogInfo("✅ Opened copied database for editing");

    // A trigger that keeps adding rows (a crafted database) fails the save at this size instead of filling the disk.
    const auto maxPages =
        source.pages + kSpareCopyPages + static_cast<std::int64_t>(messageIDs.size()) / kDeletedMessagesPerSparePage;
    // SQLite says "full" both for the disk and for the page limit; a disk with room left means the limit.
    const auto failed = [&](const SqliteDatabase& db, const SqliteError& error, DatabaseError fallback) {
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        if ((error.code() & 0xFF) == SQLITE_FULL && freeSpace(folder) >= kDiskFullBelow) {
            storeLogError("❌ The edited copy would grow beyond its source; a trigger keeps adding rows");
            return DatabaseError(DatabaseError::Code::queryFailed,
                                 "The edited copy would grow larger than the database it is made from: a trigger in "
                                 "the database keeps adding rows. Nothing was saved.");
        }
        return writeFailure(target, db, error.code(), fallback);
    };

    // Sorted so that the log and any failure are the same on every run.
    std::vector<std::int64_t> ids(messageIDs.begin(), messageIDs.end());
    std::sort(ids.begin(), ids.end());
    std::size_t deleted = 0;
    try {
        copy.exec("PRAGMA max_page_count=" + std::to_string(maxPages));
        // Cascades remove the deleted messages' chat and attachment links (and attachments no other message
        // uses), as on the phone; secure_delete overwrites the freed text even before the vacuum.
        copy.exec("PRAGMA foreign_keys=ON");
        copy.exec("PRAGMA secure_delete=ON");
        // Both statements as SQLite compiles them with the database's own code (triggers, cascades, indexes, CHECK
        // constraints): one call of some functions runs beyond the budget and the stop, so such code is refused
        // before any work (platform::CostlyCallError).
        copy.prepare(queries::deleteMessage);
        copy.prepare(kIntegrityCheck);
        copy.exec("BEGIN IMMEDIATE");
        auto remove = copy.prepare(queries::deleteMessage);
        const auto deleteTime = timeFor(kDeleteTime, kDeletePasses, source);
        for (const auto id : ids) {
            remove.reset();
            remove.bindInt64(1, id);
            budget.allow(kStepsPerStatement + kDeleteStepsPerPage * source.pages, deleteTime);
            if (const int rc = remove.step(); rc != SQLITE_DONE) {
                storeLogError("⚠️ Failed to delete message " + std::to_string(id) + ": " + copy.errorMessage());
                throw SqliteError(rc, copy.errorMessage());
            }
            ++deleted;
        }
        remove = {};
        budget.allow(kStepsPerStatement, deleteTime);
        copy.exec("COMMIT");
    } catch (const platform::CostlyCallError& error) {
        storeLogError(std::string("❌ Edited copy not saved: ") + error.what());
        copy.tryExec("ROLLBACK");
        throw DatabaseError(DatabaseError::Code::queryFailed,
                            "The edited copy was not saved: this database holds code that calls " + error.function() +
                                "(), which can run for hours and cannot be stopped.");
    } catch (const SqliteError& error) {
        storeLogError(std::string("❌ Edited copy not saved: ") + error.what());
        copy.tryExec("ROLLBACK");
        if (budget.spent() != StatementBudget::Spent::nothing) {
            throw budgetSpent(budget, "Deleting a message (a trigger of the database computes without end)",
                              "deleting a message sets off a trigger in this database that computes without end.");
        }
        if (tooLong(error)) {
            throw valueTooLong();
        }
        throw failed(copy, error, DatabaseError::queryFailed());
    }
    storeLogInfo("✅ Deleted " + std::to_string(deleted) + " messages");

    storeLogInfo("🧹 Vacuuming database...");
    const std::int64_t compactSteps =
        kStepsPerStatement + kCompactStepsPerPage * std::max<std::int64_t>(source.pages, 1);
    const auto compactTime = timeFor(kCompactTime, kCompactPasses, source);
    SqliteDatabase check;
    try {
        // Written straight into the second file: compacting in place would write the file twice more (a new one
        // and its copy back, with a journal of every page).
        budget.allow(compactSteps, compactTime);
        auto vacuum = copy.prepare("VACUUM INTO ?");
        vacuum.bindText(1, compacted.string());
        if (const int rc = vacuum.step(); rc != SQLITE_DONE) {
            storeLogError("⚠️ Vacuum failed: " + copy.errorMessage());
            throw SqliteError(rc, copy.errorMessage());
        }
        vacuum = {};
        copy.close();
        storeLogInfo("✅ Database vacuumed successfully");
        // The copy counts only when SQLite finds every page and index of it sound.
        budget.allow(compactSteps, compactTime);
        // Read-write: on a read-only connection SQLite's check leaves the CHECK constraints unchecked.
        check = openBounded(compacted, SQLITE_OPEN_READWRITE, stopOrSpent, source);
        auto verdictRow = check.prepare(kIntegrityCheck);
        const std::string verdict = verdictRow.next() ? verdictRow.columnText(0).value_or("") : check.errorMessage();
        if (verdict != "ok") {
            storeLogError("❌ The edited copy fails SQLite's integrity check: " + verdict);
            throw SqliteError(SQLITE_CORRUPT, verdict);
        }
    } catch (const SqliteError& error) {
        storeLogError(std::string("❌ Edited copy not saved: ") + error.what());
        if (budget.spent() != StatementBudget::Spent::nothing) {
            throw budgetSpent(budget, "Compacting and checking the copy",
                              "compacting and checking it took far more work than a database of its size needs.");
        }
        if (tooLong(error)) {
            throw valueTooLong();
        }
        throw failed(check.isOpen() ? check : copy, error, DatabaseError::queryFailed());
    }
}

} // namespace quillobrandt::editedcopy
