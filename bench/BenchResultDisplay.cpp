// The result display (ResultDisplay, as the window runs it) of the largest run the result table
// can hold: 510 vehicles from 08:00 to 20:00 by the minute. Each vehicle has an entering and a
// leaving input with a count in every sixth minute, so result.dbf has 122,400 rows of 10,261 bytes
// (1.26 GB, the dBASE level 7 layout with 1,024 fields). The display runs its four statements (row
// count, totals, chart and grid of mode "Вход./Выход.") on a fresh connection, as after a run, and
// the benchmark prints the time of each, their sum and the peak memory of the process while they
// ran, beside the size of the table. Target: the peak stays below the table's own size.
//
// Peak memory is the kernel's high-water mark of the resident set (VmHWM), reset just before the
// statements; the file's pages in the page cache are not part of it.
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"
#include "platform/localsql/SqlEngine.h"
#include "results/ResultDisplay.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "BenchRun.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace kp::localsql;

namespace {

// 20 vehicles over an hour in quick mode.
const int kVehicles = kp::bench::sized(510, 20);
const int kMinutes = kp::bench::sized(12 * 60, 60); // 08:00 to 20:00
constexpr int kEvery = 6;                           // a count in every sixth minute of each input
constexpr double kDay = 39952.0;                    // 19.05.2009
constexpr qint64 kBatchRows = 256;                  // records encoded and appended at a time

QTemporaryDir *dir = nullptr;
QString resultPath;
QStringList devices;

struct Figures {
    double count = -1, totals = -1, chart = -1;
    qint64 peakKb = -1, baseKb = -1, tableBytes = -1, rows = -1;
    double onePass = -1;
    qint64 onePassPeakKb = -1;
} figures;

qint64 statusKb(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, key.size(), key) == 0) return std::stoll(line.substr(key.size()));
    return -1;
}

// Resets VmHWM to the current resident set.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void writeWideResultTable() {
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QList<DbfField> fields{
        dbfCharacter(QStringLiteral("DateTime"), 20), dbfCharacter(QStringLiteral("DTSTR"), 20),
        dbfCharacter(QStringLiteral("INKolvo"), 10), dbfCharacter(QStringLiteral("OUTKolvo"), 10)};
    for (int v = 0; v < kVehicles; ++v) {
        devices << QString::number(1000000 + v);
        fields << dbfCharacter(QStringLiteral("IN") + devices.last(), 10)
               << dbfCharacter(QStringLiteral("OUT") + devices.last(), 10);
    }
    writeDbfTable(resultPath, fields, {});
    DbfAppender appender(resultPath);
    QByteArray batch;
    qint64 inBatch = 0;
    // Vehicle by vehicle and input by input, as a run writes them.
    for (int v = 0; v < kVehicles; ++v) {
        for (int input = 0; input < 2; ++input) {
            for (int m = (v + 3 * input) % kEvery; m < kMinutes; m += kEvery) {
                const double t = kDay + (8 * 60 + m) / 1440.0;
                const int n = (m + v) % 7 + 1;
                const QString in = input == 0 ? QString::number(n) : QStringLiteral("0");
                const QString out = input == 0 ? QStringLiteral("0") : QString::number(-n);
                DbfRow row(4 + 2 * kVehicles);
                row[0] = kp::floatToStr(t, ru);
                row[1] = kp::dateTimeToStr(t, ru);
                row[2] = in;
                row[3] = out;
                row[4 + 2 * v] = in;
                row[5 + 2 * v] = out;
                batch += encodeRecord(resultPath, fields, row);
                if (++inBatch == kBatchRows) {
                    appender.appendEncoded(batch, inBatch);
                    batch.clear();
                    inBatch = 0;
                }
            }
        }
    }
    appender.appendEncoded(batch, inBatch);
}

double timeOf(const std::function<void()> &f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DisplayOfTheWidestRun(benchmark::State &state) {
    const QString r = resultPath;
    const auto mode = kp::results::DisplayMode::InOut;
    for (auto _ : state) {
        Engine::closeForThisThread(); // the main thread's connection meets the new file
        figures.baseKb = statusKb("VmRSS");
        resetPeak();
        kp::results::ResultDisplay display(QLocale(QLocale::Russian, QLocale::Russia));
        const double total = timeOf([&] {
            figures.count = timeOf([&] { figures.rows = display.countRows(r); });
            figures.totals = timeOf([&] { display.loadTotals(r, mode); });
            // The chart's statement and then the grid's, in one step of the display.
            figures.chart = timeOf([&] { display.openQueries(r, devices, mode); });
        });
        figures.peakKb = statusKb("VmHWM");
        state.SetIterationTime(total);
        state.counters["intervals"] = double(display.gridQuery().recordCount());
        if (display.gridQuery().recordCount() == 0) state.SkipWithError("the grid has no rows");
    }
}

// Not the program's display: what a display that sums the table in one pass of its own would
// cost. Every record is read once from the file; of its fields only the filled ones are parsed
// and added to the sums of its interval (every column the chart and grid show), keyed by the
// DateTime text.
void BM_OnePassSumsForComparison(benchmark::State &state) {
    for (auto _ : state) {
        resetPeak();
        const double s = timeOf([&] {
            const DbfTable t = DbfTable::read(resultPath);
            std::map<std::string, std::vector<qint64>> sums;
            const int fields = t.fieldCount();
            for (qint64 r = 0; r < t.recordCount(); ++r) {
                if (t.isDeleted(r)) continue;
                const std::string_view key = t.rawField(r, 0);
                auto it = sums.find(std::string(key));
                if (it == sums.end())
                    it = sums.emplace(std::string(key), std::vector<qint64>(size_t(fields))).first;
                for (int f = 2; f < fields; ++f) {
                    const std::string_view raw = t.rawField(r, f);
                    if (raw.find_first_not_of(' ') == std::string_view::npos) continue;
                    const DbfTable::Cell c = t.cell(r, f);
                    qint64 n = 0;
                    std::string text(c.raw);
                    n = std::stoll(text);
                    it->second[size_t(f)] += n;
                }
            }
            benchmark::DoNotOptimize(sums);
            if (sums.empty()) state.SkipWithError("no interval was summed");
        });
        figures.onePass = s;
        figures.onePassPeakKb = statusKb("VmHWM");
        state.SetIterationTime(s);
    }
}

BENCHMARK(BM_OnePassSumsForComparison)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(kp::bench::quickOnce);

BENCHMARK(BM_DisplayOfTheWidestRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    kp::bench::useOffscreenWhenUnset();
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    dir = &tmp;
    resultPath = tmp.filePath(QStringLiteral("result.dbf"));
    std::printf("writing the result table of %d vehicles...\n", kVehicles);
    writeWideResultTable();
    figures.tableBytes = QFileInfo(resultPath).size();
    const int failed = kp::bench::runRegistered(argc, argv, "bench-result-display");
    const double mb = 1024.0 * 1024.0;
    std::printf("\nDisplay of %lld rows, %d vehicles, 08:00-20:00 by the minute (table %.0f MB):\n",
                static_cast<long long>(figures.rows), kVehicles, figures.tableBytes / mb);
    std::printf("  row count %.2f s, totals %.2f s, chart and grid %.2f s; together %.2f s\n",
                figures.count, figures.totals, figures.chart,
                figures.count + figures.totals + figures.chart);
    std::printf("  peak memory %.0f MB (%.0f MB before the statements); target: below the "
                "table's %.0f MB\n",
                figures.peakKb * 1024.0 / mb, figures.baseKb * 1024.0 / mb,
                figures.tableBytes / mb);
    std::printf("  for comparison, one pass of our own summing every column per interval: %.2f s, "
                "peak memory %.0f MB\n",
                figures.onePass, figures.onePassPeakKb * 1024.0 / mb);
    dir = nullptr;
    return failed;
}
