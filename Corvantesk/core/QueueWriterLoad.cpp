// Reading the queue's files into its state: once, as the writer starts (or before, when a caller needs the events),
// and the launch journal that keeps the events tracked meanwhile.
#include "Corvantesk/core/QueueWriter.h"

#include "Corvantesk/core/DebugConsole.h"
#include "Corvantesk/core/QueueJournal.h"

namespace corvantesk {
namespace {

std::string fileForm(const nlohmann::json& element) {
    return element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

void QueueWriter::ensureLoaded() {
    if (loaded_.load()) {
        return;
    }
    // Freed once the disk lock is let go: freeing a large queue's elements takes a while.
    nlohmann::json read;
    std::vector<QueueEntry> dropped;
    std::lock_guard persisting(persistMutex_);
    loadLocked(read, dropped);
}

void QueueWriter::loadLocked(nlohmann::json& read, std::vector<QueueEntry>& droppedEntries) {
    if (loaded_.load()) {
        return;
    }
    std::size_t skippedRecords = 0;
    std::uint64_t launchBytes = 0;
    {
        std::lock_guard launching(launchMutex_);
        launchBytes = launch_.knownBytes();
    }
    std::size_t unsaved = 0; // the last events, from a launch journal left before: not in the queue's files
    read = files_->load(skippedRecords, launchBytes, unsaved);
    const nlohmann::json& array = read;
    std::size_t skipped = 0;
    std::vector<QueueEntry> loaded;
    loaded.reserve(array.size());
    std::size_t loadedBytes = 0;
    std::size_t unsavedLoaded = 0;
    for (std::size_t i = 0; i < array.size(); ++i) {
        try {
            std::string text = fileForm(array[i]);
            // Only what reads as an event, and fits a request, is kept.
            if (text.size() > QueueLimits::maxEventBytes || !codec_.readsAsEvent(array[i])) {
                ++skipped;
                continue;
            }
            loadedBytes += text.size();
            loaded.push_back(QueueEntry{nullptr, std::make_shared<const std::string>(std::move(text)), 0});
            unsavedLoaded += i + unsaved >= array.size() ? 1 : 0;
        } catch (const std::exception&) {
            ++skipped;
        }
    }
    if (skipped > 0) {
        files_->requireRewrite(); // the positions in the journal would no longer match
    }
    std::size_t count = 0;
    std::size_t dropped = 0;
    {
        // The events tracked meanwhile are numbered anew: the launch journal's writer must not be at work.
        std::lock_guard launching(launchMutex_);
        std::lock_guard lock(state_.mutex);
        // Events tracked before the files were read go after theirs, numbered anew: none of them has reached the
        // writer or the sender yet.
        std::vector<QueueEntry> tracked;
        tracked.reserve(state_.events.size());
        for (auto& entry : state_.events) {
            tracked.push_back(std::move(entry));
        }
        state_.events.clear();
        std::uint64_t seq = 1;
        for (auto& entry : loaded) {
            entry.seq = seq++;
            state_.events.push_back(std::move(entry));
        }
        state_.totalBytes += loadedBytes;
        if (files_->mustRewrite()) {
            ++state_.version; // the first write puts the whole queue in its file, adopted events included
        } else {
            const std::size_t saved = state_.events.size() - unsavedLoaded;
            for (std::size_t i = 0; i < saved; ++i) {
                onDisk_.append(state_.events[i].seq, state_.events[i].text);
            }
            state_.journaledSeq = saved;
            if (unsavedLoaded > 0) {
                ++state_.version; // the first write adds them to the queue's journal
            }
        }
        for (auto& entry : tracked) {
            entry.seq = seq++;
            state_.events.push_back(std::move(entry));
        }
        state_.nextSeq = seq;
        // The count cap, as if those events had been tracked after the load.
        if (!tracked.empty() && state_.pending() > state_.maxSize) {
            dropped = state_.pending() - state_.maxSize;
            state_.erase(state_.inFlight, state_.inFlight + dropped, &droppedEntries);
        }
        count = state_.events.size();
        loaded_.store(true);
    }
    skipped += skippedRecords;
    if (!loaded.empty()) {
        debugLine(debug_, "Loaded " + std::to_string(loaded.size()) + " persisted " + name_ + " events");
    }
    debugLine(debug_ && skipped > 0,
              "Skipped " + std::to_string(skipped) + " unreadable persisted " + name_ + " events");
    debugLine(debug_ && dropped > 0, "Queue " + name_ + " at max size, dropped " + std::to_string(dropped) +
                                         " oldest events (queue size: " + std::to_string(count) + ")");
}

} // namespace corvantesk

namespace corvantesk {

std::optional<bool> QueueWriter::persistWhileLoading(bool sync) {
    std::lock_guard launching(launchMutex_);
    if (loaded_.load()) {
        return std::nullopt;
    }
    std::vector<QueueEntry> added;
    std::string records;
    const std::size_t earlier = launch_.earlierEvents(); // reads what an earlier process left, once
    {
        std::lock_guard lock(state_.mutex);
        if (state_.retired) {
            return true;
        }
        launchVersion_ = state_.version;
        // Events already in the launch journal and gone since (the count cap dropped them).
        std::size_t position = earlier;
        std::size_t gone = 0;
        std::deque<std::uint64_t> kept;
        const auto dropGone = [&] {
            if (gone > 0) {
                records += queue_journal::dropRecord(position, gone);
                gone = 0;
            }
        };
        for (const std::uint64_t seq : launchedSeqs_) {
            if (state_.indexOf(seq) == state_.events.size()) {
                ++gone;
            } else {
                dropGone();
                ++position;
                kept.push_back(seq);
            }
        }
        dropGone();
        launchedSeqs_.swap(kept);
        for (const auto& entry : state_.events) {
            if (entry.seq > launchedSeq_) {
                added.push_back(entry);
            }
        }
        launchedSeq_ = state_.nextSeq - 1;
    }
    if (added.empty() && records.empty()) {
        return true;
    }
    std::vector<std::shared_ptr<const std::string>> encoded(added.size());
    std::vector<bool> rejected(added.size(), false);
    std::vector<bool> readsBack(added.size(), true);
    for (std::size_t i = 0; i < added.size(); ++i) {
        encode(added[i], encoded[i], rejected[i], readsBack[i]);
    }
    {
        // The file forms stay with the events: the write after the load takes them from there.
        std::lock_guard lock(state_.mutex);
        for (std::size_t i = 0; i < added.size(); ++i) {
            const std::size_t at = state_.indexOf(added[i].seq);
            if (rejected[i] || at == state_.events.size() || state_.events[at].text) {
                continue;
            }
            state_.events[at].text = encoded[i];
            state_.totalBytes += encoded[i]->size();
            if (readsBack[i]) {
                state_.events[at].event.reset();
            }
        }
    }
    for (std::size_t i = 0; i < added.size(); ++i) {
        if (!rejected[i]) {
            // One dropped meanwhile is dropped from the journal by the next call.
            records += queue_journal::addRecord(*encoded[i]);
            launchedSeqs_.push_back(added[i].seq);
        }
    }
    return launch_.append(records, sync);
}

void QueueWriter::removeLaunchJournal() {
    std::lock_guard launching(launchMutex_);
    if (loaded_.load() && launch_.mayExist()) {
        launch_.remove();
    }
}

} // namespace corvantesk
