#pragma once

#include <string_view>
#include <vector>

#include "Quillobrandt/store/Message.h"
#include "Quillobrandt/store/SharedText.h"
#include "platform/core/Sqlite.h"

// How a row of the messages statement (MessagesLayout) becomes a Message, for the messages of a chat and for those
// no chat lists alike.
namespace quillobrandt::load {

// The few senders of one conversation, each text made once and shared by all of its messages. One with more senders
// than a group has members (a crafted one) gets texts of their own past the first few, never a slow search.
class SenderTexts {
public:
    SharedText shared(std::string_view sender) {
        for (const auto& known : known_) {
            if (known == sender) {
                return known;
            }
        }
        if (known_.size() >= kMostShared) {
            return SharedText(sender);
        }
        if (known_.empty()) {
            known_.reserve(4); // a chat's usual few senders, with one allocation, not one per growth
        }
        return known_.emplace_back(sender);
    }

private:
    static constexpr std::size_t kMostShared = 64;
    std::vector<SharedText> known_;
};

// Messages without a sender row say "Me" or "Unknown": one text each for every chat of every history, not one per
// chat (a history of 50,000 small chats held 50,000 copies of each).
const SharedText& senderWithoutHandle(bool isFromMe);

// Stored dates above this are nanoseconds since 2001 (iOS 11 and later, recent Macs); below, seconds.
inline constexpr double kNanosecondThreshold = 1e12;

// Everything of the row but its id, text and attachments: date, direction, sender, reaction.
inline void readMessageDetails(const platform::SqliteStatement& row, Message& message, SenderTexts& senders) {
    const double raw = row.columnDouble(2);
    message.date = platform::AbsoluteTime{raw > kNanosecondThreshold ? raw / 1e9 : raw};
    message.isFromMe = row.columnInt64(3) == 1;
    if (const auto sender = row.columnTextView(7)) {
        message.sender = senders.shared(*sender);
    } else {
        message.sender = senderWithoutHandle(message.isFromMe);
    }
    if (const auto guid = row.columnTextView(5)) {
        message.associatedMessageGUID.emplace(*guid);
    }
    // A 32-bit value, as the schema's readers take it: what a wider stored number holds above is not part of it.
    message.associatedMessageType = static_cast<std::int32_t>(row.columnInt64(6));
}

} // namespace quillobrandt::load
