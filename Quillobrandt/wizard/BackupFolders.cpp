#include "Quillobrandt/wizard/BackupFolders.h"

#include <algorithm>

#include "platform/core/AtomicFile.h"
#include "platform/core/Paths.h"
#include "platform/core/Plist.h"

namespace quillobrandt {
namespace {

std::optional<platform::Plist> readDictionary(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        return std::nullopt;
    }
    const auto bytes = platform::readFile(file);
    if (!bytes) {
        return std::nullopt;
    }
    auto plist = platform::Plist::parse(*bytes);
    if (!plist || !plist->root().isDict()) {
        return std::nullopt;
    }
    return plist;
}

// Adds the entries of `folder` to `activity`; returns the sub-folder changed last, if any.
std::optional<std::filesystem::path> addEntries(const std::filesystem::path& folder, BackupActivity& activity) {
    std::optional<std::filesystem::path> newestFolder;
    std::optional<std::filesystem::file_time_type> newestFolderTime;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        const auto modified = it->last_write_time(entryError);
        if (entryError) {
            continue; // removed meanwhile
        }
        ++activity.entries;
        activity.newest = std::max(activity.newest.value_or(modified), modified);
        if (it->is_directory(entryError)) {
            if (!newestFolderTime || modified > *newestFolderTime) {
                newestFolderTime = modified;
                newestFolder = it->path();
            }
        } else if (const auto size = it->file_size(entryError); !entryError) {
            activity.bytes += size;
        }
    }
    return newestFolder;
}

} // namespace

std::filesystem::path backupRootFolder() {
    return platform::appSupportDir() / "MobileSync" / "Backup";
}

std::filesystem::path macBackupRootFolder() {
    return platform::homeDir() / "Library" / "Application Support" / "MobileSync" / "Backup";
}

std::filesystem::path deviceBackupFolder(const std::string& udid) {
    return backupRootFolder() / udid;
}

BackupStatus readBackupStatus(const std::filesystem::path& folder) {
    BackupStatus status;
    std::error_code ec;
    const auto manifest = folder / "Manifest.plist";
    if (!std::filesystem::is_directory(folder, ec) || !std::filesystem::exists(manifest, ec)) {
        return status;
    }
    if (const auto statusPlist = readDictionary(folder / "Status.plist")) {
        if (statusPlist->root().get("SnapshotState").string() == std::optional<std::string>("finished")) {
            status.state = BackupStatus::State::finished;
            status.isFullBackup = statusPlist->root().get("IsFullBackup").boolean().value_or(false);
            return status;
        }
    }
    status.state = BackupStatus::State::inProgress;
    const auto modified = std::filesystem::last_write_time(manifest, ec);
    if (ec) {
        status.error = ec.message();
    } else {
        status.manifestModified = modified;
    }
    return status;
}

BackupActivity readBackupActivity(const std::filesystem::path& folder) {
    BackupActivity activity;
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(folder, ec);
    if (ec) {
        return activity;
    }
    activity.newest = modified;
    if (const auto newestFolder = addEntries(folder, activity)) {
        addEntries(*newestFolder, activity);
    }
    return activity;
}

ChosenBackup inspectChosenBackup(const std::filesystem::path& folder) {
    ChosenBackup chosen;
    std::error_code ec;
    const auto manifest = folder / "Manifest.plist";
    if (!std::filesystem::exists(manifest, ec)) {
        chosen.problem = ChosenBackup::Problem::noManifest;
        return chosen;
    }
    const auto plist = readDictionary(manifest);
    if (!plist) {
        chosen.problem = ChosenBackup::Problem::unreadableManifest;
        return chosen;
    }
    chosen.deviceName = plist->root().get("Device Name").string().value_or("iPhone");
    chosen.isEncrypted = plist->root().get("IsEncrypted").boolean().value_or(false);
    return chosen;
}

} // namespace quillobrandt
