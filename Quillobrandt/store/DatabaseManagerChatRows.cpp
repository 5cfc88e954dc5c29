// The rows of one chat: its participants, its messages and their attachments.
#include "Quillobrandt/store/DatabaseManager.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>

#include "Quillobrandt/store/ArchivedBodyDecoder.h"
#include "Quillobrandt/store/LoadSteps.h"
#include "Quillobrandt/store/MessageRowColumns.h"
#include "Quillobrandt/store/StoreLog.h"
#include "platform/core/Console.h"

using platform::SqliteError;
using platform::SqliteStatement;

namespace quillobrandt {
using namespace load; // the steps every stage of the load shares
namespace {

constexpr std::int64_t kSubProgressMinimumMessages = 1000;
constexpr std::int64_t kSubProgressEvery = 100;
// How often a long chat looks at the stop request: often enough that a quitting program never waits long.
constexpr std::int64_t kStopCheckEvery = 256;

// The last path component of a stored file name ("a/b/photo.jpg" gives "photo.jpg").
std::string lastPathComponent(std::string_view stored) {
    while (stored.size() > 1 && stored.back() == '/') {
        stored.remove_suffix(1);
    }
    const auto slash = stored.find_last_of('/');
    return std::string(slash == std::string_view::npos || stored.size() == 1 ? stored : stored.substr(slash + 1));
}

} // namespace

const SharedText& load::senderWithoutHandle(bool isFromMe) {
    static const SharedText me("Me");
    static const SharedText unknown("Unknown");
    return isFromMe ? me : unknown;
}

std::string DatabaseManager::RowsName::text() const {
    std::string name;
    name.reserve(lead.size() + what.size() + 21);
    name.append(lead).append(what);
    if (id >= 0) {
        name.append(" ").append(std::to_string(id));
    }
    return name;
}

SqliteStatement& DatabaseManager::chatStatement(std::optional<SqliteStatement>& slot, const std::string& sql,
                                                std::int64_t chatId, const RowsName& rows) {
    if (slot) {
        slot->reset();
    } else {
        try {
            slot = db_.prepare(sql);
        } catch (const SqliteError& error) {
            failPrepare(error, rows.text());
        }
    }
    slot->bindInt64(1, chatId);
    return *slot;
}

std::vector<std::string> DatabaseManager::fetchParticipants(std::int64_t chatId) {
    std::vector<std::string> participants;
    if (!db_.isOpen()) {
        return participants;
    }
    // A statement that cannot be prepared ends the load: an empty list would skip the chat unseen.
    SqliteStatement* const prepared = &chatStatement(statements_.participants, layoutStatements().participants, chatId,
                                                     {.what = "the participants of chat", .id = chatId});
    for (;;) {
        const auto step = stepRow(*prepared, db_, "participants of chat", chatId, writeCollected_);
        if (step == RowStep::done) {
            break;
        }
        if (step == RowStep::failed) {
            // Half a member list would give the chat the wrong name.
            failRead(db_.errorCode(), "the participants of chat " + std::to_string(chatId));
        }
        if (const auto handle = prepared->columnTextView(0)) {
            participants.emplace_back(*handle);
        }
    }
    return participants;
}

std::vector<Message> DatabaseManager::fetchMessages(std::int64_t chatId, const DatabaseProgress& progress,
                                                    double chatFraction) {
    if (!db_.isOpen()) {
        throw DatabaseError::databaseNotOpen();
    }
    const RowsName what{.what = "the messages of chat", .id = chatId};
    auto& count = chatStatement(statements_.count, layoutStatements().messageCount, chatId, what);
    const int counted = count.step();
    if (counted != SQLITE_ROW && counted != SQLITE_DONE) {
        failRead(counted, what.text());
    }
    const std::int64_t messageCount = counted == SQLITE_ROW ? count.columnInt64(0) : 0;
    // Sorted by message id: each message finds its own by a binary search, with no map to build per chat.
    auto attachments = readAttachments(chatId);

    SqliteStatement& statement = chatStatement(statements_.messages, layoutStatements().messages, chatId, what);
    std::string* const decodedLines =
        (batching_ ? quoteMessageText_ : platform::consoleIsVerbose()) ? &console_ : nullptr;
    if (decodedLines != nullptr) {
        endChatLine(); // the lines quoting the messages follow the chat's
    }

    std::vector<Message> messages;
    messages.reserve(static_cast<std::size_t>(std::max<std::int64_t>(messageCount, 0)));
    // This chat's lines up to its messages' line, held from its first body the worker decodes (which then writes
    // into `messages`: they stay put until it is done).
    HeldConsoleLines* held = nullptr;
    // The row (its index in messages) that took each message's attachments: a crafted join table without its key
    // can list a message twice in one chat, and its later rows copy what the first one took.
    constexpr auto kNotTaken = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> takenBy(attachments.size(), kNotTaken);
    SenderTexts senders;
    std::size_t withoutText = 0;
    std::int64_t row = 0;
    try {
        for (;;) {
            const auto step = stepRow(statement, db_, "messages of chat", chatId, writeCollected_);
            if (step == RowStep::done) {
                break;
            }
            if (step == RowStep::failed) {
                failRead(db_.errorCode(), "messages of chat " + std::to_string(chatId));
            }
            if (++row % kStopCheckEvery == 0) {
                throwIfStopped("in chat " + std::to_string(chatId));
            }
            if (held != nullptr && messages.size() == messages.capacity()) {
                bodies_->waitForAll(); // more rows than counted: the messages move, the decoded texts must be in them
            }
            Message& message = messages.emplace_back(); // filled in place: a million moves add up
            message.id = statement.columnInt64(0);
            if (progress && messageCount >= kSubProgressMinimumMessages && row % kSubProgressEvery == 0) {
                progress("Loading conversation...", chatFraction,
                         "Loading message " + std::to_string(row) + " of " + std::to_string(messageCount) + "...",
                         static_cast<double>(row) / static_cast<double>(messageCount));
            }
            // Built straight from SQLite's buffers: a million intermediate copies add up.
            bool decodedLater = false;
            if (const auto text = statement.columnTextView(1)) {
                message.text.emplace(*text);
            } else if (const auto body = statement.columnBlobView(8)) {
                if (bodies_ && decodedLines == nullptr) {
                    if (held == nullptr) {
                        held = &heldConsole_.emplace_back();
                        held->before = std::exchange(console_, {});
                        held->chatLine = std::exchange(chatLine_, {});
                    }
                    bodies_->add(*body, message.id, &message.text, &held->decodedWithoutText);
                    decodedLater = true;
                } else {
                    message.text = decodeAttributedBody(*body, message.id, decodedLines);
                }
            }
            readMessageDetails(statement, message, senders);
            placed_.mark(message.id);
            if (!attachments.empty()) {
                auto found = std::lower_bound(attachments.begin(), attachments.end(), message.id,
                                              [](const auto& entry, std::int64_t id) { return entry.first < id; });
                if (found != attachments.end() && found->first == message.id) {
                    auto& holder = takenBy[static_cast<std::size_t>(found - attachments.begin())];
                    if (holder != kNotTaken) {
                        message.attachments = messages[holder].attachments; // the message's second row in this chat
                    } else {
                        holder = messages.size() - 1;
                        for (; found != attachments.end() && found->first == message.id; ++found) {
                            message.attachments.push_back(std::move(found->second));
                        }
                    }
                }
            }
            if (!decodedLater && (!message.text || message.text->empty())) {
                ++withoutText;
            }
        }
    } catch (...) {
        if (held != nullptr) {
            bodies_->waitForAll(); // the worker writes into `messages` until then
        }
        throw;
    }
    // The file was read in one state: fewer rows than it counts would be a history with messages missing unseen.
    if (static_cast<std::int64_t>(messages.size()) < messageCount) {
        flushConsole();
        storeLogError("❌ The load ends: chat " + std::to_string(chatId) + " gave " + std::to_string(messages.size()) +
                      " of its " + std::to_string(messageCount) + " messages");
        throw DatabaseError::unreadableLayout(what.text() + " cannot all be read (" + std::to_string(messages.size()) +
                                              " of " + std::to_string(messageCount) + ")");
    }
    if (held != nullptr) {
        held->finished = true;
        held->messages = messages.size();
        held->withoutText = withoutText;
        held->through = bodies_->added();
    } else {
        consoleChatPart("📨 " + std::to_string(messages.size()) + " messages, " + std::to_string(withoutText) +
                        " without text");
    }
    return messages;
}

std::unordered_map<std::int64_t, std::vector<Attachment>> DatabaseManager::fetchAttachmentsBatch(std::int64_t chatId) {
    std::unordered_map<std::int64_t, std::vector<Attachment>> byMessage;
    for (auto& [messageId, attachment] : readAttachments(chatId)) {
        byMessage[messageId].push_back(std::move(attachment));
    }
    return byMessage;
}

std::vector<std::pair<std::int64_t, Attachment>> DatabaseManager::readAttachments(std::int64_t chatId) {
    if (!db_.isOpen()) {
        throw DatabaseError::databaseNotOpen();
    }
    return readAttachmentRows(statements_.attachments, layoutStatements().attachments, chatId, "attachments of chat");
}

std::vector<std::pair<std::int64_t, Attachment>>
DatabaseManager::readAttachmentRows(std::optional<SqliteStatement>& slot, const std::string& sql, std::int64_t id,
                                    std::string_view of) {
    std::vector<std::pair<std::int64_t, Attachment>> attachments;
    // Messages without their attachments would be a partial load: a statement that cannot be prepared ends it.
    SqliteStatement& statement = chatStatement(slot, sql, id, {.lead = "the ", .what = of, .id = id});
    for (;;) {
        const auto step = stepRow(statement, db_, of, id, writeCollected_);
        if (step == RowStep::done) {
            break;
        }
        if (step == RowStep::failed) {
            // Messages without some of their attachments would be a partial load.
            failRead(db_.errorCode(), RowsName{.what = of, .id = id}.text());
        }
        const auto storedView = statement.columnTextView(2);
        if (!storedView) {
            continue;
        }
        const std::string stored(*storedView);
        if (attachments.empty()) {
            attachments.reserve(4); // a chat's usual few, with one allocation, not one per growth
        }
        auto& [messageId, attachment] = attachments.emplace_back();
        messageId = statement.columnInt64(0);
        attachment.id = statement.columnInt64(1);
        attachment.filename = lastPathComponent(stored);
        if (const auto mimeType = statement.columnTextView(3)) {
            attachment.mimeType.emplace(*mimeType);
        }
        attachment.filePath = resolveAttachmentPath(stored);
    }
    if (!attachments.empty()) {
        // The statement orders by message id; a stable sort keeps each message's own order should a schema not.
        const auto byMessageId = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(attachments.begin(), attachments.end(), byMessageId)) {
            std::stable_sort(attachments.begin(), attachments.end(), byMessageId);
        }
        std::size_t messages = 0;
        for (std::size_t i = 0; i < attachments.size(); ++i) {
            messages += i == 0 || attachments[i].first != attachments[i - 1].first ? 1 : 0;
        }
        if (pathResolver_) {
            if (const std::string lines = pathResolver_->takeDiagnostics(); !lines.empty()) {
                console(lines);
            }
        }
        consoleChatPart("📎 " + std::to_string(attachments.size()) + " attachments for " + std::to_string(messages) +
                        " messages");
    }
    return attachments;
}

} // namespace quillobrandt
