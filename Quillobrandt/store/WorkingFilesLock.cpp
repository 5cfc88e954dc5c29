#include "Quillobrandt/store/WorkingFilesLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <string>

#include "Quillobrandt/store/DatabaseLocation.h"
#include "Quillobrandt/store/DatabaseSnapshot.h"
#include "Quillobrandt/store/PartialFileNotes.h"
#include "Quillobrandt/store/StoreLog.h"
#include "platform/core/Paths.h"

namespace fs = std::filesystem;

namespace quillobrandt {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.rfind(prefix, 0) == 0;
}

// "DecryptedManifest-<UUID>.db" (an encrypted backup's index) or "ManifestSnapshot-<UUID>.db" (a plain one's, copied
// with its write-ahead log), with any SQLite companion suffix.
bool isDecryptedIndexCopy(const std::string& name) {
    for (const std::string prefix : {"DecryptedManifest-", "ManifestSnapshot-"}) {
        if (!startsWith(name, prefix) || name.size() < prefix.size() + 36 + 3) {
            continue;
        }
        const std::string rest = name.substr(prefix.size() + 36);
        return isUuidText(name.substr(prefix.size(), 36)) &&
               (rest == ".db" || rest == ".db-wal" || rest == ".db-shm" || rest == ".db-journal");
    }
    return false;
}

// "Quillobrandt_<UUID>", the name of an extraction folder.
bool isExtractionFolderName(const std::string& name) {
    const std::string prefix = "Quillobrandt_";
    return startsWith(name, prefix) && isUuidText(name.substr(prefix.size()));
}

void removeEntry(const fs::directory_entry& entry) {
    std::error_code error;
    fs::remove_all(entry.path(), error); // a symlink is removed itself, never followed
    if (error) {
        storeLogError("⚠️ Could not remove leftover " + entry.path().string() + ": " + error.message());
    } else {
        storeLogInfo("🧹 Removed leftover " + entry.path().string());
    }
}

template <typename Predicate> void sweepFolder(const fs::path& folder, Predicate isLeftover) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (isLeftover(it->path().filename().string())) {
            removeEntry(*it);
        }
    }
}

// Opens the lock file in `folder` and runs `sweep` when no other copy of the program holds it; holds it shared from
// then on, so later copies see this one running. An empty descriptor when the file cannot be opened (nothing swept).
template <typename Sweep> platform::FileDescriptor lockAndSweep(const fs::path& folder, const char* name, Sweep sweep) {
    if (folder.empty()) {
        return {};
    }
    const fs::path lockFile = folder / name;
    platform::FileDescriptor fd(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        return fd;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        sweep(); // no other copy uses this folder: everything of the kind left here is a killed run's
    }
    ::flock(fd.get(), LOCK_SH);
    return fd;
}

} // namespace

WorkingFilesLock WorkingFilesLock::acquireAndSweep() {
    auto temporary = lockAndSweep(platform::privateTempDir(), "running.lock", [] {
        sweepFolder(platform::privateTempDir(),
                    [](const std::string& name) { return startsWith(name, DatabaseSnapshot::folderPrefix); });
    });
    const fs::path caches = platform::cachesDir();
    {
        std::error_code ignored;
        fs::create_directories(caches, ignored);
    }
    auto cachesLock = lockAndSweep(caches, "Quillobrandt-running.lock", [&caches] {
        sweepFolder(caches, [](const std::string& name) {
            return isDecryptedIndexCopy(name) || startsWith(name, DatabaseSnapshot::cachesFolderPrefix);
        });
        // A decrypted copy of a phone's messages nobody chose to keep (the run that made it ended before it could
        // remove it). A saved one has no marker and is never touched.
        sweepFolder(caches, [&caches](const std::string& name) {
            std::error_code error;
            return isExtractionFolderName(name) &&
                   fs::exists(fs::symlink_status(caches / name / unsavedExtractionMarker, error));
        });
        // An edited copy a killed run was writing beside the user's chosen destination (noted in the caches folder).
        removeNotedPartialFiles();
    });
    return WorkingFilesLock(std::move(temporary), std::move(cachesLock));
}

} // namespace quillobrandt
