#include "Quillobrandt/store/DatabaseManager.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "Quillobrandt/store/DatabaseLocation.h"
#include "Quillobrandt/store/Logger.h"
#include "platform/core/Paths.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ArchiveBlobBuilder.h"
#include "tests/support/MessagesDatabaseBuilder.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using qbtest::MessagesDatabaseBuilder;
using quillobrandt::DatabaseError;
using storetest::load;
using storetest::userFolder;

namespace {

// Two one-to-one chats of `perChat` messages each.
void buildTwoChats(const fs::path& file, int perChat = 3) {
    MessagesDatabaseBuilder builder(file);
    for (const char* person : {"one@example.com", "two@example.com"}) {
        const auto chat = builder.addOneToOneChat(person);
        for (int i = 0; i < perChat; ++i) {
            builder.addMessageToChat(
                chat.chatId,
                {.text = std::string(person) + " message " + std::to_string(i), .date = i, .handleId = chat.handleId});
        }
    }
    builder.finish();
}

DatabaseError loadError(const fs::path& file) {
    try {
        load(file);
    } catch (const DatabaseError& error) {
        return error;
    }
    ADD_FAILURE() << "loaded " << file;
    return DatabaseError::databaseNotOpen();
}

// What `look` answers inside `folder` for a user without root's right to enter every folder: run as nobody in a
// child when the tests run as root, as they do in CI. The child starts in `folder`, so `look` uses names relative
// to it and the answer does not depend on who may pass through the folders above (a private TMPDIR of mode 0700).
std::string asAnotherUserIfRoot(const fs::path& folder, const std::function<std::string()>& look) {
    fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
    return qbtest::answerFromChild([&] {
        if (::chdir(folder.c_str()) != 0) {
            return std::string("cannot enter the folder");
        }
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return std::string("still root");
        }
        return look();
    });
}

} // namespace

TEST(DatabaseReaderBadInput, FilesThatCannotBeOpened) {
    const auto missing = userFolder() / "missing.db";
    const auto error = loadError(missing);
    EXPECT_EQ(error, DatabaseError::cannotOpenDatabase());
    EXPECT_STREQ(error.description(),
                 "Cannot open database file. Please make sure the file exists and that you are allowed to read it.");
    EXPECT_FALSE(fs::exists(missing)); // never created

    // Something other than a file says what it is; a pipe is never opened, so nothing waits for a writer.
    const auto pipe = userFolder() / "pipe.db";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto device = userFolder() / "device.db";
    fs::create_symlink("/dev/null", device);
    const auto dangling = userFolder() / "dangling.db";
    fs::create_symlink(userFolder() / "gone.db", dangling);
    const std::pair<fs::path, std::string> kinds[] = {
        {userFolder(), " is a folder, not a database file."},
        {pipe, " is a pipe (FIFO), not a database file."},
        {device, " is a device, not a database file."},
        {dangling, " is a link that leads nowhere, not a database file."}};
    for (const auto& [path, kind] : kinds) {
        const auto named = loadError(path);
        EXPECT_EQ(named, DatabaseError::notADatabaseFile(""));
        EXPECT_EQ(named.description(), path.string() + kind);
    }
    EXPECT_STREQ(DatabaseError::authorizationDenied().description(),
                 "Permission to read the Messages database was refused. Please check the file's permissions.");

    // A link into a folder the user may not enter leads somewhere: opening it says what to check, as for a file.
    const auto closed = userFolder() / "closed";
    fs::create_directories(closed);
    buildTwoChats(closed / "chat.db");
    fs::create_symlink("closed/chat.db", userFolder() / "into-closed.db");
    fs::permissions(closed, fs::perms::none);
    EXPECT_EQ(asAnotherUserIfRoot(userFolder(),
                                  [] {
                                      const fs::path intoClosed = "into-closed.db";
                                      struct stat link {};
                                      return ::lstat(intoClosed.c_str(), &link) != 0
                                                 ? "the link itself cannot be seen"
                                                 : quillobrandt::whyNotADatabaseFile(intoClosed).value_or(
                                                       "nothing named");
                                  }),
              "nothing named");
    fs::permissions(closed, fs::perms::owner_all);
}

// Each unreadable file says what it is: the alert tells a text file from a damaged database.
TEST(DatabaseReaderBadInput, NotADatabaseAnEmptyFileATruncatedOneAndMissingTables) {
    const auto text = userFolder() / "notes.db";
    std::ofstream(text) << "These are my notes, not a database. They are long enough to fill a header or two.\n";
    const auto textBefore = storetest::fileBytes(text);
    EXPECT_EQ(loadError(text), DatabaseError::notMessagesDatabase());
    EXPECT_EQ(storetest::fileBytes(text), textBefore);

    const auto empty = userFolder() / "empty.db";
    std::ofstream{empty};
    EXPECT_EQ(loadError(empty), DatabaseError::notMessagesDatabase());

    const auto truncated = userFolder() / "truncated.db";
    buildTwoChats(truncated, 400);
    fs::resize_file(truncated, fs::file_size(truncated) / 2);
    const auto truncatedBefore = storetest::fileBytes(truncated);
    EXPECT_EQ(loadError(truncated), DatabaseError::damaged()) << "never a shorter history";
    EXPECT_EQ(storetest::fileBytes(truncated), truncatedBefore);
    EXPECT_EQ(std::string(DatabaseError::damaged().description()), "The database is damaged or incomplete.");
    EXPECT_EQ(std::string(DatabaseError::notMessagesDatabase().description()), "This file is not a Messages database.");

    // With none of the Messages tables it is some other program's database.
    const auto otherProgram = userFolder() / "other-program.db";
    platform::SqliteDatabase::open(otherProgram, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)
        .exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT)");
    EXPECT_EQ(loadError(otherProgram), DatabaseError::notMessagesDatabase());
    // A Messages database without a table or column that nothing can be shown without says which; with the table
    // empty it is an empty history.
    const auto prefix = std::string("This Messages database has a layout this program cannot read: ");
    const std::pair<const char*, std::string> layouts[] = {
        {"DROP TABLE chat_handle_join", "it has no table chat_handle_join."},
        {"DROP TABLE chat_message_join", "it has no table chat_message_join."},
        {"ALTER TABLE message RENAME TO message_rows; CREATE VIEW message AS SELECT ROWID AS ROWID, text, "
         "attributedBody, is_from_me, handle_id FROM message_rows",
         "the table message has no column date."},
        {"ALTER TABLE message RENAME TO message_rows; CREATE VIEW message AS SELECT ROWID AS ROWID, date, "
         "is_from_me, handle_id FROM message_rows",
         "the table message has no column text nor attributedBody."},
        {"ALTER TABLE handle RENAME TO handle_rows; CREATE VIEW handle AS SELECT ROWID AS ROWID, service FROM "
         "handle_rows",
         "the table handle has no column id."},
        // A view SQLite cannot expand: every chat's members would have been an empty list.
        {"ALTER TABLE handle RENAME TO handle_rows; CREATE VIEW handle AS SELECT ROWID AS ROWID, id FROM handle_rows "
         "WHERE no_such_function(id)",
         "the table handle cannot be read (no such function: no_such_function)."},
    };
    for (const auto& [change, named] : layouts) {
        const auto file = userFolder() / "layout.db";
        buildTwoChats(file);
        platform::SqliteDatabase::open(file, SQLITE_OPEN_READWRITE)
            .exec(std::string("PRAGMA legacy_alter_table=ON;") + change);
        const auto error = loadError(file);
        EXPECT_EQ(error.code(), DatabaseError::Code::unreadableLayout) << change;
        EXPECT_EQ(error.description(), prefix + named) << change;
    }
    const auto noMembers = userFolder() / "no-members.db";
    buildTwoChats(noMembers);
    platform::SqliteDatabase::open(noMembers, SQLITE_OPEN_READWRITE).exec("DELETE FROM chat_handle_join");
    EXPECT_EQ(load(noMembers).size(), 2u); // named by their identifiers
}

TEST(DatabaseReaderBadInput, SymlinkedFoldersAndASymlinkedDatabaseAreFollowed) {
    const auto real = userFolder() / "real";
    fs::create_directories(real);
    buildTwoChats(real / "chat.db");
    const auto linkedFolder = qbtest::IsolatedHome::root() / "home" / "linked";
    fs::create_directory_symlink(real, linkedFolder);
    EXPECT_EQ(load(linkedFolder / "chat.db").size(), 2u);

    // The snapshot is of the file the link names.
    const auto linkedFile = userFolder() / "link.db";
    fs::create_symlink(real / "chat.db", linkedFile);
    EXPECT_EQ(load(linkedFile).size(), 2u);
    fs::create_symlink(real / "missing.db", userFolder() / "dangling.db");
    EXPECT_EQ(loadError(userFolder() / "dangling.db"), DatabaseError::notADatabaseFile(""));
}

TEST(DatabaseReaderBadInput, AFailingStepInTheChatListFailsTheLoad) {
    const auto file = userFolder() / "chat.db";
    buildTwoChats(file);
    {
        auto db = platform::SqliteDatabase::open(file, SQLITE_OPEN_READWRITE);
        // Reading the second row raises a run-time error, as a corrupt page would.
        db.exec("ALTER TABLE chat RENAME TO chat_rows;"
                "CREATE VIEW chat AS SELECT ROWID AS ROWID, CASE WHEN ROWID = 1 THEN abs(-9223372036854775807 - 1) "
                "ELSE chat_identifier END "
                "AS chat_identifier, style, display_name FROM chat_rows");
    }
    EXPECT_EQ(loadError(file), DatabaseError::queryFailed());
}

TEST(DatabaseReaderBadInput, AFailingStepInAChatsMessagesFailsTheLoad) {
    const auto file = userFolder() / "chat.db";
    buildTwoChats(file);
    {
        auto db = platform::SqliteDatabase::open(file, SQLITE_OPEN_READWRITE);
        db.exec("PRAGMA legacy_alter_table=ON;"
                "ALTER TABLE message RENAME TO message_rows;"
                "CREATE VIEW message AS SELECT m.ROWID AS ROWID, CASE WHEN j.chat_id = 1 THEN abs(-9223372036854775807 "
                "- 1) ELSE m.text "
                "END AS text, m.date AS date, m.is_from_me AS is_from_me, m.handle_id AS handle_id, "
                "m.associated_message_guid AS associated_message_guid, "
                "m.associated_message_type AS associated_message_type, m.attributedBody AS attributedBody "
                "FROM message_rows m JOIN chat_message_join j ON j.message_id = m.ROWID");
    }
    // One conversation fewer would look like a history without it.
    EXPECT_EQ(loadError(file), DatabaseError::queryFailed());
    EXPECT_NE(quillobrandt::Logger::shared().getAllLogs().find("[ERROR] ❌ Failed to read messages of chat 1: "),
              std::string::npos);
}

// A group's member list that cannot be read whole ends the load: half a list would name the chat wrongly, none would
// name it by its identifier, and either would look like a history that loaded.
TEST(DatabaseReaderBadInput, AFailingStepInAChatsParticipantsFailsTheLoad) {
    const auto file = userFolder() / "chat.db";
    {
        MessagesDatabaseBuilder builder(file);
        const auto group = builder.addChat({.chatIdentifier = "chat5", .style = 43});
        const auto one = builder.addHandle("one@example.com");
        builder.addChatHandle(group, one);
        builder.addChatHandle(group, builder.addHandle("two@example.com"));
        builder.addMessageToChat(group, {.text = "hello", .date = 1, .handleId = one});
        builder.addMessageToChat(group, {.text = "hi", .date = 2, .isFromMe = 1});
        builder.database().exec("PRAGMA legacy_alter_table=ON; ALTER TABLE handle RENAME TO handle_rows;"
                                "CREATE VIEW handle AS SELECT ROWID AS ROWID, CASE WHEN ROWID = 2 THEN "
                                "abs(-9223372036854775807 - 1) ELSE id END AS id FROM handle_rows");
        builder.finish();
    }
    EXPECT_EQ(loadError(file), DatabaseError::queryFailed());
    EXPECT_NE(quillobrandt::Logger::shared().getAllLogs().find(
                  "[ERROR] ❌ Failed to read participants of chat 1: integer overflow"),
              std::string::npos);
}

// A handle view that lists every row twice gives each message two rows, more than the chat counts: the messages
// outgrow the room made for them while their archived bodies are still being decoded into them.
TEST(DatabaseReaderBadInput, MoreMessageRowsThanCountedKeepEveryDecodedText) {
    const auto file = userFolder() / "chat.db";
    constexpr int kMessages = 3000;
    {
        MessagesDatabaseBuilder builder(file);
        const auto chat = builder.addOneToOneChat("one@example.com");
        for (int i = 0; i < kMessages; ++i) {
            builder.addMessageToChat(
                chat.chatId, {.attributedBody = qbtest::typedStreamAttributedString("body " + std::to_string(i)),
                              .date = i,
                              .handleId = chat.handleId});
        }
        builder.database().exec("PRAGMA legacy_alter_table=ON; ALTER TABLE handle RENAME TO handle_rows;"
                                "CREATE VIEW handle AS SELECT ROWID AS ROWID, id FROM handle_rows UNION ALL "
                                "SELECT ROWID, id FROM handle_rows");
        builder.finish();
    }
    const auto conversations = load(file);
    ASSERT_EQ(conversations.size(), 1u);
    const auto& messages = conversations[0].messages;
    ASSERT_EQ(messages.size(), std::size_t{2 * kMessages});
    for (std::size_t i = 0; i < messages.size(); ++i) {
        ASSERT_EQ(messages[i].text, "body " + std::to_string(i / 2)) << "row " << i;
    }
}

TEST(DatabaseReaderBadInput, NewestRowsThatOnlyLiveInTheWriteAheadLog) {
    const auto build = [](const fs::path& file) {
        MessagesDatabaseBuilder builder(file, qbtest::JournalMode::wal);
        const auto chat = builder.addOneToOneChat("+15550000007");
        builder.addMessageToChat(chat.chatId, {.text = "checkpointed", .date = 1, .handleId = chat.handleId});
        builder.checkpoint();
        builder.addMessageToChat(chat.chatId, {.text = "only in the log", .date = 2, .isFromMe = 1});
        builder.finishLeavingWal();
    };
    // The user's own database: read only, and its file stays exactly as it was.
    const auto users = userFolder() / "chat.db";
    build(users);
    const auto before = storetest::fileBytes(users);
    auto conversations = load(users);
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0].messages.back().text, "only in the log");
    EXPECT_EQ(storetest::fileBytes(users), before);

    // A working copy in the private temporary folder: read-write, the log is folded into the file.
    const auto copy = platform::privateTempDir() / "copy" / "chat.db";
    fs::create_directories(copy.parent_path());
    build(copy);
    conversations = load(copy);
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0].messageCount, 2);
    EXPECT_FALSE(fs::exists(copy.string() + "-wal"));
}
