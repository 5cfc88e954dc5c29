#include "Quillobrandt/main/MessagesFolderImport.h"

#include <system_error>
#include <utility>

#include "Quillobrandt/app/LoadedHistory.h"

namespace quillobrandt::messages_folder {
namespace fs = std::filesystem;

std::optional<FolderDatabase> databaseOf(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_regular_file(databaseIn(folder), ec)) {
        return FolderDatabase{databaseIn(folder), folder, false};
    }
    // An iPhone names its attachments "~/Library/SMS/Attachments/…"; beside its sms.db they lie in "Attachments".
    if (const fs::path database = folder / iPhoneDatabaseName; fs::is_regular_file(database, ec)) {
        return FolderDatabase{database, folder / "Attachments", true};
    }
    return std::nullopt;
}

bool containsDatabase(const fs::path& folder) {
    return databaseOf(folder).has_value();
}

fs::path databaseIn(const fs::path& folder) {
    return folder / databaseName;
}

std::vector<Conversation> load(const FolderDatabase& source, const DatabaseProgress& progress, std::stop_token pipeline,
                               std::stop_token loader) {
    return loadHistory(source.database, source.attachmentBase, progress, std::move(pipeline), std::move(loader), true);
}

std::vector<Conversation> load(const fs::path& folder, const DatabaseProgress& progress, std::stop_token pipeline,
                               std::stop_token loader) {
    return load(databaseOf(folder).value_or(FolderDatabase{databaseIn(folder), folder, false}), progress,
                std::move(pipeline), std::move(loader));
}

} // namespace quillobrandt::messages_folder
