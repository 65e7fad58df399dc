// How every benchmark runs: offscreen when no display is named, a quick mode for the test run
// (KP_BENCH_QUICK set: one iteration of each benchmark over small sizes, only to show that the
// work happens), and a non-zero exit when a benchmark reports that its work did not happen
// (state.SkipWithError: no rows, no pages) or when no benchmark ran at all.
#pragma once

#include <benchmark/benchmark.h>

namespace kp::bench {

// KP_BENCH_QUICK is set and not "0".
bool quickMode();
// A size for this run: `full`, or `quick` in quick mode.
inline int sized(int full, int quick) { return quickMode() ? quick : full; }

// Chained last on a registration: one iteration in quick mode.
void quickOnce(benchmark::internal::Benchmark *b);
// In place of MinTime(Seconds) on a registration: one iteration in quick mode.
template <int Seconds> void minTime(benchmark::internal::Benchmark *b) {
    if (quickMode())
        b->Iterations(1);
    else
        b->MinTime(Seconds);
}

// QT_QPA_PLATFORM=offscreen unless the caller set a platform: a benchmark runs without a display.
void useOffscreenWhenUnset();

// Runs the registered benchmarks (command-line flags as Google Benchmark reads them). Returns 1
// when one of them reported an error or none ran, else 0.
int runRegistered(int argc, char **argv, const char *name);

} // namespace kp::bench
