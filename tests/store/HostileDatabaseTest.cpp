// Databases someone crafted: a delete trigger that fills the disk, computes without end or over huge values, code
// that calls a function one call of which runs for hours, a view that never ends.

#include <gtest/gtest.h>

#include <chrono>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Quillobrandt/store/DatabaseManager.h"
#include "Quillobrandt/store/EditedCopyWriter.h"
#include "Quillobrandt/store/PartialFileNotes.h"
#include "Quillobrandt/store/WorkingFilesLock.h"
#include "platform/core/Sqlite.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/store/UserFilesTestSupport.h"
#include "tests/support/MessagesDatabaseBuilder.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::SqliteDatabase;
using quillobrandt::DatabaseError;
using quillobrandt::DatabaseManager;
using storetest::buildDatabase;
using storetest::errorOf;
using storetest::namesIn;
using storetest::userFolder;

namespace {

// A delete trigger that inserts rows without end: the copy stops at its source's size and nothing stays.
TEST(HostileDatabase, ATriggerThatFillsTheDiskFailsTheSaveCleanly) {
    const auto source = userFolder() / "chat.db";
    const auto first = buildDatabase(source, 2, 50);
    {
        auto db = SqliteDatabase::open(source, SQLITE_OPEN_READWRITE);
        db.exec("CREATE TABLE filler (blob BLOB);"
                "CREATE TRIGGER grow AFTER DELETE ON message BEGIN "
                "INSERT INTO filler SELECT a.text || b.text || c.text FROM message a, message b, message c; END");
    }
    const auto names = namesIn(userFolder());
    const auto started = std::chrono::steady_clock::now();
    const auto error = errorOf([&] { DatabaseManager::saveEditedCopy(source, userFolder() / "edited.db", {first}); });
    EXPECT_NE(error.find("would grow larger than the database it is made from"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(namesIn(userFolder()), names);
}

// A save from a database whose delete trigger only computes (an endless recursive query), writing nothing that a
// size limit would catch; `names` are those of the user's folder before it.
struct SpinningSave {
    fs::path source = userFolder() / "chat.db";
    std::int64_t first = buildDatabase(source);
    std::vector<std::string> names;
    fs::path target = userFolder() / "edited.db";

    SpinningSave() {
        SqliteDatabase::open(source, SQLITE_OPEN_READWRITE)
            .exec("CREATE TRIGGER spin AFTER DELETE ON message BEGIN SELECT count(*) FROM (WITH RECURSIVE n(i) AS "
                  "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n); END");
        names = namesIn(userFolder());
    }
};

bool holdsPartialCopy(const fs::path& folder) {
    const auto names = namesIn(folder);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& name) { return name.find(".partial") != std::string::npos; });
}

// The copy's work has a budget that no real delete comes near: such a trigger fails the save by itself, and the
// user's stop ends it sooner. Either way nothing stays beside the target.
TEST(HostileDatabase, ATriggerThatComputesWithoutEndFailsTheSaveByItsBudgetOrEndsAtTheStop) {
    const SpinningSave save;
    const auto& [source, first, names, target] = save;
    // A stop far later than the budget needs: only a save without a budget ever comes to it.
    const auto started = std::chrono::steady_clock::now();
    const auto muchLater = [started] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(120); };
    const auto error = errorOf([&] { quillobrandt::writeEditedCopy(source, target, {first}, nullptr, muchLater); });
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, "The edited copy was not saved: deleting a message sets off a trigger in this database that "
                     "computes without end.")
        << "after " << std::chrono::duration<double>(took).count() << " s";
    // By its steps, well before the bound of time that every statement has as well.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(namesIn(userFolder()), names);

    // Stopped as soon as the copy is being edited.
    try {
        quillobrandt::writeEditedCopy(source, target, {first}, nullptr, [] { return holdsPartialCopy(userFolder()); });
        ADD_FAILURE() << "saved despite the stop";
    } catch (const DatabaseError& stopped) {
        EXPECT_EQ(stopped, DatabaseError::stopped());
    }
    EXPECT_EQ(namesIn(userFolder()), names);
}

// A delete trigger whose every step handles a value of megabytes: its steps stay within their budget for hours, so
// each statement on the copy has a bound of time too, and the save fails by it. Nothing stays beside the target.
TEST(HostileDatabase, ATriggerOverHugeValuesFailsTheSaveByItsTime) {
    const auto source = userFolder() / "chat.db";
    const auto first = buildDatabase(source);
    SqliteDatabase::open(source, SQLITE_OPEN_READWRITE)
        .exec("CREATE TABLE big (v TEXT); INSERT INTO big VALUES (substr(hex(zeroblob(4000000)), 1, 4000000) || 'a');"
              "CREATE TRIGGER slow AFTER DELETE ON message BEGIN WITH RECURSIVE n(i, l) AS (SELECT 1, 0 UNION ALL "
              "SELECT i + 1, length(upper((SELECT v FROM big))) FROM n WHERE i < 100000000) SELECT sum(l) FROM n; "
              "END");
    const auto names = namesIn(userFolder());
    const auto started = std::chrono::steady_clock::now();
    const auto muchLater = [started] { return std::chrono::steady_clock::now() - started > std::chrono::seconds(120); };
    const auto error = errorOf(
        [&] { quillobrandt::writeEditedCopy(source, userFolder() / "edited.db", {first}, nullptr, muchLater); });
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, "The edited copy was not saved: deleting a message sets off a trigger in this database that "
                     "computes without end.")
        << "after " << std::chrono::duration<double>(took).count() << " s";
    // Not by its steps: the bound of time ended it, at ten seconds or a little after.
    EXPECT_GE(took, std::chrono::seconds(10));
    EXPECT_EQ(namesIn(userFolder()), names);
}

// A delete trigger that doubles a text until it is far longer than the whole file: no value on the copy may be
// longer than the source file (none in it is), so the save fails at once rather than computing ever larger values.
TEST(HostileDatabase, ATriggerThatMakesAValueLongerThanTheFileFailsTheSave) {
    const auto source = userFolder() / "chat.db";
    const auto first = buildDatabase(source);
    SqliteDatabase::open(source, SQLITE_OPEN_READWRITE)
        .exec("CREATE TRIGGER double AFTER DELETE ON message BEGIN SELECT max(length(s)) FROM (WITH RECURSIVE d(s) AS "
              "(SELECT 'abcdefgh' UNION ALL SELECT s || s FROM d WHERE length(s) < 40000000) SELECT s FROM d); END");
    const auto names = namesIn(userFolder());
    const auto error = errorOf([&] { quillobrandt::writeEditedCopy(source, userFolder() / "edited.db", {first}); });
    EXPECT_EQ(error, "The edited copy was not saved: a trigger in this database makes values longer than the whole "
                     "database.");
    EXPECT_EQ(namesIn(userFolder()), names);
}

// A run killed while it writes a copy leaves its partial file beside the target; the next start removes it, and
// nothing it did not make itself.
TEST(HostileDatabase, ACopyCutShortByAKillIsRemovedAtTheNextStart) {
    const SpinningSave save;
    const auto& [source, first, names, target] = save;
    const auto killMidSave = [&](const fs::path& to) {
        storetest::ChildProcess child([&](const std::function<void()>& ready, int) {
            bool told = false;
            // Held in the middle of the trigger until the kill.
            quillobrandt::writeEditedCopy(source, to, {first}, nullptr, [&] {
                if (!told && holdsPartialCopy(to.parent_path())) {
                    told = true;
                    ready();
                }
                while (told) {
                    ::pause();
                }
                return false;
            });
            return 0;
        });
    }; // killed as it returns
    killMidSave(target);
    ASSERT_TRUE(holdsPartialCopy(userFolder())) << "the killed run left its partial copy";
    // Another one on a drive that is not attached at the next start: its copy waits for a start that finds it.
    const fs::path drive = userFolder().parent_path() / "drive";
    fs::create_directories(drive);
    killMidSave(drive / "edited.db");
    ASSERT_TRUE(holdsPartialCopy(drive));
    fs::rename(drive, userFolder().parent_path() / "drive-detached");
    // A file of the same shape that the program did not make stays.
    const auto lookalike = ".edited.db.0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.partial";
    std::ofstream(userFolder() / lookalike) << "someone else's";
    // So does a file put in the place of a noted one: it is no longer the file the program made.
    const fs::path replacedFolder = userFolder().parent_path() / "replaced";
    fs::create_directories(replacedFolder);
    killMidSave(replacedFolder / "edited.db");
    ASSERT_TRUE(holdsPartialCopy(replacedFolder));
    for (const auto& name : namesIn(replacedFolder)) {
        if (name.ends_with(".partial")) {
            std::ofstream(replacedFolder / "theirs") << "someone else's";
            fs::rename(replacedFolder / "theirs", replacedFolder / name); // a new file (inode) at the noted name
        }
    }
    const auto replacedNames = namesIn(replacedFolder);
    {
        const auto lock = quillobrandt::WorkingFilesLock::acquireAndSweep();
        ASSERT_TRUE(lock.isHeld());
    }
    auto expected = names;
    expected.push_back(lookalike);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(userFolder()), expected);
    EXPECT_EQ(namesIn(replacedFolder), replacedNames) << "a file that took a noted name was removed";

    fs::rename(userFolder().parent_path() / "drive-detached", drive);
    ASSERT_TRUE(holdsPartialCopy(drive));
    const auto lock = quillobrandt::WorkingFilesLock::acquireAndSweep();
    EXPECT_TRUE(namesIn(drive).empty());
    EXPECT_TRUE(fs::is_empty(quillobrandt::partialFileNotesFolder()));
}

// One call of some functions (a search of one text in another, a value of any size asked for by a number) runs for
// minutes or hours, beyond the reach of the budget and of the stop, which SQLite asks between steps. A database whose
// own code calls one, wherever it runs when a message is deleted or the copy is checked, is refused before any work;
// and so is a view of it that the load reads.
TEST(HostileDatabase, CodeThatCallsAFunctionWhoseOneCallRunsForHoursIsRefused) {
    const auto source = userFolder() / "chat.db";
    const auto first = buildDatabase(source);
    const auto names = namesIn(userFolder());
    const std::string costly = "instr('a long text', 'text')";
    const auto saveWith = [&](const std::string& sql) {
        const auto crafted = userFolder().parent_path() / "crafted" / "chat.db";
        fs::create_directories(crafted.parent_path());
        fs::copy_file(source, crafted, fs::copy_options::overwrite_existing);
        SqliteDatabase::open(crafted, SQLITE_OPEN_READWRITE).exec(sql);
        // Handed over long ago: the snapshot trusts a file nobody touched for a while without checking it.
        fs::last_write_time(crafted, fs::last_write_time(crafted) - std::chrono::hours(1));
        return errorOf([&] { quillobrandt::writeEditedCopy(crafted, userFolder() / "edited.db", {first}); });
    };
    const auto refusal = [](const std::string& function) {
        return "The edited copy was not saved: this database holds code that calls " + function +
               "(), which can run for hours and cannot be stopped.";
    };
    EXPECT_EQ(saveWith("CREATE TRIGGER t BEFORE DELETE ON message BEGIN SELECT " + costly + "; END"), refusal("instr"));
    EXPECT_EQ(saveWith("CREATE TRIGGER t AFTER DELETE ON chat_message_join BEGIN SELECT " + costly + "; END"),
              refusal("instr"))
        << "a trigger set off by the cascade";
    EXPECT_EQ(saveWith("CREATE INDEX costly ON message(replace(text, 'a', text))"), refusal("replace"));
    EXPECT_EQ(saveWith("CREATE TABLE notes (note TEXT CHECK (note NOT LIKE '%a%b%c%')); "
                       "INSERT INTO notes VALUES ('x')"),
              refusal("like"))
        << "a CHECK constraint that only the copy's check runs";
    EXPECT_EQ(namesIn(userFolder()), names);

    SqliteDatabase::open(source, SQLITE_OPEN_READWRITE)
        .exec("PRAGMA legacy_alter_table=ON; ALTER TABLE handle RENAME TO handle_rows; CREATE VIEW handle AS SELECT "
              "ROWID, id || substr(instr(id, 'x'), 1, 0) AS id FROM handle_rows");
    const auto loadError = errorOf([&] { storetest::load(source); });
    EXPECT_NE(loadError.find("calls instr(), which can run for hours"), std::string::npos) << loadError;
}

// The handle table replaced by a view over an endless recursion: only the statement's own stop can end the load.
TEST(HostileDatabase, AnEndlessQueryEndsWithinASecondOfTheStop) {
    const auto source = userFolder() / "chat.db";
    buildDatabase(source);
    {
        auto db = SqliteDatabase::open(source, SQLITE_OPEN_READWRITE);
        db.exec("PRAGMA legacy_alter_table=ON; ALTER TABLE handle RENAME TO handle_rows;"
                "CREATE VIEW handle AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
                "SELECT i AS ROWID, 'x' AS id FROM n");
    }
    DatabaseManager manager;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        manager.requestStop();
    });
    const auto started = std::chrono::steady_clock::now();
    std::optional<DatabaseError> error;
    try {
        manager.openDatabase(source);
    } catch (const DatabaseError& caught) {
        error = caught;
    }
    const auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, DatabaseError::stopped());
    EXPECT_LT(took, std::chrono::milliseconds(1500));
}

// Functions of the schema's own making (views, triggers) may not call what SQLite does not know to be harmless,
// and the file's structure cannot be changed from inside a statement.
TEST(HostileDatabase, UserDatabasesAreOpenedWithTheSchemaDistrusted) {
    const auto source = userFolder() / "chat.db";
    buildDatabase(source);
    {
        auto db = SqliteDatabase::open(source, SQLITE_OPEN_READWRITE);
        db.exec("ALTER TABLE chat RENAME TO chat_rows;"
                "CREATE VIEW chat AS SELECT ROWID, chat_identifier, style, display_name, "
                "json('{}') AS probe FROM chat_rows");
    }
    EXPECT_THROW(storetest::load(source), DatabaseError);
    const auto db = SqliteDatabase::open(source, SQLITE_OPEN_READWRITE);
    db.distrustSchema();
    EXPECT_NE(db.tryExec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = 'x' WHERE name = 'chat'"),
              SQLITE_OK);
}

} // namespace
