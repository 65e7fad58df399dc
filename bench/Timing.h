// Wall and CPU time of a piece of work, and the lines every benchmark prints when it compares a
// new path with the reference path measured in the same run. A benchmark whose work did not
// happen exits non-zero through requireWork, so a broken benchmark is never read as fast.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>

namespace kp::bench {

struct Timed {
    double wall = 0; // seconds
    double cpu = 0;  // seconds of this process, all threads
};

inline double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

template <class F> Timed timed(F &&work) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = processCpuSeconds();
    std::forward<F>(work)();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
            processCpuSeconds() - cpu};
}

// "<what>: reference 1.23 s wall, 1.20 s CPU; now 0.12 s wall, 0.11 s CPU (10.3 times faster,
// target at most 0.30 s)".
inline void printComparison(const char *what, const Timed &reference, const Timed &now,
                            double targetWall) {
    std::printf("%s:\n  reference %.3f s wall, %.3f s CPU\n  now       %.3f s wall, %.3f s CPU"
                "  (%.1f times faster; target at most %.2f s wall: %s)\n",
                what, reference.wall, reference.cpu, now.wall, now.cpu,
                now.wall > 0 ? reference.wall / now.wall : 0.0, targetWall,
                now.wall <= targetWall ? "met" : "NOT MET");
}

// Ends the benchmark with a failure when its work did not happen.
inline void requireWork(bool happened, const char *what) {
    if (happened) return;
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
}

} // namespace kp::bench
