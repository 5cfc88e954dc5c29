// What a load does so that every message the file holds reaches the user: a chat nobody is joined to is named all
// the same, and the messages no chat lists (short-code senders' texts are stored so) join their sender.
#include "Quillobrandt/store/DatabaseManager.h"

#include <algorithm>
#include <map>
#include <set>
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

// How often the search for unlisted messages looks at the stop request.
constexpr std::uint64_t kStopCheckEvery = 256;

} // namespace

std::vector<std::string> DatabaseManager::nameWithoutMembers(const std::string& identifier,
                                                             const std::vector<Message>& messages) {
    if (!identifier.empty()) {
        return {identifier};
    }
    std::set<std::string, std::less<>> senders;
    for (const auto& message : messages) {
        // "Me" and "Unknown" stand for a missing handle, not for someone who took part.
        if (&message.sender.str() != &senderWithoutHandle(true).str() &&
            &message.sender.str() != &senderWithoutHandle(false).str() && !message.sender.str().empty()) {
            senders.insert(message.sender.str());
        }
    }
    if (senders.empty()) {
        return {"Unknown"};
    }
    return {senders.begin(), senders.end()};
}

void DatabaseManager::expectMessages() {
    const std::string what = "the number of messages";
    SqliteStatement rows;
    try {
        rows = db_.prepare(layoutStatements().messageRows);
    } catch (const SqliteError& error) {
        failPrepare(error, what);
    }
    const auto step = stepRow(rows, db_, what, -1, writeCollected_);
    if (step == RowStep::failed) {
        failRead(db_.errorCode(), what);
    }
    const bool any = step == RowStep::row && rows.columnInt64(2) > 0;
    placed_.expect(any ? rows.columnInt64(0) : 0, any ? rows.columnInt64(1) : -1);
    messageRows_ = any ? static_cast<std::uint64_t>(rows.columnInt64(2)) : 0;
    // What the user deleted is accounted for: it is not shown, nor looked for again.
    if (const auto& deleted = layoutStatements().recentlyDeleted; any && !deleted.empty()) {
        SqliteStatement ids;
        try {
            ids = db_.prepare(deleted);
        } catch (const SqliteError& error) {
            failPrepare(error, "the recently deleted messages");
        }
        for (;;) {
            const auto next = stepRow(ids, db_, "the recently deleted messages", -1, writeCollected_);
            if (next == RowStep::done) {
                break;
            }
            if (next == RowStep::failed) {
                failRead(db_.errorCode(), "the recently deleted messages");
            }
            placed_.mark(ids.columnInt64(0));
        }
    }
}

std::vector<Conversation> DatabaseManager::readMessagesNoChatLists() {
    std::vector<Conversation> found;
    // The usual case: every message is in a chat, and a count says so.
    if (placed_.count() >= messageRows_) {
        placed_.clear();
        return found;
    }
    const auto& statements = layoutStatements();
    const std::string where = "while looking for the messages no chat lists";
    std::vector<std::int64_t> unlisted;
    {
        SqliteStatement ids;
        try {
            ids = db_.prepare(statements.messageIds);
        } catch (const SqliteError& error) {
            failPrepare(error, "the messages no chat lists");
        }
        for (std::uint64_t row = 1;; ++row) {
            const auto step = stepRow(ids, db_, "the message row ids", -1, writeCollected_);
            if (step == RowStep::done) {
                break;
            }
            if (step == RowStep::failed) {
                failRead(db_.errorCode(), "the message row ids");
            }
            if (row % kStopCheckEvery == 0) {
                throwIfStopped(where);
            }
            if (const auto id = ids.columnInt64(0); !placed_.contains(id)) {
                unlisted.push_back(id);
            }
        }
    }
    placed_.clear();

    std::string* const decodedLines =
        (batching_ ? quoteMessageText_ : platform::consoleIsVerbose()) ? &console_ : nullptr;
    std::map<std::string, Conversation, std::less<>> bySender; // one order every run
    SenderTexts senders;
    std::uint64_t withoutSender = 0;
    std::uint64_t shown = 0;
    for (std::size_t i = 0; i < unlisted.size(); ++i) {
        if ((i + 1) % kStopCheckEvery == 0) {
            throwIfStopped(where);
        }
        const auto id = unlisted[i];
        auto& row =
            chatStatement(statements_.messageById, statements.messageById, id, {.what = "the messages no chat lists"});
        const auto step = stepRow(row, db_, "message", id, writeCollected_);
        if (step == RowStep::failed) {
            failRead(db_.errorCode(), "message " + std::to_string(id));
        }
        const auto sender = step == RowStep::row ? row.columnTextView(7) : std::nullopt;
        if (!sender) {
            ++withoutSender;
            continue;
        }
        auto [entry, added] = bySender.try_emplace(std::string(*sender));
        Conversation& conversation = entry->second;
        if (added) {
            conversation.id = "handle-" + std::to_string(row.columnInt64(4));
            conversation.participants = {entry->first};
        }
        Message& message = conversation.messages.emplace_back();
        message.id = row.columnInt64(0);
        if (const auto text = row.columnTextView(1)) {
            message.text.emplace(*text);
        } else if (const auto body = row.columnBlobView(8)) {
            message.text = decodeAttributedBody(*body, message.id, decodedLines);
        }
        readMessageDetails(row, message, senders);
        for (auto& attachment : readAttachmentRows(statements_.attachmentsOfMessage, statements.attachmentsOfMessage,
                                                   message.id, "attachments of message")) {
            message.attachments.push_back(std::move(attachment.second));
        }
        ++shown;
    }
    for (auto& [sender, conversation] : bySender) {
        std::stable_sort(conversation.messages.begin(), conversation.messages.end(),
                         [](const Message& a, const Message& b) { return a.date < b.date; });
        conversation.messageCount = static_cast<std::int64_t>(conversation.messages.size());
        console("💬 " + std::to_string(conversation.messageCount) + " messages no chat lists, from " + sender);
        found.push_back(std::move(conversation));
    }
    if (shown > 0) {
        storeLogInfo("   Shown " + std::to_string(shown) +
                     " messages that no chat lists with their sender's conversation");
    }
    if (withoutSender > 0) {
        storeLogInfo("   ⚠️ Left out " + std::to_string(withoutSender) +
                     " messages that no chat lists and that name no sender");
    }
    return found;
}

} // namespace quillobrandt
