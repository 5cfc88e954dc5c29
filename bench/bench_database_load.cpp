// Loading a Messages database of 1,000,000 messages end to end (openDatabase) as the user meets it: every round is
// a fresh process (database_loader, spawned as the terminal drainer is), timed from its start to its exit, with the
// system's accounting of it (processor time, page faults, peak memory). Against two floors, each a process too:
// - the sqlite3 command-line tool running the reader's statements for every chat (its output to /dev/null);
// - SQLite itself: the same statements prepared once inside one read transaction and rebound per chat, every column
//   of every row read (text and blobs touched), nothing printed (database_loader floor): what any reader of this
//   schema must pay.
// Two shapes: 2,000 chats of 500 messages and 50,000 chats of 20 (the per-chat cost shows in the second).
// Rounds are interleaved (ours, floor, ours, floor...) after one uncounted pair, so that other work on the machine
// hits both alike; figures are medians with their minimum and maximum. Both processes of a round are held to the
// same cores: two (the loader decodes bodies on a second thread) and one (where that thread only takes turns), the
// label says which. The load's console lines go to /dev/null, to a pipe read by another process (a session journal)
// and to a pseudo-terminal drained by another process (a program started from a shell); each round starts with a
// fresh heap, so the cases give the same result in any order.
// Targets, on two cores: at most 1.1 times the sqlite3 floor for every stdout target; at most 1.3 times SQLite
// itself on both shapes. On one core the ratios are stated (wall and processor time, cpu_ratio_to_*), not held to a
// target. Peak memory under 200 MiB in both shapes, and growing linearly (BM_PeakMemory). The databases are in
// rollback-journal mode with nothing beside them, so the store reads them where they lie. A copy in WAL mode goes
// through the private snapshot first: its load is measured against SQLite itself plus cp of the file (target: at most
// 1.3 times), and the snapshot alone against cp, interleaved (target: at most 1.5 times cp). BM_FirstAgainstWarm loads
// five times in one process with the heap trimmed between loads, as after Back: the first load against the later ones
// (target: a reload no slower than the first). To time one process by hand: `database_loader make DIR/sms.db 2000 500`
// writes a database and DIR/floor.sql; `database_loader load DIR/sms.db RESULTS` and `database_loader floor
// DIR/sms.db RESULTS` are the two processes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "Quillobrandt/store/DatabaseSnapshot.h"

#include "bench/BenchSupport.h"

namespace fs = std::filesystem;
using namespace qbbench;

namespace {

constexpr int kRounds = 5;

// Holds this thread, and so every process it spawns meanwhile, to the first `cores` processors it may use; the
// previous set comes back at the end. Both processes of a round then compete for the same cores.
class PinnedCores {
public:
    explicit PinnedCores(int cores) {
        if (::sched_getaffinity(0, sizeof previous_, &previous_) != 0) {
            return;
        }
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &previous_)) {
                CPU_SET(cpu, &pinned);
                ++taken;
            }
        }
        pinned_ = CPU_COUNT(&pinned) == cores && ::sched_setaffinity(0, sizeof pinned, &pinned) == 0;
    }
    ~PinnedCores() {
        if (pinned_) {
            ::sched_setaffinity(0, sizeof previous_, &previous_);
        }
    }
    PinnedCores(const PinnedCores&) = delete;
    PinnedCores& operator=(const PinnedCores&) = delete;
    bool pinned() const { return pinned_; }

private:
    cpu_set_t previous_{};
    bool pinned_ = false;
};

std::string onCores(int cores) {
    return cores == 1 ? ", one core" : ", the same two cores";
}

struct Shape {
    int chats;
    int messagesPerChat;
    std::size_t messages() const { return static_cast<std::size_t>(chats) * static_cast<std::size_t>(messagesPerChat); }
    std::string name() const { return std::to_string(chats) + " chats of " + std::to_string(messagesPerChat); }
};

constexpr Shape kBigChats{2000, 500};
constexpr Shape kSmallChats{50000, 20};

const fs::path& benchFolder() {
    static const fs::path folder = [] {
        auto path = fs::temp_directory_path() / ("qb-bench-load-" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

// The loader is built beside this program.
const fs::path& loaderProgram() {
    static const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / "database_loader";
    return program;
}

// One database per shape and journal mode, built on first use by the loader (half of the messages with NULL text
// and an archived body, as on recent systems), with the sqlite3 script beside it.
const fs::path& database(const Shape& shape, bool wal = false) {
    static std::map<std::tuple<int, int, bool>, fs::path> built;
    auto& path = built[{shape.chats, shape.messagesPerChat, wal}];
    if (path.empty()) {
        const auto file =
            benchFolder() /
            (std::to_string(shape.chats) + "x" + std::to_string(shape.messagesPerChat) + (wal ? "-wal" : "")) /
            "sms.db";
        fs::create_directories(file.parent_path());
        std::vector<std::string> make{loaderProgram().string(), "make", file.string(), std::to_string(shape.chats),
                                      std::to_string(shape.messagesPerChat)};
        if (wal) {
            make.emplace_back("wal");
        }
        if (!runProcess(make, {}, true).succeeded) {
            throw std::runtime_error("cannot build " + file.string());
        }
        path = file;
    }
    return path;
}

// The loader's result lines ("load <s> <free s> <with text>" or "floor <s> <bytes>"), as words.
std::vector<std::vector<std::string>> resultLines(const fs::path& file) {
    std::vector<std::vector<std::string>> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        auto& fields = lines.emplace_back();
        for (std::string word; words >> word;) {
            fields.push_back(word);
        }
    }
    return lines;
}

// A fresh process loading `file` `loads` times; its load lines in `loads`' order.
struct LoaderRun {
    ProcessRun process;
    std::vector<double> loadSeconds;
    std::vector<double> freeSeconds;
    bool everyTextLoaded = true;
};

LoaderRun runLoader(const fs::path& file, std::size_t messages, StdoutTarget target, int loads = 1) {
    const auto results = benchFolder() / "results.txt";
    LoaderRun run;
    {
        RedirectedStdout redirected(target);
        run.process =
            runProcess({loaderProgram().string(), "load", file.string(), results.string(), std::to_string(loads)});
    }
    for (const auto& fields : resultLines(results)) {
        if (fields.size() == 4 && fields[0] == "load") {
            run.loadSeconds.push_back(std::stod(fields[1]));
            run.freeSeconds.push_back(std::stod(fields[2]));
            run.everyTextLoaded = run.everyTextLoaded && std::stoull(fields[3]) == messages;
        }
    }
    run.process.succeeded = run.process.succeeded && static_cast<int>(run.loadSeconds.size()) == loads;
    return run;
}

ProcessRun runFloor(const fs::path& file) {
    return runProcess({loaderProgram().string(), "floor", file.string(), (benchFolder() / "floor.txt").string()});
}

// cp into a fresh folder beside the database, removed again, as a snapshot is when dropped.
ProcessRun runCp(const fs::path& file) {
    const auto target = benchFolder() / "cp-copy";
    fs::create_directories(target);
    const auto run = runProcess({"cp", file.string(), target.string() + "/"});
    fs::remove_all(target);
    return run;
}

struct Figures {
    std::vector<double> process, load, floor, ratio, cpuRatio, peak, faults, floorFaults, faultRatio, rate;

    void add(const LoaderRun& ours, const ProcessRun& floorRun, std::size_t messages) {
        process.push_back(ours.process.wallSeconds);
        load.push_back(ours.loadSeconds.front());
        floor.push_back(floorRun.wallSeconds);
        ratio.push_back(ours.process.wallSeconds / floorRun.wallSeconds);
        cpuRatio.push_back(ours.process.cpuSeconds / std::max(floorRun.cpuSeconds, 1e-6));
        peak.push_back(ours.process.peakMiB);
        faults.push_back(ours.process.minorFaults);
        floorFaults.push_back(floorRun.minorFaults);
        faultRatio.push_back(ours.process.minorFaults / std::max(floorRun.minorFaults, 1.0));
        rate.push_back(static_cast<double>(messages) / ours.process.wallSeconds);
    }
    void report(benchmark::State& state, const std::string& floorName) const {
        addSpread(state, "process_s", process);
        addSpread(state, "load_s", load);
        addSpread(state, floorName + "_s", floor);
        addSpread(state, "ratio_to_" + floorName, ratio);
        addSpread(state, "cpu_ratio_to_" + floorName, cpuRatio);
        addSpread(state, "peak_MiB", peak);
        addSpread(state, "page_faults", faults);
        addSpread(state, floorName + "_page_faults", floorFaults);
        addSpread(state, "page_faults_to_" + floorName, faultRatio);
        addSpread(state, "messages_per_second", rate);
    }
};

// Rounds of a fresh loading process interleaved with a floor process; `floor` gives the floor's run (its wall time
// may add several processes), not succeeded when it failed. The first pair only warms the files' pages.
template <typename Floor>
void loadAgainstFloor(benchmark::State& state, const fs::path& file, const Shape& shape, StdoutTarget target,
                      const std::string& floorName, int cores, Floor&& floor) {
    const PinnedCores pinned(cores);
    if (!pinned.pinned()) {
        state.SkipWithError("this process may not run on that many cores");
        return;
    }
    Figures figures;
    for (auto _ : state) {
        for (int round = -1; round < kRounds; ++round) {
            const auto ours = runLoader(file, shape.messages(), target);
            if (!ours.process.succeeded || !ours.everyTextLoaded) {
                state.SkipWithError("the load failed, or not every message was loaded with its text");
                return;
            }
            const ProcessRun floorRun = floor();
            if (!floorRun.succeeded) {
                state.SkipWithError("the floor failed");
                return;
            }
            if (round >= 0) {
                figures.add(ours, floorRun, shape.messages());
            }
        }
    }
    figures.report(state, floorName);
}

void BM_LoadAgainstSqlite3Floor(benchmark::State& state) {
    const auto target = static_cast<StdoutTarget>(state.range(0));
    const int cores = static_cast<int>(state.range(1));
    state.SetLabel(std::string(describe(target)) + ", " + kBigChats.name() + ", fresh processes" + onCores(cores));
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) {
        state.SkipWithError("the sqlite3 command-line tool is not installed");
        return;
    }
    const auto& file = database(kBigChats);
    const auto script = file.parent_path() / "floor.sql";
    loadAgainstFloor(state, file, kBigChats, target, "cli", cores, [&] {
        return runProcess({"sqlite3", "-batch", file.string()}, script, true);
    });
}
BENCHMARK(BM_LoadAgainstSqlite3Floor)
    ->Args({static_cast<int>(StdoutTarget::devNull), 2})
    ->Args({static_cast<int>(StdoutTarget::pipe), 2})
    ->Args({static_cast<int>(StdoutTarget::terminal), 2})
    ->Args({static_cast<int>(StdoutTarget::devNull), 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// 0: 2,000 chats of 500, 1: 50,000 chats of 20, both read where they lie; 2: 2,000 chats of 500 in WAL mode, read
// through a snapshot, against SQLite itself reading the file plus cp of it. The second argument: the cores.
void BM_LoadAgainstInProcessFloor(benchmark::State& state) {
    const Shape shape = state.range(0) == 1 ? kSmallChats : kBigChats;
    const bool wal = state.range(0) == 2;
    const int cores = static_cast<int>(state.range(1));
    state.SetLabel(std::string(describe(StdoutTarget::devNull)) + ", " + shape.name() +
                   (wal ? ", WAL mode (snapshot), floor plus cp" : "") + ", fresh processes" + onCores(cores));
    const auto& file = database(shape, wal);
    loadAgainstFloor(state, file, shape, StdoutTarget::devNull, "floor", cores, [&] {
        ProcessRun run = runFloor(file);
        if (wal && run.succeeded) {
            const ProcessRun cp = runCp(file);
            run.succeeded = cp.succeeded;
            run.wallSeconds += cp.wallSeconds;
            run.cpuSeconds += cp.cpuSeconds;
            run.minorFaults += cp.minorFaults;
        }
        return run;
    });
}
BENCHMARK(BM_LoadAgainstInProcessFloor)
    ->ArgsProduct({{0, 1, 2}, {2, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// Five loads in one process with the history freed and the heap trimmed between them, as after Back: the first
// (what starting the program meets) against the later ones.
void BM_FirstAgainstWarm(benchmark::State& state) {
    constexpr int kLoads = 5;
    state.SetLabel(std::string(describe(StdoutTarget::devNull)) + ", " + kBigChats.name() + ", " +
                   std::to_string(kLoads) + " loads per process");
    const auto& file = database(kBigChats);
    std::vector<double> first, later, ratio, freeing;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const auto run = runLoader(file, kBigChats.messages(), StdoutTarget::devNull, kLoads);
            if (!run.process.succeeded || !run.everyTextLoaded) {
                state.SkipWithError("the load failed, or not every message was loaded with its text");
                return;
            }
            first.push_back(run.loadSeconds.front());
            const std::vector<double> reloads(run.loadSeconds.begin() + 1, run.loadSeconds.end());
            later.push_back(spreadOf(reloads).median);
            ratio.push_back(later.back() / first.back());
            freeing.insert(freeing.end(), run.freeSeconds.begin() + 1, run.freeSeconds.end());
        }
    }
    addSpread(state, "first_load_s", first);
    addSpread(state, "reload_s", later);
    addSpread(state, "reload_to_first", ratio);
    addSpread(state, "free_s", freeing);
}
BENCHMARK(BM_FirstAgainstWarm)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Peak memory of one load by history size, in a fresh process, to see that it grows linearly (and stays under
// 200 MiB at 1,000,000).
void BM_PeakMemory(benchmark::State& state) {
    const Shape shape{static_cast<int>(state.range(0)), 500};
    state.SetLabel(std::to_string(shape.messages()) + " messages");
    const auto& file = database(shape);
    LoaderRun run;
    for (auto _ : state) {
        run = runLoader(file, shape.messages(), StdoutTarget::devNull);
        if (!run.process.succeeded || !run.everyTextLoaded) {
            state.SkipWithError("the load failed, or not every message was loaded with its text");
            return;
        }
    }
    state.counters["process_s"] = run.process.wallSeconds;
    state.counters["peak_MiB"] = run.process.peakMiB;
    state.counters["peak_MiB_per_million"] = run.process.peakMiB / (static_cast<double>(shape.messages()) / 1e6);
    if (shape.messages() > kBigChats.messages()) {
        // The largest history is only needed here; its 1.6 GB go at once.
        std::error_code ignored;
        fs::remove_all(file.parent_path(), ignored);
    }
}
BENCHMARK(BM_PeakMemory)->Arg(500)->Arg(2000)->Arg(8000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SnapshotAgainstCp(benchmark::State& state) {
    const auto& file = database(kBigChats, true); // the databases that are copied
    std::vector<double> snapshotSeconds;
    std::vector<double> cpSeconds;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const auto start = std::chrono::steady_clock::now();
            quillobrandt::DatabaseSnapshot::take(file).reset();
            snapshotSeconds.push_back(secondsSince(start));
            const auto cp = runCp(file);
            if (!cp.succeeded) {
                state.SkipWithError("cp failed");
                return;
            }
            cpSeconds.push_back(cp.wallSeconds);
            ratios.push_back(snapshotSeconds.back() / cpSeconds.back());
        }
    }
    addSpread(state, "snapshot_s", snapshotSeconds);
    addSpread(state, "cp_s", cpSeconds);
    addSpread(state, "ratio_to_cp", ratios);
    state.counters["database_MiB"] = static_cast<double>(fs::file_size(file)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_SnapshotAgainstCp)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(benchFolder(), ignored);
    return 0;
}
