// The database layer under the loads of a run and its display:
//  - a week's one-minute intervals for four inputs: 40,320 SELECT MAX statements over a temp.dbf
//    of 10,080 records (one a minute, stamped 30 s past it), each through a new query object;
//    target 0.6 s, and at least 50 times slower with the sorted index disabled;
//  - 40,320 single-row INSERTs into a result table through one query object: target 0.5 s;
//  - the display's GROUP BY over a result table of 300,000 rows and 20 vehicles: target 2.5 s.
// Every figure is the time of the whole batch; the summary at the end sets them side by side.
// Beside each statement batch runs the path the program takes instead, in the same run: the
// interval maxima from one read of the export (IntervalMaxima), the rows appended without SQL
// text (ResultRows), the display's sums in one pass (GroupSums); the summary gives wall and CPU
// time of both and their ratio, and the benchmark fails when a batch did no work.
#include "Timing.h"
#include "calc/IntervalMaxima.h"
#include "calc/ResultRows.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/GroupSums.h"
#include "platform/localsql/Query.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "BenchRun.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

using namespace kp::localsql;

namespace {

constexpr double kWeekStart = 39951.0; // 18.05.2009 00:00, a Monday
// A day instead of the week in quick mode.
const int kMinutesPerWeek = kp::bench::sized(7 * 1440, 1440);
constexpr int kInputs = 4;

QTemporaryDir *dir = nullptr;
std::map<std::string, double> seconds;           // batch name -> seconds of its fastest run
std::map<std::string, kp::bench::Timed> fastest; // the same with CPU time, for comparisons
std::map<std::string, qint64> work;              // what a batch produced, for the checks

// The machine is shared: the summary keeps the fastest of a batch's runs.
void record(const std::string &name, double s) {
    auto it = seconds.find(name);
    if (it == seconds.end() || s < it->second) seconds[name] = s;
}

void recordTimed(const std::string &name, const kp::bench::Timed &t) {
    record(name, t.wall);
    auto it = fastest.find(name);
    if (it == fastest.end() || t.wall < it->second.wall) fastest[name] = t;
}

QString quotedPath(const QString &file) {
    QString p = dir->filePath(file);
    return u'\'' + p.replace(u'\'', QStringLiteral("''")) + u'\'';
}

// The bound texts of the calculation: 15 significant digits with a point.
QString boundText(double v) { return kp::floatToStr(v, QLocale::c()); }

void writeTempTable() {
    QList<DbfRow> rows;
    rows.reserve(kMinutesPerWeek);
    for (int m = 0; m < kMinutesPerWeek; ++m)
        rows << DbfRow{kWeekStart + (m * 60 + 30) / 86400.0, 2 * m + (m % 3), m};
    writeDbfTable(dir->filePath(QStringLiteral("temp.dbf")),
                  {dbfNumeric(QStringLiteral("TDATETIME"), 20, 12),
                   dbfNumeric(QStringLiteral("COUNTER1"), 10),
                   dbfNumeric(QStringLiteral("COUNTER2"), 10)},
                  rows);
}

// The statements of the run, built as the calculation builds them (not timed: that is the
// calculation's work, not the layer's).
QStringList intervalMaximaStatements() {
    const QString temp = quotedPath(QStringLiteral("temp.dbf"));
    QStringList out;
    for (int input = 1; input <= kInputs; ++input) {
        const QString head =
            QStringLiteral("SELECT MAX(COUNTER%1) as ValueC FROM %2 WHERE (TDATETIME > '")
                .arg((input - 1) % 2 + 1)
                .arg(temp);
        for (int j = 0; j < kMinutesPerWeek; ++j) {
            const double lo = (std::floor(kWeekStart * 1440) + j) / 1440.0;
            const double hi = lo + 1.0 / 1440.0;
            out << head + boundText(lo) + QStringLiteral("') AND (TDATETIME < '") + boundText(hi) +
                       QStringLiteral("')");
        }
    }
    return out;
}

// Each statement through a new query object, as the calculation does for every interval.
kp::bench::Timed runIntervalMaxima(const QStringList &statements, bool indexed) {
    setRangeIndexEnabled(indexed);
    qint64 sum = 0;
    const kp::bench::Timed t = kp::bench::timed([&] {
        for (const QString &sql : statements) {
            Query q;
            q.setSql(sql);
            q.open();
            sum += q.fieldByName(QStringLiteral("ValueC")).toLongLong();
        }
    });
    benchmark::DoNotOptimize(sum);
    work[indexed ? "max-indexed" : "max-scan"] = sum;
    setRangeIndexEnabled(true);
    return t;
}

// The bound texts of every interval, as the run forms them (not timed).
QList<QPair<QString, QString>> intervalBounds() {
    QList<QPair<QString, QString>> out;
    for (int j = 0; j < kMinutesPerWeek; ++j) {
        const double lo = (std::floor(kWeekStart * 1440) + j) / 1440.0;
        out.append({boundText(lo), boundText(lo + 1.0 / 1440.0)});
    }
    return out;
}

// The program's path: one read of the export per input, then every interval's maximum.
void BM_IntervalMaximaOnePass(benchmark::State &state) {
    static const bool written = (writeTempTable(), true);
    (void)written;
    const QList<QPair<QString, QString>> bounds = intervalBounds();
    const QString temp = dir->filePath(QStringLiteral("temp.dbf"));
    for (auto _ : state) {
        qint64 sum = 0;
        const kp::bench::Timed t = kp::bench::timed([&] {
            for (int input = 1; input <= kInputs; ++input) {
                const auto maxima = kp::calc::IntervalMaxima::read(temp, (input - 1) % 2 + 1);
                if (!maxima) return;
                for (const auto &[lo, hi] : bounds)
                    sum += maxima->highest(lo, hi).toLongLong();
            }
        });
        state.SetIterationTime(t.wall);
        recordTimed("max-one-pass", t);
        work["max-one-pass"] = sum;
    }
}

void BM_IntervalMaxima(benchmark::State &state) {
    static const bool written = (writeTempTable(), true);
    (void)written;
    const bool indexed = state.range(0) != 0;
    const QStringList statements = intervalMaximaStatements();
    // The file is read (and indexed) at the first statement, once in a run.
    Query(statements.first()).open();
    for (auto _ : state) {
        const kp::bench::Timed t = runIntervalMaxima(statements, indexed);
        state.SetIterationTime(t.wall);
        recordTimed(indexed ? "max-indexed" : "max-scan", t);
    }
    state.counters["statements"] = kInputs * kMinutesPerWeek;
    state.SetLabel(indexed ? "sorted index" : "index disabled");
}

void BM_Inserts(benchmark::State &state) {
    const QString R = quotedPath(QStringLiteral("result.dbf"));
    for (auto _ : state) {
        QFile::remove(dir->filePath(QStringLiteral("result.dbf")));
        Query resultQuery;
        resultQuery.setSql(
            QStringLiteral("CREATE TABLE %1 (DateTime VARCHAR(20), DTSTR VARCHAR(20), INKolvo "
                           "VARCHAR(10), OUTKolvo VARCHAR(10) , IN517 VARCHAR(10), OUT517 "
                           "VARCHAR(10))")
                .arg(R));
        resultQuery.execSql();
        const QLocale ru(QLocale::Russian, QLocale::Russia);
        QStringList statements;
        for (int k = 0; k < kInputs * kMinutesPerWeek; ++k) {
            const double t = (std::floor(kWeekStart * 1440) + k % kMinutesPerWeek) / 1440.0;
            statements << QStringLiteral("INSERT INTO %1 (DateTime, DTSTR, INKolvo, OUTKolvo, "
                                         "IN517, OUT517) VALUES ('%2', '%3', '%4', '0', '%4', '0')")
                              .arg(R, kp::floatToStr(t, ru), kp::dateTimeToStr(t, ru))
                              .arg(k % 7 + 1);
        }
        const kp::bench::Timed t = kp::bench::timed([&] {
            for (const QString &sql : statements) {
                resultQuery.clear();
                resultQuery.setSql(sql);
                resultQuery.execSql();
            }
        });
        state.SetIterationTime(t.wall);
        recordTimed("insert", t);
        work["insert"] = DbfTable::read(dir->filePath(QStringLiteral("result.dbf"))).recordCount();
    }
    state.counters["statements"] = kInputs * kMinutesPerWeek;
}

// The same rows through the table's appender, flushed at the end of each input as the run does.
void BM_AppendedRows(benchmark::State &state) {
    const QString path = dir->filePath(QStringLiteral("appended.dbf"));
    const QString R = quotedPath(QStringLiteral("appended.dbf"));
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    for (auto _ : state) {
        QFile::remove(path);
        Query(QStringLiteral("CREATE TABLE %1 (DateTime VARCHAR(20), DTSTR VARCHAR(20), INKolvo "
                             "VARCHAR(10), OUTKolvo VARCHAR(10) , IN517 VARCHAR(10), OUT517 "
                             "VARCHAR(10))")
                  .arg(R))
            .execSql();
        QList<QPair<QString, QString>> texts;
        for (int m = 0; m < kMinutesPerWeek; ++m) {
            const double t = (std::floor(kWeekStart * 1440) + m) / 1440.0;
            texts.append({kp::floatToStr(t, ru), kp::dateTimeToStr(t, ru)});
        }
        const kp::bench::Timed t = kp::bench::timed([&] {
            kp::calc::ResultRows rows(path);
            for (int k = 0; k < kInputs * kMinutesPerWeek; ++k) {
                const auto &[dt, text] = texts[k % kMinutesPerWeek];
                rows.add(QStringLiteral("517"), dt, text, k % 7 + 1, 0);
                if ((k + 1) % kMinutesPerWeek == 0) rows.flush();
            }
        });
        state.SetIterationTime(t.wall);
        recordTimed("append", t);
        work["append"] = DbfTable::read(path).recordCount();
    }
}

constexpr int kVehicles = 20;
const int kGroupRows = kp::bench::sized(300000, 20000);

int device(int v) { return v == 0 ? 12 : 1000 + v; }

void writeResultTable() {
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QList<DbfField> fields{
        dbfCharacter(QStringLiteral("DateTime"), 20), dbfCharacter(QStringLiteral("DTSTR"), 20),
        dbfCharacter(QStringLiteral("INKolvo"), 10), dbfCharacter(QStringLiteral("OUTKolvo"), 10)};
    for (int v = 0; v < kVehicles; ++v)
        fields << dbfCharacter(QStringLiteral("IN%1").arg(device(v)), 10)
               << dbfCharacter(QStringLiteral("OUT%1").arg(device(v)), 10);
    // Two inputs a vehicle, one row each per one-minute interval: 7,500 intervals.
    const int intervals = kGroupRows / (kVehicles * 2);
    QList<DbfRow> rows;
    rows.reserve(kGroupRows);
    for (int v = 0; v < kVehicles; ++v) {
        for (int j = 0; j < intervals; ++j) {
            const double t = (std::floor(kWeekStart * 1440) + j) / 1440.0;
            const QString dt = kp::floatToStr(t, ru), text = kp::dateTimeToStr(t, ru);
            for (int input = 0; input < 2; ++input) {
                DbfRow row(4 + 2 * kVehicles);
                const int n = (j + v + input) % 5 + 1;
                row[0] = dt;
                row[1] = text;
                row[2] = input == 0 ? QString::number(n) : QStringLiteral("0");
                row[3] = input == 0 ? QStringLiteral("0") : QString::number(-n);
                row[4 + 2 * v] = row[2];
                row[5 + 2 * v] = row[3];
                rows << row;
            }
        }
    }
    writeDbfTable(dir->filePath(QStringLiteral("big.dbf")), fields, rows);
}

QString groupStatement(bool allVehicles) {
    QString g;
    for (int v = 0; v < (allVehicles ? kVehicles : 1); ++v)
        g += QStringLiteral(
                 ", SUM(CAST(IN%1 as integer)) as IN%1, SUM(-CAST(OUT%1 as integer)) as OUT%1")
                 .arg(device(v));
    return QStringLiteral("SELECT DateTime, DTSTR, SUM(CAST(INKolvo as integer)) as INKolvo, "
                          "SUM(-CAST(OUTKolvo as integer)) as OUTKolvo ") +
           g + QStringLiteral(" FROM ") + quotedPath(QStringLiteral("big.dbf")) +
           QStringLiteral(" GROUP BY DateTime, DTSTR ORDER BY DateTime");
}

void BM_GroupBy(benchmark::State &state) {
    static const bool written = (writeResultTable(), true);
    (void)written;
    const bool allVehicles = state.range(0) != 0;
    const bool cold = state.range(1) != 0;
    const QString sql = groupStatement(allVehicles);
    if (!cold) Query(sql).open();
    qint64 rows = 0;
    for (auto _ : state) {
        if (cold) Engine::closeForThisThread(); // the file is read again, as after a run
        const kp::bench::Timed t = kp::bench::timed([&] {
            Query q(sql);
            q.open();
            rows = q.recordCount();
        });
        state.SetIterationTime(t.wall);
        const std::string name =
            std::string("group-") + (allVehicles ? "20" : "1") + (cold ? "-cold" : "-warm");
        recordTimed(name, t);
        work[name] = rows;
    }
    state.counters["result_rows"] = double(rows);
    state.SetLabel(
        std::string(allVehicles ? "20 vehicles' columns" : "the statement with IN12/OUT12") +
        (cold ? ", file read first" : ", table already read"));
}

// The display's sums of every column per interval in one read of the file.
void BM_GroupSumsOnePass(benchmark::State &state) {
    static const bool written = (writeResultTable(), true);
    (void)written;
    for (auto _ : state) {
        qint64 groups = 0;
        const kp::bench::Timed t = kp::bench::timed([&] {
            const auto sums =
                GroupSums::read(dir->filePath(QStringLiteral("big.dbf")),
                                {QStringLiteral("DateTime"), QStringLiteral("DTSTR")});
            groups = sums ? sums->groupCount() : 0;
        });
        state.SetIterationTime(t.wall);
        recordTimed("group-one-pass", t);
        work["group-one-pass"] = groups;
    }
}

BENCHMARK(BM_IntervalMaximaOnePass)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(kp::bench::quickOnce);
BENCHMARK(BM_IntervalMaxima)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(kp::bench::quickOnce);
BENCHMARK(BM_IntervalMaxima)->Arg(0)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Inserts)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(kp::bench::quickOnce);
BENCHMARK(BM_AppendedRows)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(kp::bench::quickOnce);
BENCHMARK(BM_GroupBy)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(kp::bench::quickOnce);
BENCHMARK(BM_GroupSumsOnePass)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply(kp::bench::quickOnce);

} // namespace

int main(int argc, char **argv) {
    kp::bench::useOffscreenWhenUnset();
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    dir = &tmp;
    if (kp::bench::runRegistered(argc, argv, "bench-localsql") != 0) return 1;
    auto at = [](const char *k) { return seconds.count(k) ? seconds[k] : -1.0; };
    std::printf("\nFastest run of each batch:\n");
    std::printf("40,320 SELECT MAX: %.3f s with the sorted index, %.3f s without it (%.0f times "
                "slower; target: at most 0.6 s, at least 50 times)\n",
                at("max-indexed"), at("max-scan"),
                at("max-indexed") > 0 ? at("max-scan") / at("max-indexed") : 0.0);
    std::printf("40,320 INSERTs: %.3f s (target: at most 0.5 s)\n", at("insert"));
    std::printf("GROUP BY over 300,000 rows, 20 vehicles: %.3f s with the file read first, %.3f s "
                "on a table already read, %.3f s for the one-vehicle statement (target: at most "
                "2.5 s)\n",
                at("group-20-cold"), at("group-20-warm"), at("group-1-warm"));
    std::printf("\nThe program's paths against the statements, in this run:\n");
    kp::bench::printComparison("40,320 interval maxima (SELECT MAX with the sorted index, then one "
                               "read of the export per input)",
                               fastest["max-indexed"], fastest["max-one-pass"], 0.1);
    kp::bench::printComparison("40,320 rows (INSERT statements, then the table's appender)",
                               fastest["insert"], fastest["append"], 0.5);
    kp::bench::printComparison("sums per interval over 300,000 rows, 20 vehicles, file read first "
                               "(GROUP BY, then one pass)",
                               fastest["group-20-cold"], fastest["group-one-pass"], 0.5);
    // Only where the batch ran (a filter may pick some).
    const auto check = [](const char *batch, bool ok, const char *what) {
        if (work.count(batch)) kp::bench::requireWork(ok, what);
    };
    check("max-indexed", work["max-indexed"] > 0, "the SELECT MAX statements found nothing");
    check("max-one-pass", work["max-one-pass"] == work["max-indexed"] || !work.count("max-indexed"),
          "the interval maxima differ from the statements' (or found nothing)");
    check("max-one-pass", work["max-one-pass"] > 0, "the interval maxima found nothing");
    check("insert", work["insert"] == kInputs * kMinutesPerWeek, "the INSERTs wrote no rows");
    check("append", work["append"] == kInputs * kMinutesPerWeek, "the appender wrote no rows");
    check("group-20-cold", work["group-20-cold"] > 0, "the GROUP BY gave no rows");
    check("group-one-pass",
          work["group-one-pass"] > 0 &&
              (!work.count("group-20-cold") || work["group-one-pass"] == work["group-20-cold"]),
          "the one pass gave no interval, or not the statement's");
    dir = nullptr;
    return 0;
}
