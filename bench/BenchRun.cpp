/*
 * Shared helpers for the benchmarks: quick mode read from the environment, a default offscreen Qt
 * platform, and a runner that executes every registered benchmark through a console reporter that
 * also collects errored runs. The runner returns 1 when nothing ran or any run reported an error,
 * so a benchmark whose work did not happen fails the process.
 */
#include "BenchRun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kp::bench {

namespace {

// The console's report, remembering the runs that failed.
class CheckingReporter : public benchmark::ConsoleReporter {
public:
    // Each run is counted, and errored runs are recorded with their name and message before the
    // normal console output is produced.
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            ++runs_;
            if (r.error_occurred) failed_.push_back(r.benchmark_name() + ": " + r.error_message);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    int runs_ = 0;
    std::vector<std::string> failed_;
};

} // namespace

bool quickMode() {
    const char *v = std::getenv("KP_BENCH_QUICK");
    // Quick mode is on when the variable is set, non-empty and not exactly "0", so "1" or "yes"
    // turn it on while "" or "0" leave it off.
    return v && *v && std::strcmp(v, "0") != 0;
}

void quickOnce(benchmark::internal::Benchmark *b) {
    // Applied after Iterations(3), this later call replaces the count with one.
    if (quickMode()) b->Iterations(1);
}

void useOffscreenWhenUnset() {
    const char *platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || !*platform) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

int runRegistered(int argc, char **argv, const char *name) {
    // Initialize consumes the library's own flags, such as filters, from the command line.
    benchmark::Initialize(&argc, argv);
    CheckingReporter reporter;
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (ran == 0) {
        std::fprintf(stderr, "%s: no benchmark ran\n", name);
        return 1;
    }
    // A SkipWithError in any benchmark lands here and makes the exit status 1.
    if (!reporter.failed_.empty()) {
        std::fprintf(stderr, "%s: the work of %zu benchmark(s) did not happen:\n", name,
                     reporter.failed_.size());
        for (const std::string &f : reporter.failed_)
            std::fprintf(stderr, "  %s\n", f.c_str());
        return 1;
    }
    return 0;
}

} // namespace kp::bench
