// The database layer under the loads of a run and its display:
//  - a week's one-minute intervals for four inputs: 40,320 SELECT MAX statements over a temp.dbf
//    of 10,080 records (one a minute, stamped 30 s past it), each through a new query object;
//    target 0.6 s, and at least 50 times slower with the sorted index disabled;
//  - 40,320 single-row INSERTs into a result table through one query object: target 0.5 s;
//  - the display's GROUP BY over a result table of 300,000 rows and 20 vehicles: target 2.5 s.
// Every figure is the time of the whole batch; the summary at the end sets them side by side.
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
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
std::map<std::string, double> seconds; // batch name -> seconds of its fastest run

// The machine is shared: the summary keeps the fastest of a batch's runs.
void record(const std::string &name, double s) {
    auto it = seconds.find(name);
    if (it == seconds.end() || s < it->second) seconds[name] = s;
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
double runIntervalMaxima(const QStringList &statements, bool indexed) {
    setRangeIndexEnabled(indexed);
    const auto start = std::chrono::steady_clock::now();
    qint64 sum = 0;
    for (const QString &sql : statements) {
        Query q;
        q.setSql(sql);
        q.open();
        sum += q.fieldByName(QStringLiteral("ValueC")).toLongLong();
    }
    benchmark::DoNotOptimize(sum);
    setRangeIndexEnabled(true);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_IntervalMaxima(benchmark::State &state) {
    static const bool written = (writeTempTable(), true);
    (void)written;
    const bool indexed = state.range(0) != 0;
    const QStringList statements = intervalMaximaStatements();
    // The file is read (and indexed) at the first statement, once in a run.
    Query(statements.first()).open();
    for (auto _ : state) {
        const double s = runIntervalMaxima(statements, indexed);
        state.SetIterationTime(s);
        record(indexed ? "max-indexed" : "max-scan", s);
    }
    Query last(statements.last());
    last.open();
    if (last.fieldByName(QStringLiteral("ValueC")).isNull())
        state.SkipWithError("the statements found no records");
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
        const auto start = std::chrono::steady_clock::now();
        for (const QString &sql : statements) {
            resultQuery.clear();
            resultQuery.setSql(sql);
            resultQuery.execSql();
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        record("insert", s);
        Query count(QStringLiteral("SELECT COUNT(*) AS N FROM %1").arg(R));
        count.open();
        if (count.fieldByName(QStringLiteral("N")).toInt() != kInputs * kMinutesPerWeek)
            state.SkipWithError("the rows were not all inserted");
    }
    state.counters["statements"] = kInputs * kMinutesPerWeek;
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
        const auto start = std::chrono::steady_clock::now();
        Query q(sql);
        q.open();
        rows = q.recordCount();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        record(std::string("group-") + (allVehicles ? "20" : "1") + (cold ? "-cold" : "-warm"), s);
    }
    state.counters["result_rows"] = double(rows);
    if (rows == 0) state.SkipWithError("the GROUP BY gave no rows");
    state.SetLabel(
        std::string(allVehicles ? "20 vehicles' columns" : "the statement with IN12/OUT12") +
        (cold ? ", file read first" : ", table already read"));
}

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
BENCHMARK(BM_GroupBy)
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 0})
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
    const int failed = kp::bench::runRegistered(argc, argv, "bench-localsql");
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
    dir = nullptr;
    return failed;
}
