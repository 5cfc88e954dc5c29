#pragma once

// What the tests of the user's files share: a small database of the user's, what lies in a folder, the description
// of the error a call ends with.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Quillobrandt/store/DatabaseError.h"
#include "Quillobrandt/store/EditedCopyWriter.h"
#include "platform/core/Sqlite.h"
#include "tests/support/MessagesDatabaseBuilder.h"

namespace storetest {

namespace fs = std::filesystem;
using platform::SqliteDatabase;
using quillobrandt::DatabaseError;
using quillobrandt::EditedCopyError;

// A user's database of `chats` chats of `perChat` messages; returns the first message's row id.
inline std::int64_t buildDatabase(const fs::path& file, int chats = 2, int perChat = 3,
                                  qbtest::JournalMode mode = qbtest::JournalMode::rollback) {
    fs::create_directories(file.parent_path());
    qbtest::MessagesDatabaseBuilder builder(file, mode);
    std::int64_t first = 0;
    for (int c = 0; c < chats; ++c) {
        const auto chat = builder.addOneToOneChat("person" + std::to_string(c) + "@example.com");
        for (int i = 0; i < perChat; ++i) {
            const auto id = builder.addMessageToChat(
                chat.chatId,
                {.text = "message " + std::to_string(i) + std::string(200, '.'), .date = i, .handleId = chat.handleId});
            first = first == 0 ? id : first;
        }
    }
    builder.finish();
    return first;
}

inline std::int64_t count(const fs::path& file, const std::string& sql) {
    const auto db = SqliteDatabase::open(file, SQLITE_OPEN_READONLY);
    return db.queryInt64(sql);
}

// Everything in `folder` but the names listed: a failed save leaves no temporary file behind.
inline std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

template <typename Work> std::string errorOf(Work work) {
    try {
        work();
    } catch (const DatabaseError& error) {
        return error.description();
    } catch (const EditedCopyError& error) {
        return error.description();
    }
    return "no error";
}

} // namespace storetest
