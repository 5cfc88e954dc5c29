// The progress a load reports, and the state it leaves the manager in (its connection, a stop).
#include "Quillobrandt/store/DatabaseManager.h"

#include <gtest/gtest.h>

#include "tests/store/StoreTestSupport.h"
#include "tests/support/MessagesDatabaseBuilder.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using qbtest::MessagesDatabaseBuilder;
using quillobrandt::DatabaseError;
using quillobrandt::DatabaseManager;
using storetest::load;
using storetest::userDatabase;

TEST(DatabaseReaderProgress, AnEmptyDatabaseReportsCountMergeAndComplete) {
    const auto file = userDatabase();
    MessagesDatabaseBuilder(file).finish();
    storetest::ProgressRecorder recorder;
    EXPECT_TRUE(load(file, recorder.callback()).empty());
    EXPECT_EQ(recorder.dropCopying(), 0u); // read where it lies: nothing copied first
    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.messages(), (std::vector<std::string>{"Counting conversations...",
                                                             "Merging duplicate conversations...", "Complete"}));
    EXPECT_EQ(recorder.events[0].fraction, 0.0);
    EXPECT_EQ(recorder.events[1].fraction, 0.95);
    EXPECT_EQ(recorder.events[2].fraction, 1.0);
    for (const auto& event : recorder.events) {
        EXPECT_FALSE(event.subMessage.has_value());
        EXPECT_FALSE(event.subFraction.has_value());
    }
}

TEST(DatabaseReaderProgress, ChatsWithoutMembersStillReportEachChat) {
    const auto file = userDatabase();
    {
        MessagesDatabaseBuilder builder(file);
        builder.addMessageToChat(builder.addChat({.chatIdentifier = "a"}), {.text = "x", .date = 1});
        builder.addMessageToChat(builder.addChat({.chatIdentifier = "b"}), {.text = "y", .date = 2});
        builder.finish();
    }
    storetest::ProgressRecorder recorder;
    EXPECT_EQ(load(file, recorder.callback()).size(), 2u); // each named by its identifier
    recorder.dropCopying();
    EXPECT_EQ(recorder.messages(),
              (std::vector<std::string>{"Counting conversations...", "Loading conversations 1 of 2...",
                                        "Loading conversations 2 of 2...", "Merging duplicate conversations...",
                                        "Complete"}));
    // Each chat reports the share of the chats read before it, so the bar never reaches the end early and never
    // goes back to the merge's 0.95.
    EXPECT_EQ(recorder.events[1].fraction, 0.0);
    EXPECT_EQ(recorder.events[2].fraction, 0.475);
    EXPECT_EQ(recorder.events[3].fraction, 0.95);
    for (std::size_t i = 1; i < recorder.events.size(); ++i) {
        EXPECT_GE(recorder.events[i].fraction, recorder.events[i - 1].fraction) << recorder.events[i].message;
    }
}

// Many small chats are not reported one by one (a progress report crosses to the GUI thread): the first and the
// last chat are, those between at most every few milliseconds.
TEST(DatabaseReaderProgress, ManySmallChatsAreReportedAtAPaceNotEach) {
    const auto file = userDatabase();
    constexpr int kChats = 1500;
    qbtest::buildBulkMessagesDatabase(file, {.chats = kChats, .messagesPerChat = 2});
    storetest::ProgressRecorder recorder;
    EXPECT_EQ(load(file, recorder.callback()).size(), static_cast<std::size_t>(kChats));
    recorder.dropCopying();
    const auto messages = recorder.messages();
    ASSERT_GE(messages.size(), 5u);
    EXPECT_EQ(messages[1], "Loading conversations 1 of 1500...");
    EXPECT_EQ(messages[messages.size() - 3], "Loading conversations 1500 of 1500...");
    EXPECT_LT(messages.size(), static_cast<std::size_t>(kChats) / 2) << "every chat was reported";
}

TEST(DatabaseReaderProgress, LargeChatsReportEveryHundredthMessage) {
    const auto file = userDatabase();
    {
        MessagesDatabaseBuilder builder(file);
        const auto small = builder.addOneToOneChat("small@example.com");
        for (int i = 0; i < 999; ++i) {
            builder.addMessageToChat(small.chatId, {.text = "s", .date = i});
        }
        const auto big = builder.addOneToOneChat("big@example.com"); // the higher row id is read first
        for (int i = 0; i < 1500; ++i) {
            builder.addMessageToChat(big.chatId, {.text = "b", .date = i});
        }
        builder.finish();
    }
    storetest::ProgressRecorder recorder;
    const auto conversations = load(file, recorder.callback());
    ASSERT_EQ(conversations.size(), 2u);
    recorder.dropCopying();

    const auto sub = recorder.subProgress();
    ASSERT_EQ(sub.size(), 15u); // the chat of 999 reports none
    for (std::size_t k = 0; k < sub.size(); ++k) {
        const auto row = (k + 1) * 100;
        EXPECT_EQ(sub[k].message, "Loading conversation...");
        EXPECT_EQ(sub[k].fraction, 0.0); // the big chat is the first of two read
        EXPECT_EQ(sub[k].subMessage, "Loading message " + std::to_string(row) + " of 1500...");
        EXPECT_DOUBLE_EQ(*sub[k].subFraction, static_cast<double>(row) / 1500.0);
    }
    // The sub-progress sits between the big chat's own row and the next chat's.
    EXPECT_EQ(recorder.events[1].message, "Loading conversations 1 of 2...");
    EXPECT_EQ(recorder.events[17].message, "Loading conversations 2 of 2...");
}

TEST(DatabaseReaderState, ClosesAfterSuccessAndKeepsTheConnectionAfterAFailedLoad) {
    const auto good = userDatabase("good.db");
    {
        MessagesDatabaseBuilder builder(good);
        const auto chat = builder.addOneToOneChat("x@example.com");
        builder.addMessageToChat(chat.chatId, {.text = "t", .date = 1});
        builder.finish();
    }
    DatabaseManager manager;
    EXPECT_EQ(manager.openDatabase(good).size(), 1u);
    EXPECT_FALSE(manager.isOpen());
    EXPECT_EQ(manager.databaseURL(), good);
    EXPECT_EQ(manager.attachmentBaseURL(), good.parent_path());
    EXPECT_THROW(manager.loadConversations(), DatabaseError);

    // A snapshot's connection stays open after a failure; a file read where it lies is let go at once, so that
    // the program writing it is not kept waiting.
    for (const auto mode : {qbtest::JournalMode::wal, qbtest::JournalMode::rollback}) {
        const bool wal = mode == qbtest::JournalMode::wal;
        const auto noChatTable = userDatabase(wal ? "nochat-wal.db" : "nochat.db");
        {
            MessagesDatabaseBuilder builder(noChatTable, mode);
            builder.database().exec("DROP TABLE chat");
            builder.finish();
        }
        try {
            manager.openDatabase(noChatTable, fs::path("/elsewhere"));
            FAIL() << "a database without chats loaded";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error, DatabaseError::unreadableLayout("it has no table chat"));
            EXPECT_STREQ(error.description(),
                         "This Messages database has a layout this program cannot read: it has no table chat.");
        }
        EXPECT_EQ(manager.isOpen(), wal);
        EXPECT_EQ(manager.attachmentBaseURL(), fs::path("/elsewhere"));
        if (!wal) {
            // Nobody holds the file: a writer gets its exclusive lock at once.
            auto writer = platform::SqliteDatabase::open(noChatTable, SQLITE_OPEN_READWRITE);
            EXPECT_EQ(writer.tryExec("BEGIN EXCLUSIVE; COMMIT;"), SQLITE_OK);
        }
        EXPECT_EQ(manager.openDatabase(good).size(), 1u); // the next open closes the failed one first
        EXPECT_FALSE(manager.isOpen());
    }
}

TEST(DatabaseReaderState, AStopRequestEndsTheLoadBeforeTheNextChat) {
    const auto file = userDatabase("stop.db");
    {
        MessagesDatabaseBuilder builder(file);
        for (const char* handle : {"a@example.com", "b@example.com", "c@example.com"}) {
            const auto chat = builder.addOneToOneChat(handle);
            builder.addMessageToChat(chat.chatId, {.text = "t", .date = 1});
        }
        builder.finish();
    }
    // Asked from the progress of the first chat, as a quitting program asks from another thread.
    DatabaseManager manager;
    std::vector<std::string> lines;
    const auto stopAfterFirstChat = [&](const std::string& message, double, const std::optional<std::string>&,
                                        std::optional<double>) {
        lines.push_back(message);
        if (message == "Loading conversations 1 of 3...") {
            manager.requestStop();
        }
    };
    try {
        manager.openDatabase(file, std::nullopt, stopAfterFirstChat);
        FAIL() << "a stopped load returned conversations";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error, DatabaseError::stopped());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Loading conversations 1 of 3...") << "nothing is read after the stop";

    // A token handed in before the load stops it the same way; a fresh manager without one reads everything.
    std::stop_source source;
    source.request_stop();
    DatabaseManager stopped;
    stopped.setStopToken(source.get_token());
    EXPECT_THROW(stopped.openDatabase(file), DatabaseError);
    EXPECT_EQ(DatabaseManager().openDatabase(file).size(), 3u);
}

TEST(DatabaseReaderState, AStopRequestEndsTheLoadWithinALongChat) {
    // One chat long enough that finishing it would keep a quitting program waiting.
    const auto file = userDatabase("long.db");
    qbtest::buildBulkMessagesDatabase(file, {.chats = 1, .messagesPerChat = 3000});
    DatabaseManager manager;
    int reportsAfterStop = 0;
    const auto stopEarly = [&](const std::string&, double, const std::optional<std::string>& detail,
                               std::optional<double>) {
        if (manager.stopRequested()) {
            ++reportsAfterStop;
        } else if (detail == "Loading message 100 of 3000...") {
            manager.requestStop();
        }
    };
    try {
        manager.openDatabase(file, std::nullopt, stopEarly);
        FAIL() << "a stopped load returned conversations";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error, DatabaseError::stopped()) << "the stop is not taken for a broken chat";
    }
    EXPECT_LE(reportsAfterStop, 3) << "the chat's remaining rows are not read";
}
