// Storage's offline queue files: the queue file, its journals and its launch journal (QueueJournal.h).
#include "Corvantesk/core/Storage.h"

#include "Corvantesk/core/OwnFile.h"
#include "Corvantesk/core/QueueJournal.h"
#include "Corvantesk/core/SetAsideFiles.h"
#include "platform/core/AtomicFile.h"

namespace fs = std::filesystem;

namespace corvantesk {

fs::path Storage::offlineJournalPath(const std::string& queueName, int index) const {
    return ensureFolder() / ("corvantesk_offline_" + queueName + (index == 0 ? ".journal" : ".journal2"));
}

fs::path Storage::offlineLaunchJournalPath(const std::string& queueName) const {
    return ensureFolder() / ("corvantesk_offline_" + queueName + ".launch");
}

void Storage::removeOfflineJournals(const std::string& queueName) {
    std::error_code ec;
    for (int index = 0; index < kJournalFiles; ++index) {
        fs::remove(offlineJournalPath(queueName, index), ec);
    }
    fs::remove(offlineLaunchJournalPath(queueName), ec);
}

std::size_t Storage::appendLaunchedEvents(const std::string& queueName, nlohmann::json& events,
                                          std::size_t* skippedRecords, std::uint64_t launchJournalBytes) {
    if (launchJournalBytes == 0) {
        return 0;
    }
    const fs::path path = offlineLaunchJournalPath(queueName);
    OwnFile read = readOwnFile(path, kMaxQueueFileBytes);
    if (read.state == OwnFile::State::unusable) {
        setAside(path);
        return 0;
    }
    if (read.bytes.size() > launchJournalBytes) {
        read.bytes.resize(launchJournalBytes); // what this process's launch journal adds after is not read here
    }
    if (read.state != OwnFile::State::read || !queue_journal::isLaunchJournal(read.bytes)) {
        return 0;
    }
    nlohmann::json launched = nlohmann::json::array();
    const std::size_t skipped = queue_journal::replay(launched, read.bytes);
    if (skippedRecords != nullptr) {
        *skippedRecords += skipped;
    }
    std::size_t added = 0;
    for (std::size_t i = queue_journal::launchedAlreadyAtEnd(events, launched); i < launched.size(); ++i) {
        events.push_back(std::move(launched[i]));
        ++added;
    }
    return added;
}

bool Storage::saveOfflineJsonLocked(const nlohmann::json& events, const std::string& queueName) {
    std::string text;
    try {
        text = events.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return false; // out of memory: keep the previous file
    }
    if (!platform::writeFileAtomically(offlineFilePath(queueName), text, 0600)) {
        return false;
    }
    removeOfflineJournals(queueName); // they followed the previous file and would be ignored anyway
    return true;
}

nlohmann::json Storage::loadOfflineJsonLocked(const std::string& queueName, std::size_t* skippedRecords,
                                              OfflineFileState* state, std::uint64_t launchJournalBytes) {
    const fs::path file = offlineFilePath(queueName);
    nlohmann::json events = nlohmann::json::array();
    // The text a journal must name to apply: none when the queue file was set aside.
    std::optional<std::string> snapshot;
    OwnFile read = readOwnFile(file, kMaxQueueFileBytes);
    if (read.state == OwnFile::State::read) {
        auto json = nlohmann::json::parse(read.bytes, nullptr, false);
        if (json.is_array()) {
            events = std::move(json);
            snapshot = std::move(read.bytes);
        } else {
            setAside(file);
        }
    } else if (read.state == OwnFile::State::unusable) {
        setAside(file);
    } else {
        snapshot = std::string();
    }
    OfflineFileState found;
    found.intact = snapshot.has_value();
    const std::string snapshotHash = snapshot ? queue_journal::hashText(*snapshot) : std::string();
    // Of the journals that follow the queue file, the latest generation.
    std::string chosen;
    for (int index = 0; index < kJournalFiles; ++index) {
        const fs::path journal = offlineJournalPath(queueName, index);
        read = readOwnFile(journal, kMaxQueueFileBytes);
        if (read.state == OwnFile::State::unusable ||
            (read.state == OwnFile::State::read && !queue_journal::looksLikeJournal(read.bytes))) {
            setAside(journal);
            continue;
        }
        const auto header = read.state == OwnFile::State::read ? queue_journal::readHeader(read.bytes) : std::nullopt;
        if (!header) {
            continue;
        }
        found.lastGeneration = std::max(found.lastGeneration, header->generation);
        if (snapshot && queue_journal::follows(*header, *snapshot, snapshotHash) &&
            (found.journal < 0 || header->generation > found.journalGeneration)) {
            found.journal = index;
            found.journalGeneration = header->generation;
            found.journalBytes = read.bytes.size();
            chosen = std::move(read.bytes);
        }
    }
    if (found.journal >= 0) {
        const std::size_t skipped = queue_journal::replay(events, chosen);
        found.intact = found.intact && skipped == 0;
        if (skippedRecords != nullptr) {
            *skippedRecords += skipped;
        }
    }
    found.unsavedCount = appendLaunchedEvents(queueName, events, skippedRecords, launchJournalBytes);
    if (state != nullptr) {
        found.snapshotBytes = snapshot ? snapshot->size() : 0;
        found.snapshotHash = snapshot ? snapshotHash : queue_journal::hashText("");
        *state = std::move(found);
    }
    return events;
}

bool Storage::saveOfflineJson(const nlohmann::json& events, const std::string& queueName) {
    std::lock_guard lock(mutex_);
    return saveOfflineJsonLocked(events, queueName);
}

nlohmann::json Storage::loadOfflineJson(const std::string& queueName, std::size_t* skippedRecords,
                                        OfflineFileState* state, std::uint64_t launchJournalBytes) {
    std::lock_guard lock(mutex_);
    return loadOfflineJsonLocked(queueName, skippedRecords, state, launchJournalBytes);
}

void Storage::updateOfflineJson(const std::string& queueName,
                                const std::function<void(nlohmann::json& events)>& change) {
    std::lock_guard lock(mutex_);
    nlohmann::json events = loadOfflineJsonLocked(queueName, nullptr, nullptr);
    change(events);
    saveOfflineJsonLocked(events, queueName);
}

void Storage::clearOfflineEvents(const std::string& queueName) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    fs::remove(offlineFilePath(queueName), ec);
    removeOfflineJournals(queueName);
}

} // namespace corvantesk
