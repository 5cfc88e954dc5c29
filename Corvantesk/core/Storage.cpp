#include "Corvantesk/core/Storage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Corvantesk/core/OwnFile.h"
#include "Corvantesk/core/SetAsideFiles.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Console.h"
#include "platform/core/FileDescriptor.h"
#include "platform/core/Paths.h"
#include "platform/core/Uuid.h"

namespace fs = std::filesystem;

namespace corvantesk {
namespace {

constexpr const char* kCrashMarkerName = "corvantesk_crash_marker.json";
constexpr std::size_t kMaxCrashMarkerBytes = 64 * 1024;

// A value to store, or nullopt to remove the key.
template <class T> std::optional<nlohmann::json> valueOrRemoval(const std::optional<T>& value) {
    return value ? std::optional<nlohmann::json>(*value) : std::nullopt;
}

} // namespace

Storage& Storage::shared() {
    static Storage* instance = new Storage(); // never destroyed: SDK threads may still use it during exit
    return *instance;
}

Storage::Storage() : defaults_(&platform::UserDefaults::standard()) {
    // Never destroyed, so what its writer has not written yet goes to disk as the process exits normally.
    std::atexit([] { shared().waitForWrites(std::chrono::seconds(2)); });
}

Storage::Storage(platform::UserDefaults& defaults, fs::path directory)
    : defaults_(&defaults), directory_(std::move(directory)) {}

const std::string& Storage::currentLaunchId() {
    static const std::string id = platform::makeUuidString();
    return id;
}

std::optional<std::string> Storage::deviceId() const {
    std::lock_guard lock(deviceIdMutex_);
    return defaults_->string(storage_keys::deviceId);
}

std::string Storage::getOrCreateDeviceId() {
    std::lock_guard lock(deviceIdMutex_);
    if (auto stored = defaults_->string(storage_keys::deviceId)) {
        return *stored;
    }
    std::string id = platform::makeUuidString();
    store({{storage_keys::deviceId, id}});
    return id;
}

void Storage::store(const platform::UserDefaults::Changes& changes) {
    defaults_->updateInMemory(changes);
    if (writeQueued_.exchange(true)) {
        return; // the write already waiting takes this change too
    }
    const bool posted = writer_.post([this](std::stop_token) {
        writeQueued_.store(false);
        defaults_->writePending();
    });
    if (!posted) {
        writeQueued_.store(false);
        defaults_->writePending();
    }
}

bool Storage::waitForWrites(std::chrono::milliseconds timeout) {
    return writer_.waitForIdle(timeout);
}

void Storage::saveLaunchId() {
    store({{storage_keys::launchId, currentLaunchId()}});
}

void Storage::storeSession(const std::string& id, platform::AbsoluteTime start, platform::AbsoluteTime lastActivity,
                           bool withLaunchId) {
    platform::UserDefaults::Changes changes{{storage_keys::sessionId, id},
                                            {storage_keys::sessionStart, start.unixSeconds()},
                                            {storage_keys::lastActivity, lastActivity.unixSeconds()}};
    if (withLaunchId) {
        changes.emplace_back(storage_keys::launchId, currentLaunchId());
    }
    store(changes);
}

std::optional<std::string> Storage::storedLaunchId() const {
    return defaults_->string(storage_keys::launchId);
}

bool Storage::isNewLaunch() const {
    return storedLaunchId() != currentLaunchId();
}

std::optional<std::string> Storage::sessionId() const {
    return defaults_->string(storage_keys::sessionId);
}

void Storage::setSessionId(const std::optional<std::string>& id) {
    store({{storage_keys::sessionId, valueOrRemoval(id)}});
}

std::optional<platform::AbsoluteTime> Storage::dateValue(const char* key) const {
    const auto seconds = defaults_->number(key);
    if (!seconds || !(*seconds > 0.0)) {
        return std::nullopt;
    }
    return platform::AbsoluteTime::fromUnixSeconds(*seconds);
}

void Storage::setDateValue(const char* key, const std::optional<platform::AbsoluteTime>& date) {
    store({{key, date ? std::optional<nlohmann::json>(date->unixSeconds()) : std::nullopt}});
}

std::optional<platform::AbsoluteTime> Storage::sessionStart() const {
    return dateValue(storage_keys::sessionStart);
}
void Storage::setSessionStart(const std::optional<platform::AbsoluteTime>& date) {
    setDateValue(storage_keys::sessionStart, date);
}
std::optional<platform::AbsoluteTime> Storage::lastActivity() const {
    return dateValue(storage_keys::lastActivity);
}
void Storage::setLastActivity(const std::optional<platform::AbsoluteTime>& date) {
    setDateValue(storage_keys::lastActivity, date);
}

std::optional<bool> Storage::consent() const {
    if (!defaults_->boolean(storage_keys::consentChoiceMade).value_or(false)) {
        return std::nullopt;
    }
    return defaults_->boolean(storage_keys::consentState).value_or(false);
}

void Storage::setConsent(bool granted) {
    store({{storage_keys::consentChoiceMade, true}, {storage_keys::consentState, granted}});
}

void Storage::clearConsent() {
    store({{storage_keys::consentState, std::nullopt}, {storage_keys::consentChoiceMade, std::nullopt}});
}

std::optional<std::string> Storage::userId() const {
    return defaults_->string(storage_keys::userId);
}

void Storage::setUserId(const std::optional<std::string>& id) {
    store({{storage_keys::userId, valueOrRemoval(id)}});
}

fs::path Storage::folder() const {
    const fs::path wanted = directory_ ? *directory_ : platform::cachesDir() / "Corvantesk";
    std::lock_guard lock(folderMutex_);
    if (wanted == checkedFolder_) {
        return usedFolder_;
    }
    checkedFolder_ = wanted;
    usedFolder_ = wanted;
    if (wanted.empty() || (platform::createPrivateDirectory(wanted) && ::access(wanted.c_str(), W_OK | X_OK) == 0)) {
        return usedFolder_;
    }
    // A folder left by a run as another user, or one that cannot be made: every offline event would be lost. The
    // private temporary folder is this user's, and the same at every launch.
    const fs::path privateFolder = platform::privateTempDir();
    if (privateFolder.empty()) {
        return usedFolder_;
    }
    usedFolder_ = privateFolder / "Corvantesk";
    platform::consoleLine("[Corvantesk] Warning: cannot write to " + wanted.string() + "; keeping the SDK's files in " +
                          usedFolder_.string() + " instead");
    return usedFolder_;
}

fs::path Storage::ensureFolder() const {
    const fs::path path = folder();
    platform::createPrivateDirectory(path); // a failure shows up later as a failed write, which is ignored
    {
        // Writes cut short by a killed process leave temporary files beside the queue files, and files set aside
        // are kept only for a while: clear them the first time the folder is used.
        std::lock_guard lock(sweepMutex_);
        if (sweptFolder_ != path && !path.empty()) {
            sweptFolder_ = path;
            platform::removeStaleTemporaries(path, "corvantesk_");
            sweepSetAsideFiles(path);
        }
    }
    return path;
}

fs::path Storage::directory() const {
    return ensureFolder();
}

fs::path Storage::offlineFilePath(const std::string& queueName) const {
    return ensureFolder() / ("corvantesk_offline_" + queueName + ".json");
}

fs::path Storage::crashMarkerPath() const {
    return ensureFolder() / kCrashMarkerName;
}

CrashMarkerWriter Storage::makeCrashMarkerWriter() const {
    return CrashMarkerWriter(crashMarkerPath());
}

std::optional<CrashMarker> Storage::readCrashMarker() {
    std::lock_guard lock(mutex_);
    const fs::path file = folder() / kCrashMarkerName;
    const OwnFile read = readOwnFile(file, kMaxCrashMarkerBytes);
    if (read.state == OwnFile::State::missing) {
        return std::nullopt;
    }
    auto marker = read.state == OwnFile::State::read ? decodeCrashMarker(read.bytes) : std::nullopt;
    if (!marker) {
        setAside(file);
        return std::nullopt;
    }
    return marker;
}

void Storage::removeCrashMarker() {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    fs::remove(folder() / kCrashMarkerName, ec);
}

std::optional<CrashMarker> Storage::consumeCrashMarker() {
    auto marker = readCrashMarker();
    if (marker) {
        removeCrashMarker();
    }
    return marker;
}

bool Storage::hasCrashMarker() const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(folder() / kCrashMarkerName, ec));
}

void Storage::clearAll() {
    platform::UserDefaults::Changes forgotten;
    for (const char* key : {storage_keys::sessionId, storage_keys::sessionStart, storage_keys::lastActivity,
                            storage_keys::consentState, storage_keys::consentChoiceMade, storage_keys::userId}) {
        forgotten.emplace_back(key, std::nullopt);
    }
    store(forgotten);
    std::lock_guard lock(mutex_);
    std::error_code ec;
    fs::remove_all(folder(), ec);
}

} // namespace corvantesk
