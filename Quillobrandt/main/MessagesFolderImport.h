#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <vector>

#include "Quillobrandt/store/Conversation.h"
#include "Quillobrandt/store/DatabaseManager.h"

namespace quillobrandt {

// A picked Messages folder: its database is loaded from a private copy, with the folder as the attachment base.
namespace messages_folder {

inline constexpr const char* databaseName = "chat.db";
// An iPhone's Messages folder (Library/SMS) holds the same kind of database under this name.
inline constexpr const char* iPhoneDatabaseName = "sms.db";

// The database a picked folder holds and where its attachments are looked for.
struct FolderDatabase {
    std::filesystem::path database;
    std::filesystem::path attachmentBase;
    bool isIPhone = false; // an iPhone's "sms.db", whose pictures lie in the folder's "Attachments"
};

// A Mac's "chat.db" in `folder`, else an iPhone's "sms.db"; nothing when it holds neither file.
std::optional<FolderDatabase> databaseOf(const std::filesystem::path& folder);

// Whether `folder` holds a "chat.db" or an iPhone's "sms.db" file.
bool containsDatabase(const std::filesystem::path& folder);

// The folder's "chat.db".
std::filesystem::path databaseIn(const std::filesystem::path& folder);

// Loads the folder's database on the loader thread from a private snapshot, taken as every copy of a user's
// database is (DatabaseSnapshot: one committed state beside a writer, with its log's rows; checked; in the caches
// folder when the temporary folder is too small), never by copying its files one after the other. The folder's
// attachments are looked for as databaseOf says, and the folder is only read. Stops as loadHistory does; throws
// what DatabaseManager::openDatabase throws, beingChanged when the database kept changing while it was copied.
std::vector<Conversation> load(const FolderDatabase& source, const DatabaseProgress& progress,
                               std::stop_token pipeline = {}, std::stop_token loader = {});
// The same for the database databaseOf(folder) finds (its "chat.db" when it holds none).
std::vector<Conversation> load(const std::filesystem::path& folder, const DatabaseProgress& progress,
                               std::stop_token pipeline = {}, std::stop_token loader = {});

} // namespace messages_folder
} // namespace quillobrandt
