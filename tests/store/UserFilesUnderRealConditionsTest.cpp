// The user's files under real conditions: a save that must not replace a database in use, a destination or
// temporary folder without room (crafted databases: HostileDatabaseTest).

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Quillobrandt/store/DatabaseManager.h"
#include "Quillobrandt/store/EditedCopyWriter.h"
#include "Quillobrandt/store/PartialFileNotes.h"
#include "Quillobrandt/store/ReadDatabases.h"
#include "Quillobrandt/store/WorkingFilesLock.h"
#include "platform/core/Paths.h"
#include "platform/core/Sqlite.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/store/UserFilesTestSupport.h"
#include "tests/support/MessagesDatabaseBuilder.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::SqliteDatabase;
using quillobrandt::DatabaseError;
using quillobrandt::DatabaseManager;
using quillobrandt::EditedCopyError;
using storetest::buildDatabase;
using storetest::count;
using storetest::errorOf;
using storetest::namesIn;
using storetest::userFolder;

namespace {

// The folder SQLite makes its temporary files in (its sorter's among them), as SQLite itself names it.
fs::path sqliteTemporaryFolder() {
    const auto probe =
        SqliteDatabase::open(qbtest::IsolatedHome::root() / "probe.db", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    char* name = nullptr;
    EXPECT_EQ(sqlite3_file_control(probe.handle(), "main", SQLITE_FCNTL_TEMPFILENAME, &name), SQLITE_OK);
    const fs::path folder = name != nullptr ? fs::path(name).parent_path() : fs::path();
    sqlite3_free(name);
    return folder;
}

} // namespace

TEST(SaveCopyTarget, AnExistingFileWithSideFilesIsNeverReplacedNorAreItsSideFilesTouched) {
    const auto source = userFolder() / "chat.db";
    const auto first = buildDatabase(source);
    // Another program's database with rows still only in its log.
    const auto live = userFolder() / "live.db";
    {
        qbtest::MessagesDatabaseBuilder builder(live, qbtest::JournalMode::wal);
        const auto chat = builder.addOneToOneChat("ann@example.com");
        builder.addMessageToChat(chat.chatId, {.text = "checkpointed", .date = 1});
        builder.checkpoint();
        builder.addMessageToChat(chat.chatId, {.text = "only in the log", .date = 2});
        builder.finishLeavingWal();
    }
    const auto journaled = userFolder() / "journaled.db";
    buildDatabase(journaled);
    std::ofstream(journaled.string() + "-journal") << "a journal";
    const auto before = storetest::folderListing(userFolder());

    for (const auto& target : {live, journaled}) {
        const auto error = errorOf([&] { DatabaseManager::saveEditedCopy(source, target, {first}); });
        EXPECT_NE(error.find("is a database in use"), std::string::npos) << error;
        EXPECT_NE(error.find("Please choose another name"), std::string::npos) << error;
    }
    EXPECT_EQ(storetest::folderListing(userFolder()), before);
    EXPECT_EQ(count(live, "SELECT COUNT(*) FROM message"), 2) << "the log's rows are still there";
}

TEST(SaveCopyTarget, TheDefaultMessagesDatabaseAndEveryDatabaseReadAreRefused) {
    const auto messages = platform::homeDir() / "Library" / "Messages" / "chat.db";
    buildDatabase(messages);
    const auto source = userFolder() / "copy-of-chat.db";
    const auto first = buildDatabase(source);
    const auto before = storetest::fileBytes(messages);
    fs::create_symlink(messages, userFolder() / "link.db");
    for (const auto& target : {messages, userFolder() / "link.db"}) {
        EXPECT_NE(errorOf([&] {
                      DatabaseManager::saveEditedCopy(source, target, {first});
                  }).find("must not replace the database it is made from or another Messages database"),
                  std::string::npos)
            << target;
    }
    EXPECT_EQ(storetest::fileBytes(messages), before);

    // The session's registry knows a database by its path and by the file it is, under any other name.
    quillobrandt::ReadDatabases read;
    const auto loaded = userFolder() / "loaded.db";
    buildDatabase(loaded);
    read.add(loaded);
    fs::create_hard_link(loaded, userFolder() / "hard.db");
    fs::create_symlink(loaded, userFolder() / "soft.db");
    EXPECT_TRUE(read.contains(loaded));
    EXPECT_TRUE(read.contains(userFolder() / "." / "loaded.db"));
    EXPECT_TRUE(read.contains(userFolder() / "hard.db"));
    EXPECT_TRUE(read.contains(userFolder() / "soft.db"));
    fs::rename(loaded, userFolder() / "moved.db");
    EXPECT_TRUE(read.contains(userFolder() / "moved.db")) << "the same file under a new name";
    EXPECT_FALSE(read.contains(source));
}

TEST(SaveCopyTarget, AFailedSaveLeavesTheOldTargetAsItWasAndASuccessfulOneReplacesItWhole) {
    const auto source = userFolder() / "chat.db";
    const auto first = buildDatabase(source);
    const auto target = userFolder() / "edited.db";
    buildDatabase(target, 1, 1);
    const auto oldTarget = storetest::fileBytes(target);
    const auto names = namesIn(userFolder());
    {
        auto db = SqliteDatabase::open(source, SQLITE_OPEN_READWRITE);
        db.exec("CREATE TRIGGER keep BEFORE DELETE ON message BEGIN SELECT RAISE(ABORT, 'protected'); END");
    }
    EXPECT_EQ(errorOf([&] { DatabaseManager::saveEditedCopy(source, target, {first}); }), "Failed to query database.");
    EXPECT_EQ(storetest::fileBytes(target), oldTarget);
    EXPECT_EQ(namesIn(userFolder()), names) << "no temporary file is left";

    SqliteDatabase::open(source, SQLITE_OPEN_READWRITE).exec("DROP TRIGGER keep");
    DatabaseManager::saveEditedCopy(source, target, {first});
    EXPECT_EQ(count(target, "SELECT COUNT(*) FROM message"), 5);
    EXPECT_EQ(namesIn(userFolder()), names);
}

TEST(SaveCopyTarget, ASourceMovedAwaySaysSoInTheUsersWords) {
    const auto source = userFolder() / "chat.db";
    const auto first = buildDatabase(source);
    fs::rename(source, userFolder() / "elsewhere.db");
    EXPECT_EQ(errorOf([&] { DatabaseManager::saveEditedCopy(source, userFolder() / "edited.db", {first}); }),
              "The database the conversation came from is no longer there.");
    EXPECT_FALSE(fs::exists(userFolder() / "edited.db"));
}

TEST(SpaceAndDestination, ASmallTemporaryFolderFallsBackToTheCachesAndThenNamesTheFolderAndTheSize) {
    const auto source = userFolder() / "chat.db";
    buildDatabase(source, 20, 200, qbtest::JournalMode::wal); // a few MB, and copied to be read
    const auto inPlace = userFolder() / "rollback.db";
    buildDatabase(inPlace, 20, 200);
    // One conversation too large to sort in memory: SQLite's sorter needs room in its temporary folder.
    const auto largeChat = userFolder() / "large-chat.db";
    qbtest::buildBulkMessagesDatabase(largeChat, {.chats = 1, .messagesPerChat = 40000});
    const auto sqliteTemp = sqliteTemporaryFolder();
    const auto answer = qbtest::inOwnMountNamespace([&] {
        const auto smallTemp = qbtest::IsolatedHome::root() / "small-tmp";
        qbtest::mountTmpfs(smallTemp, "size=1m");
        ::setenv("TMPDIR", smallTemp.c_str(), 1);
        std::string result = std::to_string(DatabaseManager().openDatabase(source).size()) + " chats; ";
        qbtest::mountTmpfs(platform::cachesDir(), "size=1m");
        result += errorOf([&] { DatabaseManager().openDatabase(source); });
        // Read where it lies, a database needs no room at all.
        result += "; in place: " + std::to_string(DatabaseManager().openDatabase(inPlace).size()) + " chats";
        // Unless a conversation is too large to sort in memory, and SQLite's temporary folder is full.
        qbtest::mountTmpfs(sqliteTemp, "size=64k");
        return result + "; sorting: " + errorOf([&] { DatabaseManager().openDatabase(largeChat); });
    });
    if (!answer) {
        GTEST_SKIP() << "no mount namespace on this machine";
    }
    EXPECT_EQ(answer->rfind("20 chats; There is not enough free space in \"", 0), 0u) << *answer;
    EXPECT_NE(answer->find("small-tmp"), std::string::npos) << *answer;
    EXPECT_NE(answer->find("MB are free"), std::string::npos) << *answer;
    EXPECT_NE(answer->find("; in place: 20 chats; "), std::string::npos) << *answer;
    EXPECT_NE(answer->find("; sorting: There is not enough free space in \"" + sqliteTemp.string() +
                           "\" (the temporary folder) to sort the messages of a large conversation: it needs "),
              std::string::npos)
        << *answer;
    EXPECT_NE(answer->find(" MB are free. Free some space there, or start the program with TMPDIR set to a folder with "
                           "more room."),
              std::string::npos)
        << *answer;
}

TEST(SpaceAndDestination, AFullOrReadOnlyDestinationIsNamedAndTheOldTargetStays) {
    const auto source = userFolder() / "chat.db";
    const auto first = buildDatabase(source, 20, 200);
    const auto answer = qbtest::inOwnMountNamespace([&] {
        const auto full = qbtest::IsolatedHome::root() / "full";
        qbtest::mountTmpfs(full, "size=1m");
        const auto target = full / "edited.db";
        std::ofstream(target) << "an older file";
        std::string result = errorOf([&] { DatabaseManager::saveEditedCopy(source, target, {first}); });
        result += " | " + storetest::fileBytes(target) + " | " + std::to_string(namesIn(full).size());
        const auto readOnly = qbtest::IsolatedHome::root() / "read-only";
        qbtest::mountTmpfs(readOnly, "size=1m,mode=0755");
        if (::mount(nullptr, readOnly.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return result + " | no remount";
        }
        return result + " | " + errorOf([&] { DatabaseManager::saveEditedCopy(source, readOnly / "x.db", {first}); });
    });
    if (!answer) {
        GTEST_SKIP() << "no mount namespace on this machine";
    }
    const auto full = (qbtest::IsolatedHome::root() / "full").string();
    const auto readOnly = (qbtest::IsolatedHome::root() / "read-only").string();
    EXPECT_EQ(*answer, "The copy cannot be written to \"" + full +
                           "\": No space left on device. | an older file | 1 | " + "The copy cannot be written to \"" +
                           readOnly + "\": Read-only file system.");
}
