// What flush() and shutdown() make their caller wait while four threads record flat out, against a service that
// answers every request with 200 after 5 ms, or after 100 ms. Contracts: flush() sends what was queued when it was
// called and returns once that is sent (not what is recorded meanwhile); shutdown() ends within its deadline (3 s).
// Figures in seconds: the median and the worst of 5 rounds each.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Corvantesk/Corvantesk.h"
#include "bench/BenchSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

class AnsweringService : public corvantesk::HttpClient {
public:
    explicit AnsweringService(int millis) : millis_(millis) {}
    corvantesk::HttpResponse post(const corvantesk::HttpRequest&, std::stop_token cancel) override {
        const auto until = Clock::now() + std::chrono::milliseconds(millis_);
        while (Clock::now() < until && !cancel.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        corvantesk::HttpResponse response;
        response.statusCode = 200;
        return response;
    }

private:
    const int millis_;
};

// A started SDK with four threads recording as fast as they can until it is measured.
struct RecordingSdk {
    explicit RecordingSdk(int answerMillis)
        : root(qbbench::isolatedBenchRoot("bench-sdk-flush") / ("sdk-" + std::to_string(++count))),
          defaults(root / "defaults.json"), storage(defaults, root / "Corvantesk") {
        auto options = corvantesk::CorvanteskOptions::make("bench.app", "bench-key");
        options.baseUrl = "http://127.0.0.1:9";
        options.flushInterval = 1;
        options.health.enableHeartbeat = false;
        corvantesk::ClientEnvironment environment;
        environment.storage = &storage;
        environment.httpClient = std::make_shared<AnsweringService>(answerMillis);
        corvantesk::Corvantesk::initialize(options, environment);
        corvantesk::Corvantesk::start();
        for (int i = 0; i < 4; ++i) {
            recorders.emplace_back([this] {
                corvantesk::ThreadSignalStack signalStack;
                const corvantesk::AnyMap properties{{"messageCount", 1234}, {"hasAttachments", true}};
                while (!stop.load()) {
                    corvantesk::Corvantesk::track("conversation_opened", "scaling", properties);
                    corvantesk::Corvantesk::logInfo("opened a conversation");
                    corvantesk::Corvantesk::captureError("disk full");
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    ~RecordingSdk() {
        stop.store(true);
        recorders.clear();
        corvantesk::Corvantesk::shutdown();
    }
    static inline int count = 0;
    std::filesystem::path root;
    platform::UserDefaults defaults;
    corvantesk::Storage storage;
    std::atomic<bool> stop{false};
    std::vector<std::jthread> recorders;
};

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FlushWhileFourThreadsRecord(benchmark::State& state) {
    std::vector<double> seconds;
    for (auto _ : state) {
        RecordingSdk sdk(static_cast<int>(state.range(0)));
        const auto start = Clock::now();
        if (auto client = corvantesk::Corvantesk::sharedOrNil()) {
            client->flush();
        }
        seconds.push_back(secondsSince(start));
    }
    qbbench::addSpread(state, "flush_s", seconds);
}
BENCHMARK(BM_FlushWhileFourThreadsRecord)
    ->ArgName("answerMs")
    ->Arg(5)
    ->Arg(100)
    ->Iterations(5)
    ->Unit(benchmark::kSecond);

void BM_ShutdownWhileFourThreadsRecord(benchmark::State& state) {
    std::vector<double> seconds;
    for (auto _ : state) {
        RecordingSdk sdk(static_cast<int>(state.range(0)));
        const auto start = Clock::now();
        corvantesk::Corvantesk::shutdown();
        seconds.push_back(secondsSince(start));
    }
    qbbench::addSpread(state, "shutdown_s", seconds);
}
BENCHMARK(BM_ShutdownWhileFourThreadsRecord)
    ->ArgName("answerMs")
    ->Arg(5)
    ->Arg(100)
    ->Iterations(5)
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
