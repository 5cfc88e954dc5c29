#pragma once

// How long the GUI thread could not answer: shared by the benchmarks that drive windows.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include <time.h>

#include <chrono>
#include <functional>
#include <vector>

#include "bench/BenchSupport.h"

namespace qbbench {

// The processor time this thread has used, in milliseconds.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The longest time the GUI thread could not answer while it waited for `done`: a timer on it that should fire every
// 5 ms records how late each tick comes. Runs a real event loop, as the application does. `cpuMs` is the processor
// time the GUI thread itself spent in that longest interval; on a loaded machine it waited for the rest.
struct Stall {
    double ms = -1;
    double cpuMs = 0;
};

inline Stall longestStall(const std::function<bool()>& done, std::chrono::minutes timeout) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kTick = std::chrono::milliseconds(5);
    QEventLoop loop;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTick);
    auto last = Clock::now();
    double lastCpu = threadCpuMs();
    Stall worst{0, 0};
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        const auto now = Clock::now();
        const double cpu = threadCpuMs();
        const double late = std::chrono::duration<double, std::milli>(now - last - kTick).count();
        if (late > worst.ms) {
            worst = {late, cpu - lastCpu};
        }
        last = now;
        lastCpu = cpu;
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    ticker.start();
    loop.exec();
    return done() ? worst : Stall{};
}

inline void addStalls(benchmark::State& state, const std::vector<Stall>& stalls) {
    std::vector<double> ms;
    std::vector<double> cpu;
    for (const Stall& stall : stalls) {
        ms.push_back(stall.ms);
        cpu.push_back(stall.cpuMs);
    }
    addSpread(state, "longest_stall_ms", ms);
    addSpread(state, "gui_cpu_in_it_ms", cpu);
}

} // namespace qbbench
