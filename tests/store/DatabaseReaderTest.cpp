#include "Quillobrandt/store/DatabaseManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "Quillobrandt/store/Logger.h"
#include "platform/core/Paths.h"
#include "tests/store/StoreTestSupport.h"
#include "tests/support/ArchiveBlobBuilder.h"
#include "tests/support/MessagesDatabaseBuilder.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using qbtest::MessagesDatabaseBuilder;
using quillobrandt::DatabaseError;
using quillobrandt::DatabaseManager;
using storetest::findById;
using storetest::load;
using storetest::userDatabase;

namespace {

std::vector<std::optional<std::string>> textsOf(const quillobrandt::Conversation& conversation) {
    std::vector<std::optional<std::string>> texts;
    for (const auto& message : conversation.messages) {
        texts.push_back(message.text);
    }
    return texts;
}

} // namespace

TEST(DatabaseReaderOrdering, KeepsChatsWithMembersAndMessagesInDateOrder) {
    const auto file = userDatabase();
    {
        MessagesDatabaseBuilder builder(file);
        const auto alice = builder.addOneToOneChat("alice@example.com");
        builder.addMessageToChat(alice.chatId, {.text = "second", .date = 20, .handleId = alice.handleId});
        builder.addMessageToChat(alice.chatId, {.text = "first", .date = 10, .handleId = alice.handleId});
        builder.addMessageToChat(alice.chatId, {.text = "third", .date = 30, .isFromMe = 1});

        builder.addOneToOneChat("+15550000001"); // members, no messages

        const auto group = builder.addChat({.chatIdentifier = "chat123", .displayName = "Team", .style = 43});
        builder.addChatHandle(group, builder.addHandle("zed@example.com"));
        builder.addChatHandle(group, builder.addHandle("+15550000002"));
        builder.addMessageToChat(group, {.text = "hello team", .date = 40, .isFromMe = 1});

        const auto bob = builder.addOneToOneChat("bob@example.com");
        builder.addMessageToChat(bob.chatId, {.text = "hi bob", .date = 50, .isFromMe = 1});
        builder.finish();
    }
    const auto before = storetest::fileBytes(file);
    const auto conversations = load(file);
    EXPECT_EQ(storetest::fileBytes(file), before);

    ASSERT_EQ(conversations.size(), 3u);
    // One-to-one chats come newest chat first, group chats after them.
    EXPECT_EQ(conversations[0].participants, std::vector<std::string>{"bob@example.com"});
    EXPECT_EQ(conversations[1].participants, std::vector<std::string>{"alice@example.com"});
    EXPECT_EQ(conversations[2].participants, (std::vector<std::string>{"+15550000002", "zed@example.com"}));
    const auto& alice = conversations[1];
    EXPECT_EQ(alice.id, "1");
    EXPECT_EQ(alice.messageCount, 3);
    EXPECT_EQ(textsOf(alice), (std::vector<std::optional<std::string>>{"first", "second", "third"}));
}

// Every message the file holds reaches the user. A chat nobody is joined to is named by its identifier, else by
// its senders, else "Unknown"; a message no chat lists (short-code senders are stored so) joins its sender's
// conversation; only a message with neither chat nor sender is left out, and counted in the log.
TEST(DatabaseReaderOrdering, EveryMessageTheFileHoldsIsShown) {
    const auto file = userDatabase();
    std::int64_t unplaceable = 0;
    {
        MessagesDatabaseBuilder builder(file);
        const auto alice = builder.addOneToOneChat("alice@example.com");
        builder.addMessageToChat(alice.chatId, {.text = "in her chat", .date = 10, .handleId = alice.handleId});
        const auto named = builder.addChat({.chatIdentifier = "+15550000009"});
        builder.addMessageToChat(named, {.text = "a chat nobody is joined to", .date = 20, .isFromMe = 1});
        const auto bob = builder.addHandle("bob@example.com");
        const auto unnamed = builder.addChat({.chatIdentifier = ""});
        builder.addMessageToChat(unnamed, {.text = "from bob", .date = 30, .handleId = bob});
        builder.addMessageToChat(unnamed, {.text = "to bob", .date = 31, .isFromMe = 1});
        const auto nobody = builder.addChat({.chatIdentifier = std::nullopt, .guid = "SMS;-;nobody"});
        builder.addMessageToChat(nobody, {.text = "mine alone", .date = 40, .isFromMe = 1});
        const auto shortCode = builder.addHandle("72975", "SMS");
        builder.addMessage({.text = "Your code is 1234", .date = 50, .handleId = shortCode, .service = "SMS"});
        builder.addMessage({.text = "no chat, hers", .date = 5, .handleId = alice.handleId});
        unplaceable = builder.addMessage({.text = "no chat, no sender", .date = 60});
        builder.finish();
    }
    const auto conversations = load(file);
    std::map<std::vector<std::string>, std::vector<std::string>> texts; // participants -> texts in order
    std::size_t shown = 0;
    for (const auto& conversation : conversations) {
        auto& list = texts[conversation.participants];
        for (const auto& message : conversation.messages) {
            list.push_back(message.text.value_or("(none)"));
            ++shown;
            EXPECT_NE(message.id, unplaceable);
        }
        EXPECT_EQ(conversation.messageCount, static_cast<std::int64_t>(conversation.messages.size()));
    }
    auto db = platform::SqliteDatabase::open(file, SQLITE_OPEN_READONLY);
    auto all = db.prepare("SELECT COUNT(*) FROM message");
    ASSERT_TRUE(all.next());
    EXPECT_EQ(shown + 1, static_cast<std::size_t>(all.columnInt64(0))) << "every message but the one without chat "
                                                                          "and sender";
    using Texts = std::vector<std::string>;
    EXPECT_EQ(texts, (std::map<std::vector<std::string>, Texts>{
                         {{"alice@example.com"}, Texts{"no chat, hers", "in her chat"}},
                         {{"+15550000009"}, Texts{"a chat nobody is joined to"}},
                         {{"bob@example.com"}, Texts{"from bob", "to bob"}},
                         {{"Unknown"}, Texts{"mine alone"}},
                         {{"72975"}, Texts{"Your code is 1234"}},
                     }));
    const auto logs = quillobrandt::Logger::shared().getAllLogs();
    EXPECT_NE(logs.find("Kept 3 chats without participants"), std::string::npos) << logs;
    EXPECT_NE(logs.find("Shown 2 messages that no chat lists with their sender's conversation"), std::string::npos);
    EXPECT_NE(logs.find("Left out 1 messages that no chat lists and that name no sender"), std::string::npos);
}

TEST(DatabaseReaderOrdering, KeepsAChatWithoutIdentifierAndSkipsAttachmentsWithoutName) {
    const auto file = userDatabase();
    {
        MessagesDatabaseBuilder builder(file);
        const auto handle = builder.addHandle("+15550000003");
        const auto chat = builder.addChat({.chatIdentifier = std::nullopt, .guid = "SMS;-;unknown"});
        builder.addChatHandle(chat, handle);
        const auto message = builder.addMessageToChat(chat, {.text = "\xEF\xBF\xBC", .date = 1, .handleId = handle});
        builder.addMessageAttachment(message,
                                     builder.addAttachment({.filename = std::nullopt, .mimeType = "image/png"}));
        builder.addMessageAttachment(message, builder.addAttachment({.filename = "/var/mobile/Library/SMS/Attachments/"
                                                                                 "ab/01/X/first.pdf"}));
        builder.addMessageAttachment(message, builder.addAttachment({.filename = "~/Library/SMS/Attachments/ab/01/Y/"
                                                                                 "second.HEIC",
                                                                     .mimeType = "image/heic"}));
        builder.finish();
    }
    const auto conversations = load(file);
    ASSERT_EQ(conversations.size(), 1u);
    const auto& attachments = conversations[0].messages.at(0).attachments;
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[0].filename, "first.pdf");
    EXPECT_FALSE(attachments[0].mimeType.has_value());
    // An absolute device name is placed as a "~/" one: not found beside the database, it is the home folder's.
    EXPECT_EQ(attachments[0].filePath, (platform::homeDir() / "Library/SMS/Attachments/ab/01/X/first.pdf").string());
    EXPECT_EQ(attachments[1].filename, "second.HEIC");
    EXPECT_EQ(attachments[1].mimeType, "image/heic");
    EXPECT_TRUE(conversations[0].messages[0].hasImageAttachment());
}

// A message may belong to two chats; a crafted join table without its key may even list it twice in one. Every row
// of it carries its whole attachment, never an empty one.
TEST(DatabaseReaderOrdering, AMessageInTwoChatsOrListedTwiceKeepsItsAttachment) {
    const auto file = userDatabase();
    {
        MessagesDatabaseBuilder builder(file);
        const auto alice = builder.addOneToOneChat("alice@example.com");
        const auto group = builder.addChat({.chatIdentifier = "chat9", .style = 43});
        builder.addChatHandle(group, alice.handleId);
        builder.addChatHandle(group, builder.addHandle("bob@example.com"));
        const auto photo = builder.addMessageToChat(alice.chatId, {.text = "\xEF\xBF\xBC", .date = 1, .isFromMe = 1});
        builder.addChatMessage(group, photo);
        builder.addMessageAttachment(photo, builder.addAttachment({.filename = "~/Library/Messages/Attachments/p.jpg",
                                                                   .mimeType = "image/jpeg"}));
        builder.database().exec("PRAGMA legacy_alter_table=ON; CREATE TABLE keyless AS SELECT * FROM chat_message_join;"
                                "INSERT INTO keyless SELECT * FROM chat_message_join WHERE chat_id = " +
                                std::to_string(alice.chatId) +
                                ";"
                                "DROP TABLE chat_message_join; ALTER TABLE keyless RENAME TO chat_message_join");
        builder.finish();
    }
    const auto conversations = load(file);
    ASSERT_EQ(conversations.size(), 2u);
    std::size_t rows = 0;
    for (const auto& conversation : conversations) {
        for (const auto& message : conversation.messages) {
            ++rows;
            ASSERT_FALSE(message.attachments.empty());
            for (const auto& attachment : message.attachments) {
                EXPECT_EQ(attachment.filename, "p.jpg") << "chat " << conversation.id;
                EXPECT_EQ(attachment.mimeType, "image/jpeg") << "chat " << conversation.id;
            }
        }
    }
    EXPECT_EQ(rows, 3u); // once in the group, twice where the join table lists it twice
}

TEST(DatabaseReaderOrdering, AnAttachmentNamedOutsideEveryAttachmentFolderYieldsNoFile) {
    // A file beside the database's folder, reached by climbing from the base folder or from the home folder, by an
    // absolute name, or in the user's home folder outside the Messages app's folders.
    const auto file = userDatabase();
    const fs::path secret = file.parent_path().parent_path() / "outside" / "secret.jpg";
    const fs::path homeSecret = qbtest::IsolatedHome::root() / "outside" / "secret.jpg";
    const fs::path picture = platform::homeDir() / "Pictures" / "private.jpg";
    for (const auto& planted : {secret, homeSecret, picture}) {
        fs::create_directories(planted.parent_path());
        std::ofstream(planted) << "not yours";
    }
    const std::vector<std::string> names = {"~/../outside/secret.jpg", homeSecret.string(), "/etc/passwd", "/",
                                            "~/Pictures/private.jpg"};
    {
        MessagesDatabaseBuilder builder(file);
        const auto handle = builder.addHandle("+15550000004");
        const auto chat = builder.addChat({.chatIdentifier = "+15550000004"});
        builder.addChatHandle(chat, handle);
        const auto message = builder.addMessageToChat(chat, {.text = "\xEF\xBF\xBC", .date = 1, .handleId = handle});
        for (const auto& name : names) {
            builder.addMessageAttachment(message, builder.addAttachment({.filename = name, .mimeType = "image/jpeg"}));
        }
        builder.finish();
    }
    const auto conversations = load(file);
    ASSERT_EQ(conversations.size(), 1u);
    const auto& attachments = conversations[0].messages.at(0).attachments;
    ASSERT_EQ(attachments.size(), names.size());
    EXPECT_EQ(attachments[0].filename, "secret.jpg");
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        EXPECT_EQ(attachments[i].filePath, "") << names[i];
    }
    // A home name outside the Messages folders is looked for in the database's folder only.
    EXPECT_EQ(attachments.back().filePath, (file.parent_path() / "Pictures/private.jpg").string());
}

// A link in the database's folder (a picked Messages folder is someone else's making) that leads out of it names no
// file: the conversation shows the placeholder, and an export embeds nothing of the user's other files.
TEST(DatabaseReaderOrdering, AnAttachmentLinkedOutOfTheDatabasesFolderYieldsNoFile) {
    const auto file = userDatabase();
    const fs::path secret = qbtest::IsolatedHome::root() / "outside" / "secret.jpg";
    fs::create_directories(secret.parent_path());
    std::ofstream(secret) << "not yours";
    fs::create_directories(file.parent_path() / "Attachments/ab/01/X");
    fs::create_symlink(secret, file.parent_path() / "Attachments/ab/01/X/photo.jpg");
    {
        MessagesDatabaseBuilder builder(file);
        const auto chat = builder.addOneToOneChat("+15550000004");
        const auto message =
            builder.addMessageToChat(chat.chatId, {.text = "\xEF\xBF\xBC", .date = 1, .handleId = chat.handleId});
        builder.addMessageAttachment(message, builder.addAttachment({.filename = "~/Library/Messages/Attachments/ab/01/"
                                                                                 "X/photo.jpg",
                                                                     .mimeType = "image/jpeg"}));
        builder.finish();
    }
    const auto conversations = load(file);
    ASSERT_EQ(conversations.size(), 1u);
    const auto& attachments = conversations[0].messages.at(0).attachments;
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(attachments[0].filename, "photo.jpg");
    EXPECT_EQ(attachments[0].filePath, "");
}

TEST(DatabaseReaderValues, DatesInSecondsAndNanoseconds) {
    const auto file = userDatabase();
    {
        MessagesDatabaseBuilder builder(file);
        const auto chat = builder.addOneToOneChat("+15550000004");
        builder.addMessageToChat(chat.chatId, {.text = "seconds", .date = 700'000'000});
        builder.addMessageToChat(chat.chatId, {.text = "nanoseconds", .date = 700'000'000'000'000'000});
        builder.addMessageToChat(chat.chatId, {.text = "threshold", .date = 1'000'000'000'000});
        builder.addMessageToChat(chat.chatId, {.text = "fraction", .date = qbtest::storedNanoseconds(600'000'000.25)});
        builder.finish();
    }
    const auto messages = load(file).at(0).messages;
    std::map<std::string, double> seconds;
    for (const auto& message : messages) {
        seconds[*message.text] = message.date.secondsSinceReferenceDate;
    }
    EXPECT_DOUBLE_EQ(seconds["seconds"], 7e8);
    EXPECT_DOUBLE_EQ(seconds["nanoseconds"], 7e8);
    EXPECT_DOUBLE_EQ(seconds["threshold"], 1e12); // exactly 10^12 is still seconds
    EXPECT_NEAR(seconds["fraction"], 600'000'000.25, 1e-6);
}

TEST(DatabaseReaderValues, SendersTextsAndReactions) {
    const auto file = userDatabase();
    {
        MessagesDatabaseBuilder builder(file);
        const auto chat = builder.addOneToOneChat("+15550000005");
        builder.addMessageToChat(chat.chatId, {.text = "from them", .date = 1, .handleId = chat.handleId});
        builder.addMessageToChat(chat.chatId, {.text = "mine", .date = 2, .isFromMe = 1});
        builder.addMessageToChat(chat.chatId, {.text = "nobody", .date = 3, .isFromMe = 0});
        builder.addMessageToChat(chat.chatId, {.text = "two", .date = 4, .isFromMe = 2});
        builder.addMessageToChat(chat.chatId, {.text = "gone handle", .date = 5, .handleId = 999});
        // An empty stored text is kept; the body beside it is not decoded.
        builder.addMessageToChat(
            chat.chatId, {.text = "", .attributedBody = qbtest::typedStreamAttributedString("body"), .date = 6});
        builder.addMessageToChat(chat.chatId, {.text = std::nullopt, .date = 7});
        builder.addMessageToChat(
            chat.chatId,
            {.text = "liked", .date = 8, .associatedMessageGuid = "p:0/ABC", .associatedMessageType = 2000});
        builder.addMessageToChat(chat.chatId, {.text = "null type", .date = 9, .associatedMessageType = std::nullopt});
        builder.addMessageToChat(
            chat.chatId,
            {.text = std::nullopt, .attributedBody = qbtest::typedStreamAttributedString("archived ✓"), .date = 10});
        builder.addMessageToChat(
            chat.chatId,
            {.text = std::nullopt, .attributedBody = std::vector<std::uint8_t>{0x04, 0x0B, 0xFF}, .date = 11});
        // The type is a 32-bit value: what lies above it is not part of it.
        builder.addMessageToChat(
            chat.chatId, {.text = "wide type", .date = 12, .associatedMessageType = (std::int64_t{1} << 32) + 2001});
        const auto other = builder.addOneToOneChat("+15550000015");
        builder.addMessageToChat(other.chatId, {.text = "mine too", .date = 13, .isFromMe = 1});
        builder.addMessageToChat(other.chatId, {.text = "nobody either", .date = 14, .isFromMe = 0});
        builder.finish();
    }
    const auto conversations = load(file);
    ASSERT_EQ(conversations.size(), 2u);
    const auto& messages = conversations.at(1).messages; // the older chat comes second
    ASSERT_EQ(messages.size(), 12u);
    EXPECT_EQ(messages[0].sender, "+15550000005");
    EXPECT_FALSE(messages[0].isFromMe);
    EXPECT_EQ(messages[1].sender, "Me");
    EXPECT_TRUE(messages[1].isFromMe);
    EXPECT_EQ(messages[2].sender, "Unknown");
    EXPECT_EQ(messages[3].sender, "Unknown"); // only exactly 1 means "from me"
    EXPECT_FALSE(messages[3].isFromMe);
    EXPECT_EQ(messages[4].sender, "Unknown");
    // A chat's messages share their senders' texts: a million messages must not hold a million copies.
    EXPECT_TRUE(messages[2].sender.sharesBufferWith(messages[3].sender));
    EXPECT_TRUE(messages[2].sender.sharesBufferWith(messages[4].sender));
    EXPECT_FALSE(messages[1].sender.sharesBufferWith(messages[2].sender));
    EXPECT_EQ(messages[5].text, std::optional<std::string>("")); // an empty stored text stays empty
    EXPECT_FALSE(messages[6].text.has_value());
    EXPECT_EQ(messages[7].associatedMessageGUID, "p:0/ABC");
    EXPECT_EQ(messages[7].associatedMessageType, 2000);
    EXPECT_EQ(messages[0].associatedMessageType, 0); // a plain message
    EXPECT_FALSE(messages[0].associatedMessageGUID.has_value());
    EXPECT_EQ(messages[8].associatedMessageType, 0);
    EXPECT_EQ(messages[9].text, "archived ✓");   // NULL text: the archived body speaks
    EXPECT_FALSE(messages[10].text.has_value()); // a body that does not decode gives no text
    EXPECT_EQ(messages[11].associatedMessageType, 2001);
    // A million of them are kept: the flag and the type share a word.
    static_assert(sizeof(void*) != 8 || sizeof(quillobrandt::Message) <= 88);
    // "Me" and "Unknown" are one text for the whole history, not one per chat.
    const auto& otherMessages = conversations.at(0).messages;
    ASSERT_EQ(otherMessages.size(), 2u);
    EXPECT_TRUE(otherMessages[0].sender.sharesBufferWith(messages[1].sender));
    EXPECT_TRUE(otherMessages[1].sender.sharesBufferWith(messages[2].sender));
}

TEST(DatabaseReaderValues, RowIdsBeyondThirtyTwoBitsSurvive) {
    const auto file = userDatabase();
    constexpr std::int64_t chatId = 5'000'000'001;
    constexpr std::int64_t messageId = 4'294'967'297; // 2^32 + 1: a 32-bit read would give 1
    constexpr std::int64_t attachmentId = 3'000'000'000;
    {
        MessagesDatabaseBuilder builder(file);
        const auto handle = builder.addHandle("+15550000006");
        builder.addChat({.rowId = chatId, .chatIdentifier = "+15550000006"});
        builder.addChatHandle(chatId, handle);
        builder.addMessageToChat(chatId, {.rowId = 1, .text = "small", .date = 1});
        builder.addMessageToChat(chatId, {.rowId = messageId, .text = "large", .date = 2});
        builder.addAttachment({.rowId = attachmentId, .filename = "a.jpg"});
        builder.addMessageAttachment(messageId, attachmentId);
        builder.finish();
    }
    const auto conversations = load(file);
    ASSERT_EQ(conversations.size(), 1u);
    EXPECT_EQ(conversations[0].id, "5000000001");
    ASSERT_EQ(conversations[0].messages.size(), 2u);
    EXPECT_EQ(conversations[0].messages[0].id, 1);
    EXPECT_TRUE(conversations[0].messages[0].attachments.empty());
    EXPECT_EQ(conversations[0].messages[1].id, messageId);
    ASSERT_EQ(conversations[0].messages[1].attachments.size(), 1u);
    EXPECT_EQ(conversations[0].messages[1].attachments[0].id, attachmentId);
}
