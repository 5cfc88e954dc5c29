// What a kill costs in events: a child process starts the SDK over its analytics queue, tracks an event every
// 3 ms (well within the queue's count cap of 500 over the second) and is killed (SIGKILL) at a random moment in the
// first second after start(); the parent counts the events the child had tracked that are in the queue's files
// afterwards. Before each round the queue is put back as it was (at its 16 MiB budget, or empty), so every round starts
// from the same files, never from what the round before left. Figures: rounds that lost 0, 1-4, 5-20 and more than 20
// events, and the most lost in one round. Target: at most the last 1-4 events in at least 95 of 100 rounds, never more
// than 20, also with the full queue. Run it once plainly and once with LD_PRELOAD=build/bench/libslow_fsync.so (every
// fsync 50 ms late).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Corvantesk/Corvantesk.h"
#include "bench/BenchSupport.h"
#include "bench/FullAnalyticsQueue.h"
#include "platform/core/AtomicFile.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRoundProperty = "killRound";

struct Folders {
    Folders()
        : root(qbbench::isolatedBenchRoot("bench-sdk-kill")), defaults(root / "defaults.json"),
          storage(defaults, root / "Corvantesk") {}
    fs::path root;
    platform::UserDefaults defaults;
    corvantesk::Storage storage;
};

// Puts the analytics queue back: only its file, with `text`, or nothing at all.
void restoreQueue(Folders& folders, const std::string& text) {
    folders.storage.clearOfflineEvents("analytics");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folders.root / "Corvantesk", ec)) {
        if (entry.path().filename().string().starts_with("corvantesk_offline_analytics.")) {
            fs::remove(entry.path(), ec);
        }
    }
    if (!text.empty()) {
        platform::writeFileAtomically(folders.storage.offlineFilePath("analytics"), text, 0600);
    }
}

[[noreturn]] void trackUntilKilled(Folders& folders, int round, int trackedFd) {
    auto options = corvantesk::CorvanteskOptions::make("bench.app", "bench-key");
    options.baseUrl = "http://127.0.0.1:9"; // nothing listens: sends fail quietly
    options.flushInterval = 3600;
    options.batchSize = 1000000;
    options.health.enableHeartbeat = false;
    corvantesk::ClientEnvironment environment;
    environment.storage = &folders.storage;
    corvantesk::Corvantesk::initialize(options, environment);
    corvantesk::Corvantesk::start();
    (void)!::write(trackedFd, "s", 1); // the parent's clock starts as start() returns
    for (int i = 0;; ++i) {
        corvantesk::Corvantesk::track("kill_round", "bench", corvantesk::AnyMap{{kRoundProperty, round}, {"n", i}});
        (void)!::write(trackedFd, "t", 1); // one byte per event tracked
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
}

// The events of `round` in the queue's files.
std::size_t survivors(Folders& folders, int round) {
    std::size_t count = 0;
    for (const auto& element : folders.storage.loadOfflineJson("analytics")) {
        const auto properties = element.find("properties");
        if (properties != element.end() && properties->is_object()) {
            const auto tag = properties->find(kRoundProperty);
            count += tag != properties->end() && *tag == round ? 1 : 0;
        }
    }
    return count;
}

void BM_KillSoonAfterStart(benchmark::State& state) {
    Folders folders;
    const std::string text = state.range(0) != 0 ? qbbench::fullAnalyticsQueue().dump() : std::string();
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> delayMillis(0, 1000);
    int lost0 = 0, lost1to4 = 0, lost5to20 = 0, lostMore = 0, rounds = 0;
    std::size_t mostLost = 0;
    for (auto _ : state) {
        for (int round = 0; round < 100; ++round) {
            restoreQueue(folders, text);
            int pipeFds[2];
            if (::pipe(pipeFds) != 0) {
                state.SkipWithError("pipe");
                return;
            }
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(pipeFds[0]);
                trackUntilKilled(folders, round, pipeFds[1]);
            }
            ::close(pipeFds[1]);
            char byte = 0;
            if (::read(pipeFds[0], &byte, 1) != 1) {
                state.SkipWithError("the child never started");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMillis(random)));
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            std::size_t tracked = 0;
            char buffer[4096];
            for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
                tracked += static_cast<std::size_t>(n);
            }
            ::close(pipeFds[0]);
            const std::size_t kept = survivors(folders, round);
            const std::size_t lost = tracked > kept ? tracked - kept : 0;
            mostLost = std::max(mostLost, lost);
            ++rounds;
            (lost == 0 ? lost0 : lost <= 4 ? lost1to4 : lost <= 20 ? lost5to20 : lostMore) += 1;
        }
    }
    state.counters["rounds"] = rounds;
    state.counters["lost_0"] = lost0;
    state.counters["lost_1_4"] = lost1to4;
    state.counters["lost_5_20"] = lost5to20;
    state.counters["lost_over_20"] = lostMore;
    state.counters["most_lost"] = static_cast<double>(mostLost);
}
BENCHMARK(BM_KillSoonAfterStart)->ArgName("fullQueue")->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
