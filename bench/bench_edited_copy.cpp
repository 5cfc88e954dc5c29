// Save Copy as the user waits for it, timed from the call:
// - of 1,000,000 messages (the real schema, with its triggers and indexes) with every tenth deleted, each round a
//   fresh process (database_loader save), interleaved with SQLite's own floor for the same result in a fresh process
//   (database_loader savefloor: the file copied, the same messages deleted in one statement with the same triggers
//   and cascades, VACUUM INTO, the result's integrity checked). Target: at most 1.3 times the floor (save_to_floor).
// Of databases someone crafted, on databases of 10,000 and 1,000,000 messages:
// - a delete trigger that computes without end (a recursive query), writing nothing that a size limit would catch:
//   until the copy's work budget refuses the save (budget_s; the copy of the source before the delete comes first,
//   copy_s is the part of it spent before the trigger runs), and from the user's stop, given once the trigger runs,
//   until the save has ended (stop_s);
// - a delete trigger whose every step handles a 50 MB text (huge_value_s: until the bound of time of each statement
//   on the copy refuses the save; its steps alone would let it run for hours).
// Each run also says what lies beside the destination afterwards (left_beside: the number of names there besides
// the source), and a save killed in the middle leaves what the next start then removes (left_after_restart).
// Target: the budget refuses within seconds on either size, the bound of time within a minute, the stop within a
// tenth of a second, and nothing stays.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Quillobrandt/store/DatabaseError.h"
#include "Quillobrandt/store/EditedCopyWriter.h"
#include "Quillobrandt/store/WorkingFilesLock.h"
#include "platform/core/Sqlite.h"
#include "tests/support/MessagesDatabaseBuilder.h"

#include "bench/BenchSupport.h"

namespace fs = std::filesystem;
using namespace qbbench;

namespace {

// The user's folder with one crafted database of `messages` messages, built once per size.
fs::path craftedDatabase(int messages) {
    const fs::path folder = isolatedBenchRoot("qb-bench-edited-copy") / ("documents-" + std::to_string(messages));
    const fs::path source = folder / "chat.db";
    if (!fs::exists(source)) {
        fs::create_directories(folder);
        qbtest::buildBulkMessagesDatabase(source, {.chats = messages / 500, .messagesPerChat = 500});
        platform::SqliteDatabase::open(source, SQLITE_OPEN_READWRITE)
            .exec("CREATE TRIGGER spin AFTER DELETE ON message BEGIN SELECT count(*) FROM (WITH RECURSIVE n(i) AS "
                  "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n); END");
    }
    return source;
}

// Names in the source's folder besides the source itself.
double leftBeside(const fs::path& source) {
    double count = 0;
    for (const auto& entry : fs::directory_iterator(source.parent_path())) {
        count += entry.path() != source ? 1 : 0;
    }
    return count;
}

bool partialCopyExists(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".partial") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The loader is built beside this program.
const fs::path& loaderProgram() {
    static const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "database_loader";
    return program;
}

void BM_SaveCopyAgainstSqliteFloor(benchmark::State& state) {
    constexpr int kRounds = 3;
    const fs::path folder = isolatedBenchRoot("qb-bench-edited-copy") / "save-copy";
    const fs::path source = folder / "sms.db";
    if (!fs::exists(source)) {
        fs::create_directories(folder);
        if (!runProcess({loaderProgram().string(), "make", source.string(), "2000", "500"}, {}, true).succeeded) {
            state.SkipWithError("cannot build the database");
            return;
        }
    }
    state.SetLabel("1,000,000 messages, every tenth deleted, fresh processes");
    std::vector<double> save, floor, ratio, cpuRatio, peak;
    for (auto _ : state) {
        for (int round = -1; round < kRounds; ++round) {
            const auto ours = runProcess(
                {loaderProgram().string(), "save", source.string(), (folder / "edited.db").string(), "10"}, {}, true);
            const auto sqlite = runProcess(
                {loaderProgram().string(), "savefloor", source.string(), (folder / "floor.db").string(), "10"}, {},
                true);
            if (!ours.succeeded || !sqlite.succeeded) {
                state.SkipWithError(ours.succeeded ? "the floor failed" : "the save failed");
                return;
            }
            if (round >= 0) { // the first pair only warms the file's pages
                save.push_back(ours.wallSeconds);
                floor.push_back(sqlite.wallSeconds);
                ratio.push_back(ours.wallSeconds / sqlite.wallSeconds);
                cpuRatio.push_back(ours.cpuSeconds / sqlite.cpuSeconds);
                peak.push_back(ours.peakMiB);
            }
        }
    }
    addSpread(state, "save_s", save);
    addSpread(state, "floor_s", floor);
    addSpread(state, "save_to_floor", ratio);
    addSpread(state, "cpu_to_floor", cpuRatio);
    addSpread(state, "peak_MiB", peak);
}
BENCHMARK(BM_SaveCopyAgainstSqliteFloor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_HugeValueTriggerRefusedByItsTime(benchmark::State& state) {
    const fs::path folder = isolatedBenchRoot("qb-bench-edited-copy") / "huge-value";
    const fs::path source = folder / "chat.db";
    if (!fs::exists(source)) {
        fs::create_directories(folder);
        qbtest::buildBulkMessagesDatabase(source, {.chats = 20, .messagesPerChat = 500});
        platform::SqliteDatabase::open(source, SQLITE_OPEN_READWRITE)
            .exec("CREATE TABLE big (v TEXT); INSERT INTO big VALUES (substr(hex(zeroblob(25000000)), 1, 50000000));"
                  "CREATE TRIGGER slow AFTER DELETE ON message BEGIN WITH RECURSIVE n(i, l) AS (SELECT 1, 0 UNION ALL "
                  "SELECT i + 1, length(upper((SELECT v FROM big))) FROM n WHERE i < 100000000) SELECT sum(l) FROM n; "
                  "END");
    }
    for (auto _ : state) {
        RedirectedStdout quiet(StdoutTarget::devNull);
        const auto started = std::chrono::steady_clock::now();
        std::string error = "saved";
        try {
            quillobrandt::writeEditedCopy(source, folder / "edited.db", {1}, nullptr, {});
        } catch (const quillobrandt::DatabaseError& refused) {
            error = refused.description();
        }
        state.counters["huge_value_s"] = secondsSince(started);
        state.counters["left_beside"] = leftBeside(source);
        state.SetLabel(error);
    }
}
BENCHMARK(BM_HugeValueTriggerRefusedByItsTime)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_EndlessTriggerRefusedByItsBudget(benchmark::State& state) {
    const fs::path source = craftedDatabase(static_cast<int>(state.range(0)));
    const fs::path target = source.parent_path() / "edited.db";
    for (auto _ : state) {
        RedirectedStdout quiet(StdoutTarget::devNull);
        const auto started = std::chrono::steady_clock::now();
        double copied = 0;
        std::string error = "saved";
        try {
            // Asked every few thousand steps: the moment the trigger runs is when the partial copy is complete.
            bool seen = false;
            quillobrandt::writeEditedCopy(source, target, {1}, nullptr, [&] {
                if (!seen && partialCopyExists(source.parent_path())) {
                    seen = true;
                    copied = secondsSince(started);
                }
                return false;
            });
        } catch (const quillobrandt::DatabaseError& refused) {
            error = refused.description();
        }
        state.counters["budget_s"] = secondsSince(started);
        state.counters["copy_s"] = copied;
        state.counters["left_beside"] = leftBeside(source);
        state.SetLabel(error);
    }
}
BENCHMARK(BM_EndlessTriggerRefusedByItsBudget)
    ->Arg(10'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_EndlessTriggerEndedByTheStop(benchmark::State& state) {
    const fs::path source = craftedDatabase(static_cast<int>(state.range(0)));
    const fs::path target = source.parent_path() / "edited.db";
    for (auto _ : state) {
        RedirectedStdout quiet(StdoutTarget::devNull);
        std::atomic<bool> computing{false};
        std::atomic<bool> stop{false};
        std::chrono::steady_clock::time_point stopped;
        std::thread user([&] {
            // The user stops the save a second after the trigger began computing, well before its budget is spent.
            while (!computing) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
            stopped = std::chrono::steady_clock::now();
            stop = true;
        });
        std::string outcome = "saved";
        try {
            // Asked every few thousand steps; with the partial copy complete, it is the trigger that runs.
            quillobrandt::writeEditedCopy(source, target, {1}, nullptr, [&] {
                if (!computing && partialCopyExists(source.parent_path())) {
                    computing = true;
                }
                return stop.load();
            });
        } catch (const quillobrandt::DatabaseError& refused) {
            outcome = refused == quillobrandt::DatabaseError::stopped() ? "stopped" : refused.description();
        }
        const auto ended = std::chrono::steady_clock::now();
        computing = true; // a save that ended before the trigger ran lets the user's thread go
        user.join();
        state.counters["stop_s"] = std::chrono::duration<double>(ended - stopped).count();
        state.counters["left_beside"] = leftBeside(source);
        state.SetLabel(outcome);
    }
}
BENCHMARK(BM_EndlessTriggerEndedByTheStop)->Arg(1'000'000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_KilledSaveClearedAtTheNextStart(benchmark::State& state) {
    const fs::path source = craftedDatabase(10'000);
    const fs::path target = source.parent_path() / "edited.db";
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::freopen("/dev/null", "w", stdout);
            quillobrandt::writeEditedCopy(source, target, {1}, nullptr, [] { return false; });
            ::_exit(0);
        }
        while (!partialCopyExists(source.parent_path())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        state.counters["left_after_kill"] = leftBeside(source);
        const auto started = std::chrono::steady_clock::now();
        const auto lock = quillobrandt::WorkingFilesLock::acquireAndSweep();
        state.counters["sweep_s"] = secondsSince(started);
        state.counters["left_after_restart"] = leftBeside(source);
    }
}
BENCHMARK(BM_KilledSaveClearedAtTheNextStart)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
