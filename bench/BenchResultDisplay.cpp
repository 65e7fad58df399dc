// The result display (ResultDisplay, as the window runs it) of the largest run the result table
// can hold: 510 vehicles from 08:00 to 20:00 by the minute. Each vehicle has an entering and a
// leaving input with a count in every sixth minute, so result.dbf has 122,400 rows of 10,261 bytes
// (1.26 GB, the dBASE level 7 layout with 1,024 fields). The display runs its four statements (row
// count, totals, chart and grid of mode "Вход./Выход.") on a fresh connection, as after a run, and
// the benchmark prints their wall and CPU time and the peak memory of the process while they
// ran, beside the size of the table; first by the statements (the reference), then in the one
// pass of ResultDisplay; both must give the same grid.
//
// Peak memory is the kernel's high-water mark of the resident set (VmHWM), reset just before the
// statements; the file's pages in the page cache are not part of it.
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"
#include "platform/localsql/SqlEngine.h"
#include "results/ResultDisplay.h"

#include "Timing.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "BenchRun.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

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
// The grid of the one pass, which must equal the reference path's.
std::shared_ptr<const kp::localsql::ResultSet> onePassRows;

struct Figures {
    kp::bench::Timed reference, onePass;
    qint64 referencePeakKb = -1, onePassPeakKb = -1, baseKb = -1, tableBytes = -1;
    qint64 rows = -1, intervals = -1;
    bool same = false, usedOnePass = false;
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

// The whole display of mode "Вход./Выход." on a fresh connection, as after a run: row count,
// totals, chart and grid.
kp::bench::Timed display(kp::results::ResultDisplay &d, qint64 *peakKb) {
    Engine::closeForThisThread(); // the main thread's connection meets the file anew
    resetPeak();
    const kp::bench::Timed t = kp::bench::timed([&] {
        if (d.countRows(resultPath) > 0) {
            d.loadTotals(resultPath, kp::results::DisplayMode::InOut);
            d.openQueries(resultPath, devices, kp::results::DisplayMode::InOut);
        }
    });
    *peakKb = statusKb("VmHWM");
    return t;
}

void BM_DisplayInOnePass(benchmark::State &state) {
    for (auto _ : state) {
        kp::results::ResultDisplay d(QLocale(QLocale::Russian, QLocale::Russia));
        figures.baseKb = statusKb("VmRSS");
        figures.onePass = display(d, &figures.onePassPeakKb);
        state.SetIterationTime(figures.onePass.wall);
        figures.rows = d.rowCountQuery().isOpen()
                           ? d.rowCountQuery().fieldByName(QStringLiteral("count1")).toLongLong()
                           : 0;
        figures.intervals = d.gridQuery().recordCount();
        figures.usedOnePass = d.usedOnePass();
        onePassRows = d.gridQuery().resultSet();
        state.counters["intervals"] = double(figures.intervals);
    }
}

void BM_DisplayByTheStatements(benchmark::State &state) {
    for (auto _ : state) {
        kp::results::ResultDisplay d(QLocale(QLocale::Russian, QLocale::Russia),
                                     kp::results::Aggregation::Statements);
        figures.reference = display(d, &figures.referencePeakKb);
        state.SetIterationTime(figures.reference.wall);
        figures.same = onePassRows && d.gridQuery().resultSet() &&
                       onePassRows->rows == d.gridQuery().resultSet()->rows;
        onePassRows.reset();
    }
}

// The one pass first: its peak memory is then not the reference's left-overs, and its grid is
// there for the reference's to be compared with.
BENCHMARK(BM_DisplayInOnePass)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DisplayByTheStatements)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    if (kp::bench::runRegistered(argc, argv, "bench-result-display") != 0) return 1;
    const double mb = 1024.0 * 1024.0;
    std::printf("\nDisplay of %lld rows, %d vehicles, 08:00-20:00 by the minute, %lld intervals "
                "(table %.0f MB):\n",
                static_cast<long long>(figures.rows), kVehicles,
                static_cast<long long>(figures.intervals), figures.tableBytes / mb);
    kp::bench::printComparison("row count, totals, chart and grid", figures.reference,
                               figures.onePass, 3.0);
    std::printf("  peak memory: reference %.0f MB, now %.0f MB (%.0f MB before; target: at most "
                "300 MB)\n",
                figures.referencePeakKb * 1024.0 / mb, figures.onePassPeakKb * 1024.0 / mb,
                figures.baseKb * 1024.0 / mb);
    kp::bench::requireWork(figures.rows > 0 && figures.intervals > 0, "the table had no rows");
    kp::bench::requireWork(figures.usedOnePass, "the display did not sum in one pass");
    kp::bench::requireWork(figures.same, "the one pass did not give the statements' grid");
    dir = nullptr;
    return 0;
}
