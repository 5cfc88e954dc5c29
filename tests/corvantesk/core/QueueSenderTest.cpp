#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "Corvantesk/core/EventQueue.h"
#include "Corvantesk/core/TransportError.h"
#include "tests/corvantesk/core/QueueTestSupport.h"
#include "tests/corvantesk/core/SdkTestSupport.h"
#include "tests/support/LoopbackHttpServer.h"

// How the queue's sender answers what the service says: back-off, Retry-After, refused batches.

using namespace corvantesk;
using namespace std::chrono_literals;
using sdktest::events;
using sdktest::eventually;
using sdktest::postingTo;
using sdktest::TestEvent;
using Queue = EventQueue<TestEvent>;

// Against a service that is down, requests come at most once per timer tick, however fast events arrive.
TEST(QueueSender, NoRequestStormWhileTheServiceIsDown) {
    sdktest::withoutProxies();
    sdktest::TestStorage test;
    qbtest::LoopbackHttpServer server;
    server.setDefaultReply({503, {}, R"({"error":"down"})"});
    auto send = postingTo(server);
    Queue queue("analytics", 2, 0.001, 500, false, send, test.storage); // raised to the 1 s minimum
    queue.startAutoFlush();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        queue.enqueue(sdktest::event(i));
        std::this_thread::sleep_for(10ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto ticks = static_cast<std::size_t>(seconds / 1.0);
    EXPECT_LE(server.requestCount(), ticks + 2) << "over " << seconds << " s";
    EXPECT_GE(server.requestCount(), 1u);

    // Back up: everything goes out, in order, and nothing is lost.
    server.setDefaultReply({200, {}, "{}"});
    // Generous: under a sanitizer on a busy machine the next ticks can come late.
    ASSERT_TRUE(eventually([&] { return queue.count() == 0; }, 10000ms));
    // A failed batch keeps its place, so every failed request began with event 0; the last request that does is
    // the first delivered one. From there the requests hold every event once, in order, two at a time.
    std::vector<int> delivered;
    const auto requests = server.requests();
    std::size_t firstDelivered = requests.size();
    for (std::size_t i = requests.size(); i-- > 0;) {
        if (requests[i].json().front().at("sequence") == 0) {
            firstDelivered = i;
            break;
        }
    }
    ASSERT_LT(firstDelivered, requests.size());
    for (std::size_t i = firstDelivered; i < requests.size(); ++i) {
        const auto body = requests[i].json();
        EXPECT_LE(body.size(), 2u) << "no request holds more than a batch";
        for (const auto& event : body) {
            delivered.push_back(event.at("sequence").get<int>());
        }
    }
    ASSERT_EQ(delivered.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(delivered[static_cast<std::size_t>(i)], i);
    }
}

TEST(QueueSender, NothingIsSentBeforeRetryAfter) {
    sdktest::TestStorage test;
    std::atomic<int> sends{0};
    Queue queue(
        "q", 1, 0.1, 100, false,
        [&](const std::vector<TestEvent>&, std::stop_token, std::chrono::steady_clock::time_point) -> bool {
            if (sends.fetch_add(1) == 0) {
                throw TransportError::rateLimited(1.0);
            }
            return true;
        },
        test.storage);
    queue.startAutoFlush();
    queue.enqueue(sdktest::event(0));
    ASSERT_TRUE(eventually([&] { return sends.load() == 1; }));
    const auto limitedAt = std::chrono::steady_clock::now();
    for (int i = 1; std::chrono::steady_clock::now() - limitedAt < 600ms; ++i) {
        queue.enqueue(sdktest::event(i));
        queue.flush(); // an explicit flush waits too
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(sends.load(), 1) << "ticks, size triggers and flushes all wait";
    ASSERT_TRUE(eventually([&] { return queue.count() == 0; }, 4000ms));
    EXPECT_GE(sends.load(), 2);
}

// A server's Retry-After is honoured up to one hour, never longer: a 24-hour pause ends after an hour.
TEST(QueueSender, RetryAfterIsCappedAtOneHour) {
    sdktest::TestStorage test;
    std::atomic<int> sends{0};
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(100));
    Queue queue(
        "q", 100, 30.0, 100, false,
        [&](const std::vector<TestEvent>&, std::stop_token, std::chrono::steady_clock::time_point) -> bool {
            if (sends.fetch_add(1) == 0) {
                throw TransportError::rateLimited(24.0 * 3600.0);
            }
            return true;
        },
        test.storage, [&now] { return now; });
    queue.enqueue(sdktest::event(0));
    queue.flush();
    ASSERT_EQ(sends.load(), 1);
    now += 59min;
    queue.flush();
    EXPECT_EQ(sends.load(), 1) << "still within the pause";
    now += 1min + 1s;
    queue.flush();
    EXPECT_EQ(sends.load(), 2) << "an hour is the longest pause";
    EXPECT_EQ(queue.count(), 0u);
}

// An event the service refuses for good (413 for a body over its limit) goes once and is dropped with a line;
// the events behind it go out in the same flush. Server errors, 408, 429 and the answers about the key or the
// address (401, 403, 404) keep the event for a retry; only answers about the body itself (400, 409, 413, 422)
// refuse it.
TEST(QueueSender, AnEventRefusedForGoodIsDroppedAndTheRestGoOut) {
    sdktest::withoutProxies();
    sdktest::TestStorage test;
    qbtest::LoopbackHttpServer server;
    server.refuseBodiesOver(200 * 1024);
    auto send = postingTo(server);
    Queue queue("q", 1, 30.0, 100, true, send, test.storage);
    queue.enqueue(TestEvent{std::string(300 * 1024, 'x'), -1});
    queue.enqueue(events(0, 45));
    ::testing::internal::CaptureStdout();
    queue.flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Corvantesk] Dropped 1 q events the service refused: HTTP error 413: Request body too large\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(queue.count(), 0u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 46u) << "the refused event went once";
    EXPECT_GT(requests[0].body.size(), 200u * 1024);
    for (int i = 0; i < 45; ++i) {
        EXPECT_EQ(requests[static_cast<std::size_t>(i) + 1].json().at(0).at("sequence"), i);
    }

    for (const int status : {500, 503, 408, 429, 401, 403, 404, 405, 410, 415}) {
        server.pushReply({status, {}, "{}"});
        queue.enqueue(sdktest::event(status));
        queue.flush();
        EXPECT_EQ(queue.events(), std::vector<TestEvent>{sdktest::event(status)}) << status << " is retried";
        queue.clear();
    }
    for (const int status : {400, 409, 413, 422}) {
        server.pushReply({status, {}, "{}"});
        queue.enqueue(sdktest::event(status));
        queue.flush();
        EXPECT_EQ(queue.count(), 0u) << status << " is refused for good";
    }
}

// A refused batch costs only the event the service cannot take: with a service that takes bodies up to 200 KB,
// one event of 320 KB (under the queue's own cap) among 50 leaves the other 49 delivered, in order, each once.
TEST(QueueSender, ARefusedBatchIsSentAgainInHalvesUntilOnlyTheRefusedEventIsLeft) {
    sdktest::withoutProxies();
    sdktest::TestStorage test;
    qbtest::LoopbackHttpServer server;
    server.refuseBodiesOver(200 * 1024);
    auto send = postingTo(server);
    Queue queue("q", 20, 30.0, 500, true, send, test.storage);
    for (int i = 0; i < 50; ++i) {
        queue.enqueue(i == 7 ? TestEvent{std::string(320 * 1024, 'x'), i} : sdktest::event(i));
    }
    ::testing::internal::CaptureStdout();
    queue.flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(queue.count(), 0u);
    EXPECT_NE(out.find("[Corvantesk] Sending a refused batch of 20 q events again in halves: HTTP error 413: "
                       "Request body too large\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[Corvantesk] Dropped 1 q events the service refused: HTTP error 413: Request body too large\n"),
              std::string::npos)
        << out;
    std::vector<int> delivered;
    std::size_t refused = 0;
    std::size_t afterLastRefused = 0;
    const auto requests = server.requests();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& request = requests[i];
        if (request.body.size() > 200 * 1024) {
            ++refused;
            afterLastRefused = i + 1;
            continue;
        }
        for (const auto& event : request.json()) {
            delivered.push_back(event.at("sequence").get<int>());
        }
    }
    std::vector<int> expected;
    for (int i = 0; i < 50; ++i) {
        if (i != 7) {
            expected.push_back(i);
        }
    }
    EXPECT_EQ(delivered, expected);
    EXPECT_LE(refused, 6u) << "halving finds the one event in a few requests";
    // Once the refused event is out, batches are whole again.
    ASSERT_LT(afterLastRefused, requests.size());
    EXPECT_EQ(requests[afterLastRefused].json().size(), 20u);
}

// A failure that says nothing about the body (the service down, the key refused, a wrong address) keeps the
// events and holds the sender back: one interval after the first failure, doubling with each further one up to
// five minutes, back to nothing once the service takes a batch. A caller's flush() is not held back.
TEST(QueueSender, FailedSendsBackOffDoublingUpToFiveMinutesAndSuccessEndsIt) {
    sdktest::TestStorage test;
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(100));
    std::vector<int> answers = {503, 401, 403, 404, 500, 0, 502, 401, 401, 401, 401, 401, 200, 401};
    std::size_t next = 0;
    Queue queue(
        "q", 100, 10.0, 100, false,
        [&](const std::vector<TestEvent>&, std::stop_token, std::chrono::steady_clock::time_point) -> bool {
            const int status = answers.at(next++);
            if (status == 0) {
                throw TransportError::networkError("Connection refused");
            }
            if (status != 200) {
                throw TransportError::httpError(status, std::nullopt);
            }
            return true;
        },
        test.storage, [&now] { return now; });
    queue.enqueue(events(0, 3));
    const std::vector<int> holds = {10, 20, 40, 80, 160, 300, 300, 300, 300, 300, 300, 300};
    for (const int hold : holds) {
        queue.flush();
        EXPECT_EQ(queue.events(), events(0, 3)) << "kept after failure " << next;
        EXPECT_EQ(queue.nextSendTime(), now + std::chrono::seconds(hold)) << "after failure " << next;
        now += 1s;
    }
    queue.flush(); // 200
    EXPECT_EQ(queue.count(), 0u);
    EXPECT_LE(queue.nextSendTime(), now);
    queue.enqueue(sdktest::event(3));
    queue.flush(); // 401 again: the hold starts over
    EXPECT_EQ(queue.nextSendTime(), now + 10s);
    EXPECT_EQ(next, answers.size());
}

// A 429 is a failure like any other, and its Retry-After only ever lengthens the hold, for every send, a
// caller's flush() too: zero or a fraction of a second means one back-off, 120 s within the back-off means the
// back-off, 120 s beyond it means 120 s.
TEST(QueueSender, RetryAfterNeverShortensTheBackOff) {
    sdktest::TestStorage test;
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(100));
    const std::vector<std::pair<double, int>> answers = {{0, 10}, {0.05, 20}, {120, 120},
                                                         {1, 80}, {120, 160}, {0, 300}};
    std::size_t sends = 0;
    Queue queue(
        "q", 100, 10.0, 100, false,
        [&](const std::vector<TestEvent>&, std::stop_token, std::chrono::steady_clock::time_point) -> bool {
            throw TransportError::rateLimited(answers.at(sends++).first);
        },
        test.storage, [&now] { return now; });
    queue.enqueue(events(0, 3));
    for (const auto& [retryAfter, hold] : answers) {
        queue.flush();
        const std::string row = "Retry-After " + std::to_string(retryAfter);
        ASSERT_EQ(queue.nextSendTime(), now + std::chrono::seconds(hold)) << row;
        now += std::chrono::seconds(hold) - 1ms;
        queue.flush();
        EXPECT_EQ(queue.count(), 3u) << row;
        now += 1ms;
    }
    EXPECT_EQ(sends, answers.size()) << "no flush went within a hold";
}

// A service that refuses every body (a new validator, a cap on bodies) is backed off from: once an event has been
// refused alone, each further refusal holds the sender back as a failure does, doubling. The halving goes on and
// only an event refused alone is dropped; a delivered batch ends the hold.
TEST(QueueSender, ARefusingServiceIsBackedOffFromAndOnlyEventsRefusedAloneAreDropped) {
    sdktest::TestStorage test;
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(100));
    bool refusing = true;
    std::vector<std::vector<int>> requests;
    std::vector<int> delivered;
    Queue queue(
        "q", 4, 10.0, 100, false,
        [&](const std::vector<TestEvent>& batch, std::stop_token, std::chrono::steady_clock::time_point) -> bool {
            std::vector<int> sequences;
            for (const auto& event : batch) {
                sequences.push_back(event.sequence);
            }
            requests.push_back(sequences);
            if (refusing) {
                throw TransportError::httpError(400, "invalid");
            }
            delivered.insert(delivered.end(), sequences.begin(), sequences.end());
            return true;
        },
        test.storage, [&now] { return now; });
    queue.enqueue(events(0, 8));
    queue.flush(); // halving finds event 0 alone; the next batch refused is held
    EXPECT_EQ(requests, (std::vector<std::vector<int>>{{0, 1, 2, 3}, {0, 1}, {0}, {1, 2, 3, 4}}));
    EXPECT_EQ(queue.nextSendTime(), now + 10s);
    queue.flush(); // each flush now sends one request, the hold doubling
    EXPECT_EQ(requests.back(), (std::vector<int>{1, 2}));
    EXPECT_EQ(queue.nextSendTime(), now + 20s);
    queue.flush();
    EXPECT_EQ(requests.back(), (std::vector<int>{1}));
    EXPECT_EQ(queue.nextSendTime(), now + 40s);
    EXPECT_EQ(requests.size(), 6u);
    EXPECT_EQ(queue.events(), events(2, 8)) << "only the events refused alone are gone";

    refusing = false;
    now += 40s;
    queue.flush();
    EXPECT_EQ(delivered, (std::vector<int>{2, 3, 4, 5, 6, 7}));
    EXPECT_LE(queue.nextSendTime(), now);
    refusing = true;
    queue.enqueue(events(8, 12));
    queue.flush(); // a delivered batch ended it: the halves go back to back again, and the hold starts over
    EXPECT_EQ(requests.size(), 6u + 2u + 4u);
    EXPECT_EQ(queue.nextSendTime(), now + 10s);
}

// While the hold lasts the sender sends nothing, however many events arrive; when it ends the sender sends the
// kept events again by itself.
TEST(QueueSender, TheSenderWaitsOutTheHoldAndThenRetriesByItself) {
    sdktest::TestStorage test;
    std::atomic<int> sends{0};
    std::atomic<bool> up{false};
    std::mutex mutex;
    std::vector<int> delivered;
    Queue queue(
        "q", 1, 1.0, 100, false,
        [&](const std::vector<TestEvent>& batch, std::stop_token, std::chrono::steady_clock::time_point) -> bool {
            sends.fetch_add(1);
            if (!up) {
                throw TransportError::unauthorized();
            }
            std::lock_guard lock(mutex);
            for (const auto& event : batch) {
                delivered.push_back(event.sequence);
            }
            return true;
        },
        test.storage);
    queue.startAutoFlush();
    queue.enqueue(sdktest::event(0));
    ASSERT_TRUE(eventually([&] { return sends.load() == 1; }));
    const auto held = queue.nextSendTime();
    for (int i = 1; i < 20; ++i) {
        queue.enqueue(sdktest::event(i));
    }
    // Only an absence can be checked here; it is checked up to the end of the hold at the most.
    std::this_thread::sleep_until(std::min(held, std::chrono::steady_clock::now() + 300ms));
    if (std::chrono::steady_clock::now() < held) {
        EXPECT_EQ(sends.load(), 1) << "size triggers wait for the hold";
    }
    up = true;
    ASSERT_TRUE(eventually([&] { return queue.count() == 0; }, 10000ms));
    EXPECT_LE(queue.nextSendTime(), std::chrono::steady_clock::now());
    queue.stopAutoFlush();
    std::lock_guard lock(mutex);
    EXPECT_EQ(delivered, std::vector<int>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
}

// Whatever the service answers, the sender sends no more often than its flush cadence: every answer counts as a
// failure for the back-off, and Retry-After only ever lengthens the hold (a zero, tiny or past value means "no
// sooner than the back-off"). A service refusing every body (400) gets the halves of the first refused batch
// back to back, then one request per hold. Every row runs at once against one loopback server, with batches of
// 20: one event left pending, 20 events a second, or a backlog of 500. To measure, set QB_SENDER_WINDOW (seconds,
// 4 unless set), QB_SENDER_INTERVAL (seconds, 1 unless set) and QB_SENDER_ROWS (a pattern the names of the rows
// to run match); the counts are printed then.
TEST(QueueSender, NoAnswerMakesTheSenderSendFasterThanItsCadence) {
    sdktest::withoutProxies();
    sdktest::TestStorage test;
    const char* windowText = std::getenv("QB_SENDER_WINDOW");
    const char* intervalText = std::getenv("QB_SENDER_INTERVAL");
    const char* rowsText = std::getenv("QB_SENDER_ROWS");
    const bool measuring = windowText != nullptr || intervalText != nullptr || rowsText != nullptr;
    const double window = windowText != nullptr ? std::atof(windowText) : 4.0;
    const double interval = intervalText != nullptr ? std::atof(intervalText) : 1.0;
    const std::regex chosen(rowsText != nullptr ? rowsText : "");
    const std::vector<std::pair<std::string, std::optional<std::string>>> forms = {
        {"absent", std::nullopt},
        {"0", "0"},
        {"0.05", "0.05"},
        {"1", "1"},
        {"120", "120"},
        {"past date", qbtest::LoopbackHttpServer::httpDateFromNow(-60)},
        {"future date", qbtest::LoopbackHttpServer::httpDateFromNow(120)},
        {"garbage", "soon"},
    };
    enum class Rate { oneEvent, steady, backlog };
    struct Row {
        std::string name;
        int status;
        std::optional<std::string> retryAfter;
        std::size_t most; // requests in the window
        Rate rate;
        std::unique_ptr<Queue> queue;
    };
    const auto cadence = static_cast<std::size_t>(window / interval) + 1;
    // The halves of the first refused batch of 20 (20, 10, 5, 2, 1) and the next batch go back to back.
    const std::size_t refusedChain = 6;
    std::vector<Row> rows;
    for (const int status : {429, 503, 400}) {
        for (const auto& [form, retryAfter] : forms) {
            for (const Rate rate : {Rate::oneEvent, Rate::steady, Rate::backlog}) {
                const std::string name = std::to_string(status) + " with Retry-After " + form + ", " +
                                         (rate == Rate::oneEvent ? "one event"
                                          : rate == Rate::steady ? "20 events/s"
                                                                 : "backlog of 500");
                const bool longPause = status == 429 && (form == "120" || form == "future date");
                const std::size_t most = longPause ? 1 : status == 400 ? refusedChain + cadence : cadence;
                if (rowsText == nullptr || std::regex_search(name, chosen)) {
                    rows.push_back(Row{name, status, retryAfter, most, rate, nullptr});
                }
            }
        }
    }
    qbtest::LoopbackHttpServer server;
    const auto rowOf = [](const qbtest::RecordedRequest& request) {
        return std::stoul(request.path.substr(std::string("/row/").size()));
    };
    server.setHandler([&rows, &rowOf](const qbtest::RecordedRequest& request) {
        const Row& row = rows.at(rowOf(request));
        qbtest::ScriptedReply reply{row.status, {}, R"({"error":"no"})"};
        if (row.retryAfter) {
            reply.headers.emplace_back("Retry-After", *row.retryAfter);
        }
        return reply;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].queue = std::make_unique<Queue>("row" + std::to_string(i), 20, interval, 500, false,
                                                postingTo(server.baseUrl(), "/row/" + std::to_string(i)), test.storage);
        rows[i].queue->enqueue(rows[i].rate == Rate::backlog ? events(0, 500) : events(0, 1));
    }
    const auto start = std::chrono::steady_clock::now();
    const auto end =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(window));
    for (auto& row : rows) {
        row.queue->startAutoFlush();
    }
    for (int i = 1; std::chrono::steady_clock::now() < end; ++i) {
        for (auto& row : rows) {
            if (row.rate == Rate::steady) {
                row.queue->enqueue(sdktest::event(i));
            }
        }
        std::this_thread::sleep_until(start + i * 50ms);
    }
    std::vector<std::vector<std::chrono::steady_clock::time_point>> times(rows.size());
    for (const auto& request : server.requests()) {
        if (request.received < end) {
            times.at(rowOf(request)).push_back(request.received);
        }
    }
    for (auto& row : rows) {
        row.queue->stopAutoFlush();
    }

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        if (measuring) {
            std::cout << "requests in " << window << " s at a " << interval << " s interval: " << times[i].size()
                      << "  " << row.name << "\n";
        }
        EXPECT_GE(times[i].size(), 1u) << row.name;
        EXPECT_LE(times[i].size(), row.most) << row.name;
        if (row.status != 400 && times[i].size() > 1) {
            auto closest = std::chrono::steady_clock::duration::max();
            for (std::size_t k = 1; k < times[i].size(); ++k) {
                closest = std::min(closest, times[i][k] - times[i][k - 1]);
            }
            EXPECT_GE(closest, std::chrono::duration<double>(0.9 * interval))
                << row.name << ": two requests within one interval";
        }
    }
}
