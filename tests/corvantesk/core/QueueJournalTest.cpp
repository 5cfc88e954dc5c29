#include <gtest/gtest.h>

#include <fstream>

#include "Corvantesk/core/EventQueue.h"
#include "Corvantesk/core/QueueDiskMirror.h"
#include "Corvantesk/core/QueueJournal.h"
#include "platform/core/AtomicFile.h"
#include "tests/corvantesk/core/SdkTestSupport.h"

// Which journal beside a queue file is replayed, and what a rewritten file's journal starts with.
using namespace corvantesk;
using sdktest::TestEvent;
using Queue = EventQueue<TestEvent>;

namespace {

bool offline(const std::vector<TestEvent>&, std::stop_token, std::chrono::steady_clock::time_point) {
    throw TransportError::networkError("The Internet connection appears to be offline.");
}

} // namespace

// A kill while a rewritten queue file is put in place can leave two journals that both follow the file on disk
// (the new file's bytes equal the old one's): the later generation holds the latest changes and is the one read.
TEST(QueueFiles, OfTwoJournalsThatFollowTheFileTheLaterOneIsRead) {
    sdktest::TestStorage test;
    namespace journal = corvantesk::queue_journal;
    const auto text = [](const TestEvent& event) { return nlohmann::json(event).dump(); };
    ASSERT_TRUE(platform::writeFileAtomically(test.storage.offlineFilePath("q"), "[]"));
    std::ofstream(test.storage.offlineJournalPath("q", 0))
        << journal::header("[]", 1) << journal::addRecord(text(sdktest::event(0))) << journal::dropRecord(0, 1);
    std::ofstream(test.storage.offlineJournalPath("q", 1))
        << journal::header("[]", 2) << journal::addRecord(text(sdktest::event(1)));
    EXPECT_EQ(test.storage.loadOfflineEvents<TestEvent>("q"), std::vector<TestEvent>{sdktest::event(1)});
    Queue queue("q", 100, 3600.0, 100, false, offline, test.storage);
    queue.enqueue(sdktest::event(2));
    queue.persist();
    EXPECT_EQ(test.storage.loadOfflineEvents<TestEvent>("q"),
              (std::vector<TestEvent>{sdktest::event(1), sdktest::event(2)}));
}

// A journal left beside the queue file that follows another state of it (an older file, or one of the same length
// with other bytes) is not replayed, whatever its generation: its records would drop and add the wrong events.
TEST(QueueFiles, AStaleJournalBesideTheQueueIsNotReplayed) {
    namespace journal = corvantesk::queue_journal;
    const auto text = [](const TestEvent& event) { return nlohmann::json(event).dump(); };
    const std::vector<TestEvent> events{sdktest::event(1), sdktest::event(2)};
    const std::string file = nlohmann::json(events).dump();
    std::string sameLength = file;
    sameLength[sameLength.find('1')] = '7';
    for (const std::string& followed : {std::string("[]"), sameLength, file + " "}) {
        sdktest::TestStorage test;
        ASSERT_TRUE(platform::writeFileAtomically(test.storage.offlineFilePath("q"), file));
        std::ofstream(test.storage.offlineJournalPath("q", 1))
            << journal::header(followed, 9) << journal::dropRecord(0, 2) << journal::addRecord(text(sdktest::event(3)));
        EXPECT_EQ(test.storage.loadOfflineEvents<TestEvent>("q"), events) << followed;
        Queue queue("q", 100, 3600.0, 100, false, offline, test.storage);
        EXPECT_EQ(queue.events(), events) << followed;
    }
}

// While a queue file is written anew on the disk thread, events leave and arrive: the journal that follows the new
// file starts with the records that bring it to the events on disk, drops at the positions they stand at as the
// records apply, then the newer events.
TEST(QueueFiles, ARewrittenFileIsBroughtUpToWhatChangedWhileItWasWritten) {
    const auto text = [](int n) { return std::make_shared<const std::string>(R"({"n":)" + std::to_string(n) + "}"); };
    const auto replayed = [](const nlohmann::json& file, const QueueDiskMirror& mirror) {
        nlohmann::json events = file;
        const auto skipped = queue_journal::replay(events, queue_journal::header("", 1) + mirror.changesSinceRewrite());
        return skipped == 0 ? events : nlohmann::json();
    };
    const auto held = [](const QueueDiskMirror& mirror) {
        nlohmann::json events = nlohmann::json::array();
        for (const auto& event : mirror.texts()) {
            events.push_back(nlohmann::json::parse(*event));
        }
        return events;
    };
    QueueDiskMirror mirror;
    for (int n = 1; n <= 6; ++n) {
        mirror.append(static_cast<std::uint64_t>(n), text(n));
    }
    mirror.noteRewrite();
    const nlohmann::json file = held(mirror);
    EXPECT_EQ(replayed(file, mirror), file) << "nothing changed, nothing to bring";
    for (const SeqRange gone : {SeqRange{1, 1}, SeqRange{3, 4}, SeqRange{6, 6}}) {
        EXPECT_TRUE(mirror.remove(gone).has_value());
    }
    for (int n = 7; n <= 9; ++n) {
        mirror.append(static_cast<std::uint64_t>(n), text(n));
    }
    EXPECT_EQ(mirror.remove(SeqRange{8, 8}), std::make_optional(std::make_pair(std::size_t{3}, std::size_t{1})));
    EXPECT_FALSE(mirror.remove(SeqRange{3, 4}).has_value()) << "already gone";
    EXPECT_EQ(held(mirror), nlohmann::json::parse(R"([{"n":2},{"n":5},{"n":7},{"n":9}])"));
    EXPECT_EQ(mirror.bytes(), 4 * text(0)->size());
    EXPECT_EQ(replayed(file, mirror), held(mirror));
    for (const SeqRange gone : {SeqRange{2, 2}, SeqRange{5, 9}}) {
        mirror.remove(gone);
    }
    EXPECT_EQ(replayed(file, mirror), nlohmann::json::array()) << "every event of the file gone";
}
