// The calculation and its display. One vehicle with four counted inputs over one week in
// one-minute intervals (10,080 intervals an input, 40,320 interval queries) against a
// kelvon-monitor with a week of records (and the day before it) imported: the whole run through
// the window (target 3 s) and its counting part (target 1.5 s), with and without the look-back
// and the checks of the counter data (the run thread's CPU time, counting_s, at most 10 percent
// more with them: medians of five alternating runs each), the checks alone, with the split into
// server, queries, inserts and interface updates. ShowResults over a result table of 100,000 rows
// and 20 vehicles (target 1 s). The benchmark runs its own session bus and an offscreen window.
//
// The whole run and ShowResults run twice: by the statements (statements:1, the reference: one
// SELECT MAX per interval, one INSERT per row, the display's GROUP BY statements) and as the
// program runs (statements:0); the summary gives wall and CPU time of both and their ratio, and
// the benchmark fails when a run wrote no rows or the grid misses its intervals.
#include "BenchRun.h"
#include "MonitorEnvironment.h"
#include "Timing.h"
#include "app/CarsTreeView.h"
#include "app/FleetTree.h"
#include "app/Mainform.h"
#include "calc/Checks.h"
#include "calc/Thread.h"
#include "platform/core/AppDir.h"
#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/SqlEngine.h"
#include "results/ResultDisplay.h"
#include "server/Kelvon_ocx.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGroupBox>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The fastest iteration of each benchmark configuration, and whether its work happened.
std::map<std::string, kp::bench::Timed> fastest;
std::map<std::string, bool> workDone;

void recordTimed(const std::string &name, const kp::bench::Timed &t) {
    auto it = fastest.find(name);
    if (it == fastest.end() || t.wall < it->second.wall) fastest[name] = t;
}

// The display as the program makes it, or by the statements.
void useDisplay(TForm1 &w, bool statements) {
    w.Results = std::make_unique<kp::results::ResultDisplay>(
        QLocale::system(),
        statements ? kp::results::Aggregation::Statements : kp::results::Aggregation::OnePass);
}

constexpr int kDevice = 4711;
const QDate kMonday(2024, 6, 3);

std::unique_ptr<kp::bench::MonitorEnvironment> env;

bool setUp() {
    env = std::make_unique<kp::bench::MonitorEnvironment>();
    if (!env->startBus()) return false;

    // One vehicle, its four inputs counted, a record every 37 seconds for the week and the day
    // before it (what the look-back reads).
    const QByteArray fleet =
        kp::bench::fleetHeader() + "depot.kgr,Автоколонна,,,4711,ЛиАЗ-5256,АВ 471 63,,,,,\n";
    QByteArray records = "device,time,channel,counter1,counter2,counter3,counter4\n";
    int c[4] = {0, 0, 0, 0};
    for (QDateTime t(kMonday.addDays(-1), QTime(0, 0, 11));
         t < QDateTime(kMonday.addDays(7), QTime(0, 0)); t = t.addSecs(37)) {
        for (int i = 0; i < 4; ++i)
            c[i] += (t.time().second() + i) % 5;
        records += QStringLiteral("%1,%2,GSM,%3,%4,%5,%6\n")
                       .arg(kDevice)
                       .arg(t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
                       .arg(c[0])
                       .arg(c[1])
                       .arg(c[2])
                       .arg(c[3])
                       .toUtf8();
    }
    const QString appDir = env->path(QStringLiteral("app"));
    if (!kp::bench::writeFile(appDir + "/TS/Cars.ini",
                              "[4711]\r\nD1=2\r\nD2=3\r\nD3=4\r\nD4=2\r\n"))
        return false;
    kp::setAppDirForTests(appDir);
    return env->import(QStringLiteral("fleet"), fleet) &&
           env->import(QStringLiteral("records"), records) && env->startServer();
}

bool idle(const TForm1 &w) { return w.CalcThread.isNull() && w.GroupBox2->isEnabled(); }

// A message box the window opens (a failed run, a refused result table) would wait for a click
// that never comes: the benchmark ends with its text instead of hanging.
void failOnMessageBoxes(QApplication &app) {
    auto *watch = new QTimer(&app);
    QObject::connect(watch, &QTimer::timeout, [] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) return;
        const auto *box = qobject_cast<QMessageBox *>(modal);
        kp::bench::requireWork(false, qPrintable(QStringLiteral("the window shows a message: ") +
                                                 (box ? box->text() : modal->windowTitle())));
    });
    watch->start(50);
}

// The window set up for "Расчет" over the week in minutes of the one vehicle.
bool prepareWeekRun(TForm1 &w) {
    w.Automation = new TKelvonAutomation(&w);
    w.show(); // as the program runs: the chart lays out its axis for the window it is in
    w.ResultPath = kp::appDir() + QStringLiteral("/result.dbf");
    w.FillCarsTree();
    auto *model = static_cast<QStandardItemModel *>(w.trvCars->model());
    const QModelIndexList found =
        model->match(model->index(0, 0), Qt::DisplayRole, QStringLiteral("ЛиАЗ*"), 1,
                     Qt::MatchWildcard | Qt::MatchRecursive);
    if (found.isEmpty()) return false;
    w.trvCars->selectionModel()->select(found.first(), QItemSelectionModel::ClearAndSelect);
    w.DateBegin->setDate(kMonday);
    w.TimeBegin->setTime(QTime(0, 0));
    w.DateEnd->setDate(kMonday.addDays(7));
    w.TimeEnd->setTime(QTime(0, 0));
    w.cmbTimeInterval->setCurrentIndex(4); // "1 минута"
    w.cmbTimeIntervalChange();
    return true;
}

// One "Расчет" through the window until the display is rebuilt: adds the run's timings and the
// seconds of the display after it; returns the rows of the result.
qint64 runOnce(TForm1 &w, kp::calc::RunTimings &sum, double &displaySeconds) {
    QElapsedTimer finishedAt;
    w.Button1Click();
    auto *thread = qobject_cast<kp::calc::CountThread *>(w.CalcThread.data());
    QObject::connect(
        thread, &QThread::finished, thread,
        [thread, &sum, &finishedAt] {
            const kp::calc::RunTimings &t = thread->calculation().timings();
            sum.serverNs += t.serverNs;
            sum.queryNs += t.queryNs;
            sum.insertNs += t.insertNs;
            sum.updateNs += t.updateNs;
            sum.countingNs += t.countingNs;
            sum.threadCpuNs += t.threadCpuNs;
            finishedAt.start();
        },
        Qt::DirectConnection);
    // Wait in the event loop (not spinning, which would take a core from the run).
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (idle(w)) loop.quit();
    });
    poll.start(5);
    // A run that never ends (a server that stopped answering) fails the benchmark.
    QTimer::singleShot(std::chrono::minutes(5), &loop, [] {
        kp::bench::requireWork(false, "the run did not end within 5 minutes");
    });
    loop.exec();
    displaySeconds += finishedAt.nsecsElapsed() / 1e9;
    return kp::localsql::DbfTable::read(w.ResultPath).recordCount();
}

// "Расчет" over the week in minutes, through the window, until the display is rebuilt; with the
// look-back before the period and the checks of the counter data (checks:1, as the program runs)
// and without them (checks:0). counting_s is the run thread's CPU time, count_input_s the wall
// time of the counting of the inputs.
void BM_WholeRun(benchmark::State &state) {
    TForm1 w;
    w.RunChecks = state.range(0) != 0;
    const bool statements = state.range(1) != 0;
    w.RunStatements = statements;
    useDisplay(w, statements);
    if (!prepareWeekRun(w)) {
        state.SkipWithError("the vehicle is not in the tree");
        return;
    }
    kp::calc::RunTimings sum;
    double displaySeconds = 0;
    qint64 rows = 0;
    const std::string name =
        std::string("run-checks") + (w.RunChecks ? "1" : "0") + (statements ? "-statements" : "");
    for (auto _ : state) {
        const auto wall = std::chrono::steady_clock::now();
        const double cpu = kp::bench::processCpuSeconds();
        rows = runOnce(w, sum, displaySeconds);
        recordTimed(name,
                    {std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count(),
                     kp::bench::processCpuSeconds() - cpu});
    }
    workDone[name] = rows > 0;
    const double n = double(state.iterations());
    state.counters["server_s"] = sum.serverNs / 1e9 / n;
    state.counters["queries_s"] = sum.queryNs / 1e9 / n;
    state.counters["inserts_s"] = sum.insertNs / 1e9 / n;
    state.counters["posting_s"] = sum.updateNs / 1e9 / n;
    state.counters["count_input_s"] = sum.countingNs / 1e9 / n;
    state.counters["counting_s"] = sum.threadCpuNs / 1e9 / n;
    state.counters["display_s"] = displaySeconds / n; // main thread after the run: ShowResults
    state.counters["rows"] = double(rows);
    if (rows == 0) state.SkipWithError("the run wrote no rows");
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The medians of the look-back and checks cost, for the summary.
double lookBackWithout = 0, lookBackWith = 0;

// What the look-back and the checks cost: the run thread's CPU time (counting_s) of the whole
// run as the program runs it, five runs without them and five with, alternating so that both meet
// the same machine; the medians compared. More than 10 percent more fails the benchmark.
void BM_LookBackAndChecksCost(benchmark::State &state) {
    TForm1 w;
    useDisplay(w, false);
    if (!prepareWeekRun(w)) {
        state.SkipWithError("the vehicle is not in the tree");
        return;
    }
    // One of each in quick mode, which shows that both runs happen; the figure then says little,
    // and only the full run holds it to its limit.
    const int kRuns = kp::bench::sized(5, 1);
    std::vector<double> without, with;
    qint64 rows = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            for (const bool on : {false, true}) {
                w.RunChecks = on;
                kp::calc::RunTimings t;
                double display = 0;
                rows = runOnce(w, t, display);
                (on ? with : without).push_back(double(t.threadCpuNs) / 1e9);
            }
        }
    }
    lookBackWithout = median(without);
    lookBackWith = median(with);
    workDone["look-back cost"] = rows > 0;
    state.counters["counting_s_without"] = lookBackWithout;
    state.counters["counting_s_with"] = lookBackWith;
    state.counters["more_percent"] =
        lookBackWithout > 0 ? 100.0 * (lookBackWith - lookBackWithout) / lookBackWithout : 0;
    state.counters["rows"] = double(rows);
    if (rows == 0) state.SkipWithError("the run wrote no rows");
}

// ShowResults over 100,000 rows of 20 vehicles (5,000 hourly intervals each; a tenth of that in
// quick mode), read afresh from the file as after a run.
void BM_ShowResults(benchmark::State &state) {
    constexpr int kVehicles = 20;
    const int kIntervals = kp::bench::sized(5000, 500);
    const QString path = env->path(QStringLiteral("show/result.dbf"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QStringList cars;
    QList<kp::localsql::DbfField> fields{
        kp::localsql::dbfCharacter(QStringLiteral("DateTime"), 20),
        kp::localsql::dbfCharacter(QStringLiteral("DTSTR"), 20),
        kp::localsql::dbfCharacter(QStringLiteral("INKolvo"), 10),
        kp::localsql::dbfCharacter(QStringLiteral("OUTKolvo"), 10)};
    for (int v = 0; v < kVehicles; ++v) {
        cars << QString::number(500 + v);
        fields << kp::localsql::dbfCharacter(QStringLiteral("IN") + cars.last(), 10)
               << kp::localsql::dbfCharacter(QStringLiteral("OUT") + cars.last(), 10);
    }
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QList<kp::localsql::DbfRow> rows;
    rows.reserve(kVehicles * kIntervals);
    const double first = kp::toSerial(kMonday, QTime(0, 0));
    for (int v = 0; v < kVehicles; ++v)
        for (int j = 0; j < kIntervals; ++j) {
            const double t = first + j / 24.0;
            const QString in = QString::number((j + v) % 17),
                          out = QString::number(-((j * v) % 13));
            kp::localsql::DbfRow row(fields.size());
            row[0] = kp::floatToStr(t, ru);
            row[1] = kp::dateTimeToStr(t, ru);
            row[2] = in;
            row[3] = out;
            row[4 + 2 * v] = in;
            row[5 + 2 * v] = out;
            rows << row;
        }
    kp::localsql::writeDbfTable(path, fields, rows);

    TForm1 w;
    const bool statements = state.range(0) != 0;
    useDisplay(w, statements);
    w.ResultPath = path;
    w.SelectedCars = std::make_unique<QStringList>(cars);
    w.IntervalsPerDay = 24;
    w.show();
    const std::string name = statements ? "show-statements" : "show";
    for (auto _ : state) {
        state.PauseTiming();
        // The table is read again, as after a run.
        kp::localsql::Engine::closeForThisThread();
        w.Results->release();
        state.ResumeTiming();
        recordTimed(name, kp::bench::timed([&] {
                        w.ShowResults();
                        QCoreApplication::processEvents(); // the chart and grid paint
                    }));
    }
    state.counters["grid_rows"] = w.DBGrid1->model() ? w.DBGrid1->model()->rowCount() : 0;
    workDone[name] = w.DBGrid1->model() && w.DBGrid1->model()->rowCount() == kIntervals;
    if (!workDone[name]) state.SkipWithError("the grid does not show the intervals");
}

// The checks of the counter data alone, fed what the whole run above sees: four inputs of one
// vehicle over a week in minutes, a record in most intervals and a row in many.
void BM_ChecksOfAWeek(benchmark::State &state) {
    constexpr std::int64_t kIntervals = 7 * 1440;
    const kp::calc::IntervalGrid grid(kp::toSerial(kMonday, QTime(0, 0)), 1440);
    const kp::config::InputRoles roles = kp::config::inputRolesFromStored({2, 3, 4, 2});
    std::size_t notes = 0;
    for (auto _ : state) {
        kp::calc::DataChecks checks(QLocale(QLocale::Russian, QLocale::Russia));
        for (int input = 1; input <= 4; ++input) {
            checks.beginInput(kDevice, input, roles[input - 1], grid);
            double reading = 0;
            for (std::int64_t j = 0; j < kIntervals; ++j) {
                if (j % 997 == 0) continue; // now and then an interval without a record
                const std::int64_t count = (j + input) % 3;
                const double before = reading;
                reading += double(count);
                const std::int64_t in =
                    roles[input - 1] == kp::config::InputRole::Leaving ? 0 : count;
                const std::int64_t out =
                    roles[input - 1] == kp::config::InputRole::Entering ? 0 : -count;
                checks.interval(j, {true, false, before, reading, count, in, out});
            }
            checks.endInput();
        }
        checks.endVehicle(QStringLiteral("ЛиАЗ-5256"), true);
        notes += std::size_t(checks.notes().size());
        benchmark::DoNotOptimize(notes);
    }
    state.counters["intervals"] = double(4 * kIntervals);
}

} // namespace

BENCHMARK(BM_ChecksOfAWeek)->Unit(benchmark::kMillisecond)->Apply(kp::bench::quickOnce);
BENCHMARK(BM_WholeRun)
    ->ArgNames({"checks", "statements"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Apply(kp::bench::quickOnce);
BENCHMARK(BM_LookBackAndChecksCost)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ShowResults)
    ->ArgName("statements")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->Apply(kp::bench::quickOnce);

int main(int argc, char **argv) {
    kp::bench::useOffscreenWhenUnset();
    QApplication app(argc, argv);
    failOnMessageBoxes(app);
    const int rc =
        kp::bench::runBenchmarks(argc, argv, "bench-calculation", setUp, [] { env.reset(); });
    if (rc != 0) return rc;
    std::printf("\nThe program's paths against the statements, in this run (fastest iteration):\n");
    if (fastest.count("run-checks1") && fastest.count("run-checks1-statements"))
        kp::bench::printComparison("whole run, one vehicle, a week by the minute, with the checks",
                                   fastest["run-checks1-statements"], fastest["run-checks1"], 0.5);
    if (fastest.count("show") && fastest.count("show-statements"))
        kp::bench::printComparison(kp::bench::quickMode()
                                       ? "ShowResults, 10,000 rows of 20 vehicles (quick mode)"
                                       : "ShowResults, 100,000 rows of 20 vehicles",
                                   fastest["show-statements"], fastest["show"], 0.3);
    if (workDone.count("look-back cost")) {
        const double more =
            lookBackWithout > 0 ? 100.0 * (lookBackWith - lookBackWithout) / lookBackWithout : 0;
        std::printf("look-back and checks, the run thread's CPU time (median of %d each, "
                    "alternating):\n  without %.3f s, with %.3f s: %+.1f%% (at most 10%%: %s)\n",
                    kp::bench::sized(5, 1), lookBackWithout, lookBackWith, more,
                    more <= 10 ? "met" : "NOT MET");
        if (!kp::bench::quickMode())
            kp::bench::requireWork(more <= 10,
                                   "the look-back and the checks cost more than 10 percent");
    }
    // Only the configurations a filter let run.
    for (const auto &[name, done] : workDone)
        kp::bench::requireWork(done, (name + ": the work did not happen (no rows, or the grid "
                                             "misses its intervals)")
                                         .c_str());
    return 0;
}
