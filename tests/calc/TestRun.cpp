// One calculation run without its thread and without a monitoring server: a fake server that
// exports records through the real dBASE writer, fake roles, and the real local SQL layer. The
// rows of result.dbf are compared with counts computed here from the exported readings.
#include "calc/Checks.h"
#include "calc/Intervals.h"
#include "calc/Run.h"
#include "calc/Thread.h"
#include "monitor/DemoFleet.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"
#include "tests/support/Worker.h"

#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <memory>
#include <optional>
#include <sys/stat.h>

using namespace kp::calc;
using kp::localsql::DbfRow;

namespace {

struct Record {
    double when;
    QList<QVariant> counters; // COUNTER1..COUNTER4
};
} // namespace
Q_DECLARE_METATYPE(Record)
namespace {

// What the run told the window, in order.
class Recorder : public RunObserver {
public:
    QStringList events;
    QStringList selection;
    std::function<void()> onInterval;
    void statusMessage(const QString &t) override { events << "msg " + t; }
    void progressRange(std::int64_t m) override { events << QString("range %1").arg(m); }
    void progressPosition(std::int64_t p) override { events << QString("pos %1").arg(p); }
    void intervalProgress(std::int64_t k, std::int64_t t) override {
        events << QString("(%1/%2)").arg(k).arg(t);
        if (onInterval) onInterval();
    }
    void detachDisplay() override { events << "detach"; }
    void selectionTaken(const QStringList &d) override {
        events << "selection";
        selection = d;
    }
    QStringList only(const QString &prefix) const {
        QStringList out;
        for (const QString &e : events)
            if (e.startsWith(prefix)) out << e;
        return out;
    }
};

// Another program's computation on the shared server, started at one step of the run's
// per-vehicle work: "start" (just before the run's StartComputing), "wait" (while the run
// waits), "trips" (as it reads TripsNum), "export" (between its check and its export) or
// "exported" (just after the export was written).
struct Intrusion {
    QString step;
    std::int32_t victim = 0; // during the run's work on this vehicle
    std::int32_t device = 0;
    double from = 0;
    double to = 0;
    int times = 1; // how many times it happens; -1 once in every computation of the run's
};

// A monitoring server that computes instantly (or after `busyPasses` reads) and exports the
// records of the current vehicle that lie inside the period it computed.
class FakeServer : public CounterServer {
public:
    std::map<std::int32_t, QList<Record>> records;
    std::map<std::int32_t, int> trips;
    bool realCounters = false;
    int busyPasses = 0;
    bool failEverything = false;
    QStringList *log = nullptr; // the test's list: the server goes with the run
    std::function<void()> onBusy;
    // Which exports of the run produce a table, by their number from 0 (all when empty).
    std::function<bool(int)> exportMade;

    // Testing aids: StartComputing refuses with this code (keeping the previous computation,
    // as a careless server would); the export of this call number fails with this code; the
    // server's own words for a refusal; another program's computation at a step of the run.
    kp::HResult refuseStart = 0;
    std::int32_t refuseDevice = 0;
    int failExportAt = -1;
    kp::HResult exportFailure = 0;
    QString failureText;
    std::optional<Intrusion> intrusion;

    kp::HResult SetGroupIndexByFileName(const QString &g) override {
        if (failEverything)
            throw kp::EOleSysError(QStringLiteral("Сервер недоступен"), qint32(0x800706BA));
        *log << "SetGroupIndexByFileName " + g;
        return 0;
    }
    kp::HResult StartComputing(const QString &g, std::int32_t device, const QString &start,
                               const QString &end, const QString &channel,
                               std::int32_t f) override {
        *log << QString("StartComputing %1 %2 %3 %4 %5 %6")
                    .arg(g)
                    .arg(device)
                    .arg(start, end, channel)
                    .arg(f);
        ours_ = device;
        intrude("start");
        intruded_ = false;
        lastFailure_.clear();
        if (refuseStart && device == refuseDevice) {
            lastFailure_ = failureText;
            return refuseStart;
        }
        const auto serial = [](const QString &text) {
            const QDateTime t = QDateTime::fromString(text, "dd.MM.yyyy hh:mm:ss");
            return kp::toSerial(t.date(), t.time());
        };
        compute(device, serial(start), serial(end), busyPasses);
        return 0;
    }
    int get_CurrentCarDevice() override { return current_; }
    int get_ComputingBusy() override {
        if (onBusy) onBusy();
        intrude("wait");
        return busy_ > 0 ? busy_-- : 0;
    }
    int get_ComputingPercents() override { return 50; }
    int get_TripsNum() override {
        intrude("trips");
        if (busy_ > 0) return 0;
        return trips.count(current_) ? trips[current_] : 1;
    }
    kp::HResult set_TripIndex(int i) override {
        *log << QString("TripIndex %1").arg(i);
        return 0;
    }
    kp::HResult ExportListToFile(const QString &path, const QString &list, const QString &kind,
                                 std::int32_t a, std::int32_t b) override {
        *log << QString("Export %1 %2 %3 %4").arg(list, kind).arg(a).arg(b);
        intrude("export");
        lastFailure_.clear();
        if (busy_ > 0) return qint32(0x80040203); // still computing
        const int n = exports_++;
        if (n + 1 == failExportAt) {
            lastFailure_ = failureText;
            return exportFailure;
        }
        if (exportMade && !exportMade(n)) return 0;
        QList<kp::localsql::DbfField> fields{kp::localsql::dbfNumeric("TDATETIME", 20, 10)};
        const int first = kind == "num12" ? 1 : 3;
        for (int i = first; i < first + 2; ++i) {
            const QString name = QString("COUNTER%1").arg(i);
            fields << (realCounters ? kp::localsql::dbfNumeric(name, 12, 2)
                                    : kp::localsql::dbfNumeric(name, 10));
        }
        QList<DbfRow> rows;
        // The records of the computed period, both ends included, as the server keeps them.
        for (const Record &r : records[current_])
            if (r.when >= from_ - 1e-9 && r.when <= to_ + 1e-9)
                rows << DbfRow{r.when, r.counters.value(first - 1), r.counters.value(first)};
        try {
            kp::localsql::writeDbfTable(path, fields, rows);
        } catch (const kp::Exception &) {
            return qint32(0x8003001D); // STG_E_WRITEFAULT
        }
        intrude("exported");
        return 0;
    }
    QString lastFailureText() override { return lastFailure_; }

private:
    void compute(std::int32_t device, double from, double to, int busy) {
        current_ = device;
        from_ = from;
        to_ = to;
        busy_ = busy;
    }
    void intrude(const QString &step) {
        if (!intrusion || intrusion->step != step || intrusion->victim != ours_ ||
            intrusion->times == 0 || intruded_)
            return;
        if (intrusion->times > 0) --intrusion->times;
        intruded_ = step != "start";
        compute(intrusion->device, intrusion->from, intrusion->to, 1);
    }

    std::int32_t current_ = 0;
    double from_ = 0;
    double to_ = 0;
    int busy_ = 0;
    int exports_ = 0;
    QString lastFailure_;
    bool intruded_ = false; // since the run's last StartComputing
    std::int32_t ours_ = 0; // the vehicle of the run's last StartComputing
};

// A run lock held by another program for the first `busyAttempts` attempts.
class FakeLock : public RunLock {
public:
    FakeLock(int busyAttempts, QStringList *log, std::function<void()> onBusy)
        : busy_(busyAttempts), log_(log), onBusy_(std::move(onBusy)) {}
    State tryAcquire() override {
        if (busy_ != 0) {
            --busy_;
            *log_ << "lock busy";
            if (onBusy_) onBusy_();
            return State::Busy;
        }
        *log_ << "lock acquired";
        return State::Acquired;
    }
    void release() override { *log_ << "lock released"; }

private:
    int busy_; // -1: never free
    QStringList *log_;
    std::function<void()> onBusy_;
};

class FakeRoles : public RoleSource {
public:
    explicit FakeRoles(std::map<std::int32_t, QList<int>> *r) : roles_(r) {}
    InputRole role(std::int32_t device, int input) override {
        auto it = roles_->find(device);
        return kp::config::inputRoleFromStored(it == roles_->end() ? 0
                                                                   : it->second.value(input - 1));
    }

private:
    std::map<std::int32_t, QList<int>> *roles_;
};

struct ResultRow {
    QString dateTime, dtstr;
    QMap<QString, QString> values; // INKolvo, OUTKolvo, IN<n>, OUT<n> (null ones left out)
};

QList<ResultRow> readResult(const QString &path) {
    const auto t = kp::localsql::DbfTable::read(path);
    QList<ResultRow> rows;
    for (qint64 r = 0; r < t.recordCount(); ++r) {
        ResultRow row;
        for (int f = 0; f < t.fieldCount(); ++f) {
            const QVariant v = t.value(r, f);
            const QString name = t.fields()[f].name;
            if (name == "DateTime" || name.compare("DATETIME", Qt::CaseInsensitive) == 0)
                row.dateTime = v.toString();
            else if (name.compare("DTSTR", Qt::CaseInsensitive) == 0)
                row.dtstr = v.toString();
            else if (!v.isNull())
                row.values[name.toUpper()] = v.toString();
        }
        rows << row;
    }
    return rows;
}

// Each run has a thread of its own, and with it a database connection of its own.
void runOnItsOwnThread(Calculation &calc) {
    kp::test::Worker t([&calc] { calc.RunCalculation(); });
    t.start();
    t.wait();
}

double at(int h, int m, int s = 0) { return kp::toSerial(QDate(2009, 5, 19), QTime(h, m, s)); }

} // namespace

class TestRun : public QObject {
    Q_OBJECT
private slots:
    void init();
    void rowsMatchTheReadings();
    void aRealCounterColumnRoundsHalvesToEven();
    void carriedInputsShareTheSplitAcrossVehicles();
    void statusAndProgressInOrder();
    void skippedInputsAdvanceTheBar();
    void vehicleWithoutCountedInputIsListedNotComputed();
    void channelAndPeriodReachTheServer();
    void noTripsGivesNoRowsAndNoFailure();
    void unreachableServerListsEveryVehicle();
    void badExportEndsOnlyThatVehicle_data();
    void badExportEndsOnlyThatVehicle();
    void repeatedDeviceFailsTheTableAndProcessesNothing();
    void cancelBeforeTheRunKeepsTheOldTable();
    void vehicleLimitIsCheckedBeforeTheOldTableGoes_data();
    void vehicleLimitIsCheckedBeforeTheOldTableGoes();
    void cancelWhileTheServerComputes();
    void cancelDuringCountingKeepsTheRowsSoFar();
    void emptyPeriodCreatesTheTableOnly();
    void serverRefusalEndsOnlyThatVehicle_data();
    void serverRefusalEndsOnlyThatVehicle();
    void tempTableThatCannotBeWrittenSaysWhy();
    void anotherProgramsComputationIsNeverCountedAsOurs_data();
    void anotherProgramsComputationIsNeverCountedAsOurs();
    void runWaitsForTheLockAndHoldsItToTheEnd();
    void cancelWhileWaitingForTheLockTouchesNothing();
    void vehicleLabels_data();
    void vehicleLabels();
    void threadHandsOverEveryChangeInOrder();
    void checksFindEachFault_data();
    void checksFindEachFault();
    void checksChangeNoNumber();
    void failedVehicleIsNotJudgedAsAWhole();
    void exportFixturesGiveRowsAndNotes_data();
    void exportFixturesGiveRowsAndNotes();
    void everyTripOfTheServerIsExported();
    void lookBackStaysWithinTheServersLongestPeriod();
    void notesAreGroupedPerKindAndInput();
    void timesAgreeWithTheNumber();
    void demoFleetFirstIntervalIsTheRiseSinceTheLastRecord_data();
    void demoFleetFirstIntervalIsTheRiseSinceTheLastRecord();

private:
    RunSettings settings(QList<RunVehicle> vehicles) const;
    QList<RunFailure> run(
        const RunSettings &s, std::function<bool()> cancelled = [] { return false; },
        Calculation::RunLockFactory lock = {});
    QList<CheckNote> notes_;
    QMap<std::int32_t, InputRoles> checkedRoles_;
    bool replacedTable_ = false;

    QTemporaryDir dir_;
    FakeServer prototype_;
    QStringList calls_;
    std::map<std::int32_t, QList<int>> roles_;
    Recorder recorder_;
    int splitSign_ = 0;
};

void TestRun::init() {
    QVERIFY(dir_.isValid());
    QFile::remove(dir_.filePath("result.dbf"));
    QFile::remove(dir_.filePath("temp.dbf"));
    prototype_ = FakeServer();
    calls_.clear();
    prototype_.log = &calls_;
    roles_.clear();
    recorder_ = Recorder();
}

RunSettings TestRun::settings(QList<RunVehicle> vehicles) const {
    RunSettings s;
    s.dateBegin = s.dateEnd = QDate(2009, 5, 19);
    s.timeBegin = QTime(8, 0);
    s.timeEnd = QTime(12, 0);
    s.intervalsPerDay = 24;
    s.vehicles = std::move(vehicles);
    s.workDir = dir_.path();
    s.locale = QLocale(QLocale::Russian, QLocale::Russia);
    s.retryWaitMs = 0;
    return s;
}

QList<RunFailure> TestRun::run(const RunSettings &s, std::function<bool()> cancelled,
                               Calculation::RunLockFactory lock) {
    Calculation calc(
        s, recorder_, std::move(cancelled),
        [this] { return std::unique_ptr<CounterServer>(std::make_unique<FakeServer>(prototype_)); },
        [this](const QString &path) {
            Q_ASSERT(path.endsWith("/TS/Cars.ini"));
            return std::make_unique<FakeRoles>(&roles_);
        },
        std::move(lock));
    calc.SplitSign = splitSign_;
    runOnItsOwnThread(calc);
    splitSign_ = calc.SplitSign;
    notes_ = calc.checks().notes();
    replacedTable_ = calc.replacedTable();
    checkedRoles_ = calc.checks().roles();
    return calc.failures();
}

void TestRun::rowsMatchTheReadings() {
    // Two vehicles over 08:00-12:00 hourly. 517 counts entering on input 1 and leaving on
    // input 3; 12 counts carried passengers on input 2.
    roles_[517] = {2, 1, 3, 1};
    roles_[12] = {1, 4, 1, 1};
    auto c = [](int a, int b, int c3, int d) {
        return QList<QVariant>{qlonglong(a), qlonglong(b), qlonglong(c3), qlonglong(d)};
    };
    prototype_.records[517] = {{at(8, 10, 7), c(10, 0, 4, 0)},
                               {at(8, 50, 3), c(40, 0, 8, 0)},
                               {at(9, 20, 11), c(46, 0, 12, 0)},
                               {at(11, 5, 9), c(30, 0, 30, 0)},
                               {at(11, 40, 1), c(36, 0, 31, 0)}};
    prototype_.records[12] = {{at(8, 30, 5), c(0, 6, 0, 0)}, {at(10, 15, 2), c(0, 16, 0, 0)}};
    const auto failures = run(settings({{517, "ПАЗ", "А123", "g1.grp"}, {12, "", "", "g2.grp"}}));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).message));
    QCOMPARE(recorder_.selection, (QStringList{"517", "12"}));

    const auto rows = readResult(dir_.filePath("result.dbf"));
    QStringList got;
    for (const ResultRow &r : rows) {
        QStringList cells;
        for (auto it = r.values.begin(); it != r.values.end(); ++it)
            cells << it.key() + "=" + it.value();
        got << r.dtstr + " " + cells.join(' ');
    }
    // Input 1 of 517: maxima 40 (08h), 46 (09h), none, 36 (11h) -> readings 20, 23, -, 18:
    // rows 20 and 3; the fall to 18 is a restart of the counter: 18 counted from zero. Input
    // 3: 8, 12, -, 31 -> 4, 6, -, 15:
    // rows -4, -2, -9. Input 2 of 12: 6 (08h), 16 (10h) -> 3, 8: counts 3 and 5, both odd: the
    // first rounded up (2/-2), the second down (2/-2).
    QCOMPARE(got, (QStringList{
                      "19.05.2009 08:00:00 IN517=20 INKOLVO=20 OUT517=0 OUTKOLVO=0",
                      "19.05.2009 09:00:00 IN517=3 INKOLVO=3 OUT517=0 OUTKOLVO=0",
                      "19.05.2009 11:00:00 IN517=18 INKOLVO=18 OUT517=0 OUTKOLVO=0",
                      "19.05.2009 08:00:00 IN517=0 INKOLVO=0 OUT517=-4 OUTKOLVO=-4",
                      "19.05.2009 09:00:00 IN517=0 INKOLVO=0 OUT517=-2 OUTKOLVO=-2",
                      "19.05.2009 11:00:00 IN517=0 INKOLVO=0 OUT517=-9 OUTKOLVO=-9",
                      "19.05.2009 08:00:00 IN12=2 INKOLVO=2 OUT12=-2 OUTKOLVO=-2",
                      "19.05.2009 10:00:00 IN12=2 INKOLVO=2 OUT12=-2 OUTKOLVO=-2",
                  }));
    QCOMPARE(rows[0].dateTime, QStringLiteral("39952,3333333333"));
    // Each counted input was exported on its own.
    QCOMPARE(calls_.filter("Export"),
             (QStringList{"Export data_counters num12 1 1", "Export data_counters num34 1 1",
                          "Export data_counters num12 1 1"}));
}

void TestRun::aRealCounterColumnRoundsHalvesToEven() {
    roles_[7] = {2, 1, 1, 1};
    prototype_.realCounters = true;
    prototype_.records[7] = {{at(8, 12, 1), {45.0}}, {at(9, 33, 3), {47.0}}};
    QVERIFY(run(settings({{7, "", "", "g"}})).isEmpty());
    const auto rows = readResult(dir_.filePath("result.dbf"));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0].values["INKOLVO"], QStringLiteral("22"));
    QCOMPARE(rows[1].values["INKOLVO"], QStringLiteral("2"));
}

void TestRun::carriedInputsShareTheSplitAcrossVehicles() {
    // Odd counts 1 and 1 in two vehicles of one run: the first rounded up, the second down to 0.
    roles_[1] = {4, 1, 1, 1};
    roles_[2] = {4, 1, 1, 1};
    prototype_.records[1] = {{at(9, 1, 1), {qlonglong(2)}}};
    prototype_.records[2] = {{at(9, 1, 1), {qlonglong(2)}}};
    QVERIFY(run(settings({{1, "", "", "g"}, {2, "", "", "g"}})).isEmpty());
    const auto rows = readResult(dir_.filePath("result.dbf"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].values["IN1"], QStringLiteral("1"));
    QCOMPARE(rows[0].values["OUT1"], QStringLiteral("-1"));
}

void TestRun::statusAndProgressInOrder() {
    roles_[517] = {2, 1, 1, 1};
    prototype_.busyPasses = 2;
    QVERIFY(run(settings({{517, "ПАЗ", "А123", "g"}})).isEmpty());
    QCOMPARE(recorder_.events,
             (QStringList{"detach", "selection", "msg Получение данных по ПАЗ - А123", "range 100",
                          "pos 50", "pos 50", "msg Расчет по ПАЗ - А123", "range 16", "(0/16)",
                          "(1/16)", "(2/16)", "(3/16)"}));
}

void TestRun::skippedInputsAdvanceTheBar() {
    roles_[9] = {2, 1, 1, 4};
    QVERIFY(run(settings({{9, "", "", "g"}})).isEmpty());
    QCOMPARE(recorder_.only("("), (QStringList{"(0/16)", "(1/16)", "(2/16)", "(3/16)", "(12/16)",
                                               "(13/16)", "(14/16)", "(15/16)"}));
    QCOMPARE(calls_.filter("Export"),
             (QStringList{"Export data_counters num12 1 1", "Export data_counters num34 1 1"}));
}

void TestRun::vehicleWithoutCountedInputIsListedNotComputed() {
    roles_[5] = {1, 1, 1, 1};
    // 6 has no section at all: every role reads 0.
    roles_[8] = {1, 3, 1, 1};
    const auto failures = run(settings({{5, "ЛиАЗ", "", "g"}, {6, "", "", "g"}, {8, "", "", "g"}}));
    QCOMPARE(failures.size(), 2);
    QCOMPARE(failures[0].vehicle, QStringLiteral("ЛиАЗ"));
    QCOMPARE(failures[0].message, QStringLiteral("К данному ТС не подключен ни один датчик"));
    QCOMPARE(failures[1].vehicle, QStringLiteral("6"));
    QCOMPARE(calls_.filter("StartComputing").size(), 1);
    QVERIFY(calls_.filter("StartComputing")[0].contains(" 8 "));
}

void TestRun::channelAndPeriodReachTheServer() {
    roles_[517] = {2, 1, 1, 1};
    RunSettings s = settings({{517, "", "", "grp17.dat"}});
    s.channel = "USB";
    QVERIFY(run(s).isEmpty());
    QCOMPARE(calls_.mid(0, 3),
             (QStringList{"SetGroupIndexByFileName grp17.dat",
                          "StartComputing grp17.dat 517 18.05.2009 08:00:00 19.05.2009 12:00:00 "
                          "USB 0",
                          "TripIndex 1"}));
}

void TestRun::noTripsGivesNoRowsAndNoFailure() {
    roles_[517] = {2, 2, 2, 2};
    prototype_.trips[517] = 0;
    QVERIFY(run(settings({{517, "", "", "g"}})).isEmpty());
    QVERIFY(calls_.filter("Export").isEmpty());
    QCOMPARE(readResult(dir_.filePath("result.dbf")).size(), 0);
}

void TestRun::unreachableServerListsEveryVehicle() {
    roles_[1] = roles_[2] = {2, 1, 1, 1};
    prototype_.failEverything = true;
    const auto failures = run(settings({{1, "A", "", "g"}, {2, "B", "", "g"}}));
    QCOMPARE(failures.size(), 2);
    QCOMPARE(failures[0].vehicle, QStringLiteral("A"));
    QCOMPARE(failures[0].message, QStringLiteral("Сервер недоступен"));
    QCOMPARE(failures[1].vehicle, QStringLiteral("B"));
    QCOMPARE(readResult(dir_.filePath("result.dbf")).size(), 0);
}

void TestRun::badExportEndsOnlyThatVehicle_data() {
    QTest::addColumn<QString>("bad");
    QTest::addColumn<QString>("message");
    QTest::newRow("no table") << "none"
                              << "не найдена";
    // A pipe is refused at once: opening it for reading would wait for a writer forever.
    QTest::newRow("a pipe named temp.dbf") << "pipe"
                                           << "это не обычный файл";
    // The records would be read one byte off.
    QTest::newRow("header length past the field list")
        << "header"
        << "длина заголовка 130 не совпадает с описаниями полей (129)";
}

void TestRun::badExportEndsOnlyThatVehicle() {
    QFETCH(QString, bad);
    QFETCH(QString, message);
    roles_[1] = roles_[2] = {2, 1, 1, 1};
    prototype_.records[1] = {{at(8, 30, 30), {qlonglong(10)}}};
    prototype_.records[2] = {{at(8, 30, 30), {qlonglong(10)}}};
    // The first vehicle's export is bad; the second one's is sound.
    int exports = 0;
    Calculation calc(
        settings({{1, "A", "", "g"}, {2, "B", "", "g"}}), recorder_, [] { return false; },
        [this, &exports, bad] {
            struct Spoiling : FakeServer {
                int *n;
                QString bad;
                kp::HResult ExportListToFile(const QString &p, const QString &l, const QString &k,
                                             std::int32_t a, std::int32_t b) override {
                    if ((*n)++ > 0) return FakeServer::ExportListToFile(p, l, k, a, b);
                    if (bad == "pipe") {
                        if (mkfifo(QFile::encodeName(p).constData(), 0600) != 0)
                            qFatal("mkfifo failed");
                    } else if (bad == "header") {
                        FakeServer::ExportListToFile(p, l, k, a, b);
                        QFile f(p);
                        if (!f.open(QIODevice::ReadWrite)) qFatal("the export cannot be reopened");
                        QByteArray bytes = f.readAll();
                        bytes[8] = char(bytes[8] + 1);
                        f.seek(0);
                        f.write(bytes);
                    }
                    return 0;
                }
            };
            auto s = std::make_unique<Spoiling>();
            static_cast<FakeServer &>(*s) = prototype_;
            s->n = &exports;
            s->bad = bad;
            return std::unique_ptr<CounterServer>(std::move(s));
        },
        [this](const QString &) { return std::make_unique<FakeRoles>(&roles_); });
    runOnItsOwnThread(calc);
    QCOMPARE(calc.failures().size(), 1);
    QCOMPARE(calc.failures()[0].vehicle, QStringLiteral("A"));
    QVERIFY2(calc.failures()[0].message.contains(message), qPrintable(calc.failures()[0].message));
    QVERIFY2(calc.failures()[0].message.contains(dir_.filePath("temp.dbf")),
             qPrintable(calc.failures()[0].message));
    const auto rows = readResult(dir_.filePath("result.dbf"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].values["IN2"], QStringLiteral("5"));
}

void TestRun::repeatedDeviceFailsTheTableAndProcessesNothing() {
    roles_[3] = {2, 1, 1, 1};
    const auto failures = run(settings({{3, "", "", "g"}, {3, "", "", "g"}}));
    QCOMPARE(failures.size(), 1);
    QVERIFY(failures[0].vehicle.isEmpty());
    QVERIFY2(failures[0].message.startsWith("Таблица результатов не создана: "),
             qPrintable(failures[0].message));
    QVERIFY(calls_.isEmpty());
    QVERIFY(!QFile::exists(dir_.filePath("result.dbf")));
}

void TestRun::cancelBeforeTheRunKeepsTheOldTable() {
    QFile old(dir_.filePath("result.dbf"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old table");
    old.close();
    roles_[1] = {2, 1, 1, 1};
    QVERIFY(run(settings({{1, "", "", "g"}}), [] { return true; }).isEmpty());
    QVERIFY(recorder_.events.isEmpty());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old table"));
}

void TestRun::vehicleLimitIsCheckedBeforeTheOldTableGoes_data() {
    QTest::addColumn<int>("vehicles");
    QTest::addColumn<bool>("refused");
    QTest::newRow("510: the widest table") << 510 << false;
    QTest::newRow("511: one too many") << 511 << true;
    QTest::newRow("612") << 612 << true;
}

void TestRun::vehicleLimitIsCheckedBeforeTheOldTableGoes() {
    QFETCH(int, vehicles);
    QFETCH(bool, refused);
    QFile old(dir_.filePath("result.dbf"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old table");
    old.close();
    QList<RunVehicle> list;
    for (int i = 0; i < vehicles; ++i)
        list.append({1000000 + i, "", "", "g"}); // no counted input: nothing to compute
    const auto failures = run(settings(list));
    if (!refused) {
        QCOMPARE(failures.size(), vehicles);
        QVERIFY(!runFailedBeforeVehicles(failures));
        const auto t = kp::localsql::DbfTable::read(dir_.filePath("result.dbf"));
        QCOMPARE(t.fieldCount(), 4 + 2 * vehicles);
        return;
    }
    QCOMPARE(failures.size(), 1);
    QVERIFY(failures[0].vehicle.isEmpty());
    QCOMPARE(failures[0].message,
             QString("Слишком много ТС для одного расчета: %1, не более 510").arg(vehicles));
    // Nothing was touched: no server call, the display and the selection list as they were,
    // and the previous table unchanged.
    QVERIFY(calls_.isEmpty());
    QVERIFY(recorder_.events.isEmpty());
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old table"));
}

void TestRun::cancelWhileTheServerComputes() {
    roles_[1] = roles_[2] = {2, 1, 1, 1};
    prototype_.busyPasses = 1000000;
    bool cancel = false;
    int reads = 0;
    prototype_.onBusy = [&] {
        if (++reads == 3) cancel = true;
    };
    QVERIFY(run(settings({{1, "", "", "g"}, {2, "", "", "g"}}), [&] { return cancel; }).isEmpty());
    QCOMPARE(reads, 3); // the wait ends within one pass
    QVERIFY(calls_.filter("Export").isEmpty());
    QCOMPARE(calls_.filter("StartComputing").size(), 1); // no further vehicle
}

void TestRun::cancelDuringCountingKeepsTheRowsSoFar() {
    roles_[1] = {2, 1, 1, 1};
    roles_[2] = {2, 1, 1, 1};
    prototype_.records[1] = {{at(8, 30, 30), {qlonglong(10)}},
                             {at(9, 30, 30), {qlonglong(20)}},
                             {at(10, 30, 30), {qlonglong(30)}}};
    bool cancel = false;
    int intervals = 0;
    recorder_.onInterval = [&] {
        if (++intervals == 2) cancel = true; // after the first interval was counted
    };
    QVERIFY(run(settings({{1, "", "", "g"}, {2, "", "", "g"}}), [&] { return cancel; }).isEmpty());
    const auto rows = readResult(dir_.filePath("result.dbf"));
    QCOMPARE(rows.size(), 2); // 08:00 and the 09:00 interval that had already begun
    QCOMPARE(calls_.filter("StartComputing").size(), 1);
}

void TestRun::emptyPeriodCreatesTheTableOnly() {
    roles_[1] = {2, 1, 1, 1};
    prototype_.records[1] = {{at(8, 30, 30), {qlonglong(10)}}};
    RunSettings s = settings({{1, "", "", "g"}});
    s.timeEnd = s.timeBegin;
    QVERIFY(run(s).isEmpty());
    const auto t = kp::localsql::DbfTable::read(dir_.filePath("result.dbf"));
    QCOMPARE(t.recordCount(), 0);
    QCOMPARE(t.fieldCount(), 6);
    QVERIFY(recorder_.only("(").isEmpty());
}

void TestRun::serverRefusalEndsOnlyThatVehicle_data() {
    // The second vehicle's work goes wrong on the server's side; the server keeps the first
    // vehicle's computation, so whatever it would export now is the first vehicle's data.
    QTest::addColumn<int>("refuseStart");
    QTest::addColumn<int>("failExportAt");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    QTest::newRow("computation refused") << int(0x80070057) << -1 << ""
                                         << "сервер отказал в расчете: Параметр задан неверно. "
                                            "(код ошибки 80070057)";
    QTest::newRow("export refused") << 0 << 2 << ""
                                    << "сервер отказал в расчете: код ошибки 80040204";
    // The server's own reason reaches the operator instead of the code's general text.
    QTest::newRow("a period the server refuses, with its reason")
        << int(0x80070057) << -1 << "период длиннее 1000 дней; разбейте его на части"
        << "сервер отказал в расчете: период длиннее 1000 дней; разбейте его на части (код "
           "ошибки 80070057)";
    QTest::newRow("an export refused, with its reason")
        << 0 << 2 << "нет рассчитанного рейса"
        << "сервер отказал в расчете: нет рассчитанного рейса (код ошибки 80040204)";
}

void TestRun::serverRefusalEndsOnlyThatVehicle() {
    QFETCH(int, refuseStart);
    QFETCH(int, failExportAt);
    QFETCH(QString, reason);
    QFETCH(QString, message);
    roles_[1] = roles_[2] = roles_[3] = {2, 1, 1, 1};
    prototype_.records[1] = {{at(8, 30, 30), {qlonglong(10)}}};
    prototype_.records[2] = {{at(9, 30, 30), {qlonglong(40)}}};
    prototype_.records[3] = {{at(10, 30, 30), {qlonglong(60)}}};
    prototype_.refuseStart = refuseStart;
    prototype_.refuseDevice = 2;
    prototype_.failExportAt = failExportAt;
    prototype_.exportFailure = qint32(0x80040204);
    prototype_.failureText = reason;
    const auto failures = run(settings({{1, "A", "", "g"}, {2, "B", "", "g"}, {3, "C", "", "g"}}));
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0].vehicle, QStringLiteral("B"));
    QCOMPARE(failures[0].message, message);
    // Nothing was counted under the second vehicle; the first and third are whole.
    QStringList got;
    for (const ResultRow &r : readResult(dir_.filePath("result.dbf")))
        got << r.dtstr + " " + QStringList(r.values.keys()).join(',');
    const QString one = "IN1,INKOLVO,OUT1,OUTKOLVO", three = "IN3,INKOLVO,OUT3,OUTKOLVO";
    QCOMPARE(got, (QStringList{"19.05.2009 08:00:00 " + one, "19.05.2009 10:00:00 " + three}));
}

void TestRun::tempTableThatCannotBeWrittenSaysWhy() {
    roles_[1] = {2, 1, 1, 1};
    prototype_.records[1] = {{at(8, 30, 30), {qlonglong(10)}}};
    QVERIFY(QDir(dir_.path()).mkdir("temp.dbf"));
    const auto failures = run(settings({{1, "A", "", "g"}}));
    QDir(dir_.filePath("temp.dbf")).removeRecursively();
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0].message,
             QStringLiteral("Файл temp.dbf в папке программы (%1) нельзя записать: на его месте "
                            "папка. Удалите или переименуйте его и повторите расчет.")
                 .arg(dir_.filePath("temp.dbf")));
    QVERIFY(calls_.filter("Export").isEmpty());
}

void TestRun::anotherProgramsComputationIsNeverCountedAsOurs_data() {
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("sameVehicle"); // the same vehicle over another period
    QTest::addColumn<bool>("always");
    QTest::addColumn<bool>("counted"); // the vehicle counted exactly, or failed without rows
    for (const char *step : {"start", "wait", "trips", "export", "exported"}) {
        for (const bool same : {false, true}) {
            for (const bool always : {false, true}) {
                const bool counted = !always || QLatin1String(step) == "start";
                QTest::addRow("%s, %s, %s", step, same ? "same vehicle" : "another vehicle",
                              always ? "every attempt" : "once")
                    << QString(step) << same << always << counted;
            }
        }
    }
}

void TestRun::anotherProgramsComputationIsNeverCountedAsOurs() {
    QFETCH(QString, step);
    QFETCH(bool, sameVehicle);
    QFETCH(bool, always);
    QFETCH(bool, counted);
    roles_[1] = {2, 1, 3, 1};
    roles_[2] = {2, 1, 1, 1};
    const auto rec = [](double when, int in, int out) {
        return Record{when, {qlonglong(in), 0, qlonglong(out), 0}};
    };
    // Vehicle 1 also has records after the period: the other program's computation of it,
    // from 09:00 on, exports them and lacks those before 09:00. Its record before 08:00 is the
    // look-back's reading.
    prototype_.records[1] = {rec(at(7, 20, 5), 4, 2),   rec(at(8, 20, 5), 10, 6),
                             rec(at(9, 40, 5), 30, 20), rec(at(11, 5, 5), 44, 40),
                             rec(at(13, 5, 5), 60, 50), rec(at(8, 0) + 3, 90, 80)};
    prototype_.records[2] = {rec(at(8, 30, 5), 8, 0), rec(at(10, 30, 5), 20, 0)};
    prototype_.records[7] = {rec(at(8, 10, 5), 100, 100), rec(at(9, 10, 5), 300, 300)};
    const auto vehicles = QList<RunVehicle>{{1, "A", "", "g"}, {2, "B", "", "g"}};
    const auto rowsText = [this] {
        QStringList out;
        for (const ResultRow &r : readResult(dir_.filePath("result.dbf"))) {
            QStringList values;
            for (auto it = r.values.begin(); it != r.values.end(); ++it)
                values << it.key() + "=" + it.value();
            out << r.dtstr + " " + values.join(',');
        }
        return out;
    };
    QVERIFY(run(settings(vehicles)).isEmpty());
    const QStringList exact = rowsText();
    QCOMPARE(exact.filter("IN1=").size(), 6); // three intervals of each counted input
    QVERIFY(!exact.filter("IN2=").isEmpty());
    const QList<CheckNote> exactNotes = notes_;

    calls_.clear();
    splitSign_ = 0;
    prototype_.intrusion = Intrusion{step,
                                     1,
                                     sameVehicle ? 1 : 7,
                                     sameVehicle ? at(9, 0) : at(0, 0) - 10,
                                     at(0, 0) + 10,
                                     always ? -1 : 1};
    const auto failures = run(settings(vehicles));
    const QStringList got = rowsText();
    if (counted) {
        QVERIFY(failures.isEmpty());
        QCOMPARE(got, exact);
        // The attempt taken over left no note of its own.
        QCOMPARE(notes_.size(), exactNotes.size());
        return;
    }
    QCOMPARE(failures.size(), 1);
    QCOMPARE(failures[0].vehicle, QStringLiteral("A"));
    QVERIFY2(failures[0].message.startsWith(interferenceFailureMessage(3, "").left(40)),
             qPrintable(failures[0].message));
    // Bounded: three computations of the vehicle, then the next vehicle.
    QCOMPARE(calls_.filter("StartComputing g 1 ").size(), 3);
    QStringList others = exact;
    others.removeIf([](const QString &r) { return r.contains("IN1="); });
    QCOMPARE(got, others);
}

void TestRun::runWaitsForTheLockAndHoldsItToTheEnd() {
    roles_[1] = {2, 1, 1, 1};
    prototype_.records[1] = {{at(8, 30, 30), {qlonglong(10)}}};
    const auto failures = run(
        settings({{1, "", "", "g"}}), [] { return false; },
        [this] { return std::make_unique<FakeLock>(2, &calls_, nullptr); });
    QVERIFY(failures.isEmpty());
    // The operator sees the wait once, before anything of the run happens.
    QCOMPARE(recorder_.events.mid(0, 2), (QStringList{"msg Ожидание другого расчета", "detach"}));
    QCOMPARE(recorder_.only("msg Ожидание").size(), 1);
    // No server call before the lock is ours, none after it is given back.
    QCOMPARE(calls_.mid(0, 4),
             (QStringList{"lock busy", "lock busy", "lock acquired", "SetGroupIndexByFileName g"}));
    QCOMPARE(calls_.last(), QStringLiteral("lock released"));
    QCOMPARE(readResult(dir_.filePath("result.dbf")).size(), 1);
}

void TestRun::cancelWhileWaitingForTheLockTouchesNothing() {
    QFile old(dir_.filePath("result.dbf"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old table");
    old.close();
    roles_[1] = {2, 1, 1, 1};
    bool cancel = false;
    int attempts = 0;
    const auto failures = run(
        settings({{1, "", "", "g"}}), [&] { return cancel; },
        [&] {
            return std::make_unique<FakeLock>(-1, &calls_, [&] {
                if (++attempts == 3) cancel = true;
            });
        });
    QVERIFY(failures.isEmpty());
    QCOMPARE(attempts, 3);
    QCOMPARE(recorder_.events, QStringList{"msg Ожидание другого расчета"});
    QCOMPARE(calls_, (QStringList{"lock busy", "lock busy", "lock busy", "lock released"}));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old table"));
    // The window keeps the old result's notes for such a run.
    QVERIFY(!replacedTable_);
    QVERIFY(run(settings({{1, "", "", "g"}})).isEmpty());
    QVERIFY(replacedTable_);
}

void TestRun::vehicleLabels_data() {
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("label");
    QTest::newRow("model and number") << "ПАЗ"
                                      << "А123"
                                      << "ПАЗ - А123";
    QTest::newRow("model only") << "ПАЗ"
                                << ""
                                << "ПАЗ";
    QTest::newRow("neither") << ""
                             << ""
                             << "517";
}

void TestRun::vehicleLabels() {
    QFETCH(QString, model);
    QFETCH(QString, number);
    QFETCH(QString, label);
    QCOMPARE(vehicleLabel({517, model, number, "g"}), label);
}

void TestRun::threadHandsOverEveryChangeInOrder() {
    // A long run of intervals is handed to the window thinned out, but in order, and each input
    // ends on its last interval before the next change.
    roles_[1] = {2, 1, 1, 2};
    roles_[2] = {3, 1, 1, 1};
    RunSettings s = settings({{1, "", "", "g"}, {2, "", "", "g"}});
    s.timeBegin = QTime(0, 0);
    s.dateEnd = s.dateBegin.addDays(3);
    s.timeEnd = QTime(0, 0);
    s.intervalsPerDay = 1440; // 4,320 intervals an input
    kp::calc::CountThread thread(
        s,
        [this] { return std::unique_ptr<CounterServer>(std::make_unique<FakeServer>(prototype_)); },
        [this](const QString &) { return std::make_unique<FakeRoles>(&roles_); });
    QStringList seen;
    connect(
        &thread, &CountThread::statusMessageChanged, &thread,
        [&](const QString &t) { seen << "msg " + t; }, Qt::DirectConnection);
    connect(
        &thread, &CountThread::progressRangeChanged, &thread,
        [&](qint64 m) { seen << QString("range %1").arg(m); }, Qt::DirectConnection);
    connect(
        &thread, &CountThread::intervalCounted, &thread,
        [&](qint64 k, qint64 t) { seen << QString("(%1/%2)").arg(k).arg(t); },
        Qt::DirectConnection);
    thread.start();
    QVERIFY(thread.wait(60000));
    QVERIFY(thread.failures().isEmpty());
    // Between two other changes the intervals rise, begin with the first and end with the last.
    QStringList segment;
    QList<QStringList> segments;
    for (const QString &e : seen + QStringList{"end"}) {
        if (e.startsWith('(')) {
            segment << e;
        } else if (!segment.isEmpty()) {
            segments << segment;
            segment.clear();
        }
    }
    QCOMPARE(segments.size(), 2);
    QCOMPARE(segments[0].first(), QStringLiteral("(0/17280)"));
    QCOMPARE(segments[0].last(), QStringLiteral("(17279/17280)"));
    QCOMPARE(segments[1].first(), QStringLiteral("(0/17280)"));
    QCOMPARE(segments[1].last(), QStringLiteral("(4319/17280)"));
    QVERIFY(segments[0].contains("(4319/17280)"));  // the last of input 1, before the jump
    QVERIFY(segments[0].contains("(12960/17280)")); // the first of input 4
    for (const QStringList &seg : segments) {
        qint64 previous = -1;
        for (const QString &e : seg) {
            const qint64 k = e.mid(1, e.indexOf('/') - 1).toLongLong();
            QVERIFY(k > previous);
            previous = k;
        }
    }
}

namespace {
// Hourly readings of one vehicle from 08:00 (passengers so far, -1 for an hour without any
// record), as records at half past each hour; a counter holds two pulses per passenger.
QList<Record> hourly(const QList<int> &in, const QList<int> &out, const QList<int> &third = {}) {
    QList<Record> records;
    for (int h = 0; h < in.size(); ++h) {
        if (in[h] < 0) continue;
        records << Record{at(8 + h, 30, 7),
                          {qlonglong(2 * in[h]), qlonglong(2 * out[h]),
                           qlonglong(2 * third.value(h)), qlonglong(0)}};
    }
    return records;
}

const QList<int> kIn = {4, 10, 15, 22, 30, 35, 41, 48, 55, 60, 66, 70};
const QList<int> kOut = {2, 8, 14, 20, 27, 33, 40, 46, 52, 58, 64, 70};

// A note as "kind|input|moment", the moment as the grid's interval text.
QString brief(const CheckNote &n) {
    const QString moment = std::isnan(n.moment)
                               ? QString()
                               : displayText(n.moment, QLocale(QLocale::Russian, QLocale::Russia));
    return QStringLiteral("%1|%2|%3").arg(noteKindText(n.kind)).arg(n.input).arg(moment);
}
} // namespace

void TestRun::checksFindEachFault_data() {
    QTest::addColumn<QList<int>>("roles");
    QTest::addColumn<QList<Record>>("records");
    // Each expected note as "kind|input|moment|a piece of its detail".
    QTest::addColumn<QStringList>("expected");

    const QList<int> inOut = {2, 3, 1, 1};
    QTest::newRow("clean") << inOut << hourly(kIn, kOut) << QStringList();
    // The unit restarts at 12:xx: both counters start again from zero.
    QTest::newRow("counter fall") << inOut
                                  << hourly({4, 10, 15, 22, 1, 6, 12, 19, 26, 31, 37, 41},
                                            {2, 8, 14, 20, 0, 5, 11, 18, 24, 30, 36, 40})
                                  << QStringList{
                                         "Падение счетчика|1|19.05.2009 12:00:00|упало с 22 до 1",
                                         "Падение счетчика|2|19.05.2009 12:00:00|упало с 20 до 0"};
    // No records at 11:xx and 12:xx: 13:00 takes over their passengers.
    // No records at 11:xx and 12:xx: three hours between records that come hourly is no gap
    // (a gap is ten times the usual spacing).
    QTest::newRow("hours without records")
        << inOut << hourly({4, 10, 15, -1, -1, 35, 41, 48, 55, 60, 66, 70}, kOut) << QStringList();
    // Counters that kept a total from before the period.
    QList<int> in300, out300;
    for (int h = 0; h < 12; ++h) {
        in300 << kIn[h] + 300;
        out300 << kOut[h] + 298;
    }
    QTest::newRow("first interval")
        << inOut << hourly(in300, out300)
        << QStringList{"Первый интервал|1|19.05.2009 08:00:00|засчитал 304 пасс. от нуля, а "
                       "медиана остальных интервалов входа 6.",
                       "Первый интервал|2|19.05.2009 08:00:00|засчитал 300 пасс."};
    // A second entering door whose sensor never counts.
    QTest::newRow("dead input") << QList<int>{2, 3, 2, 1} << hourly(kIn, kOut, QList<int>(12, 0))
                                << QStringList{"Датчик не считает|3||не посчитал ни одного"};
    QTest::newRow("imbalance")
        << inOut << hourly(kIn, {2, 6, 11, 16, 22, 26, 32, 37, 42, 46, 51, 56})
        << QStringList{"Вход и выход не сходятся|0||вошло 70 пасс., вышло 56: разница 14 (20,0%"};
    QTest::newRow("load below zero")
        << inOut << hourly(kIn, {8, 14, 18, 22, 28, 34, 41, 47, 53, 59, 65, 70})
        << QStringList{"Наполняемость ниже нуля|0|19.05.2009 08:00:00|в салоне -4 пасс. в "
                       "19.05.2009 08:00:00, наименьшее значение -4 в 19.05.2009 08:00:00"};
    // A carried input is balanced by construction and has no load; its first interval is
    // judged like any other.
    QList<int> carried;
    for (int h = 0; h < 12; ++h)
        carried << kIn[h] + kOut[h];
    QTest::newRow("carried only") << QList<int>{4, 1, 1, 1} << hourly(carried, QList<int>(12, 0))
                                  << QStringList();
}

void TestRun::checksFindEachFault() {
    QFETCH(QList<int>, roles);
    QFETCH(QList<Record>, records);
    QFETCH(QStringList, expected);
    roles_[517] = roles;
    prototype_.records[517] = records;
    RunSettings s = settings({{517, "ПАЗ", "А123", "g"}});
    s.timeEnd = QTime(20, 0);
    QVERIFY(run(s).isEmpty());
    QStringList got;
    for (const CheckNote &n : notes_)
        got << brief(n) + "|" + n.detail;
    QCOMPARE(notes_.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QString want = expected[i];
        const QString head = want.section('|', 0, 2);
        QCOMPARE(brief(notes_[i]), head);
        QVERIFY2(notes_[i].detail.contains(want.section('|', 3)), qPrintable(got[i]));
        QCOMPARE(notes_[i].vehicle, QStringLiteral("517 ПАЗ"));
        QCOMPARE(notes_[i].device, 517);
        if (notes_[i].input > 0)
            QCOMPARE(notes_[i].role, kp::config::inputRoleFromStored(roles[notes_[i].input - 1]));
    }
    // The roles the run read, for the counted inputs.
    std::array<int, 4> counted{};
    for (int i = 0; i < 4; ++i)
        counted[i] = roles[i] == 1 ? 0 : roles[i]; // N/A: not counted
    QVERIFY(checkedRoles_.value(517) == kp::config::inputRolesFromStored(counted));
}

void TestRun::checksChangeNoNumber() {
    // Every fault at once in two vehicles: result.dbf is the same with the checks and without.
    QList<QList<ResultRow>> results;
    QList<int> noteCounts;
    for (bool checks : {true, false}) {
        init();
        roles_[517] = {2, 3, 2, 1};
        roles_[12] = {4, 1, 1, 1};
        prototype_.records[517] =
            hourly({304, 310, 315, -1, 3, 8, 13, 20, 27, 32, 38, 42},
                   {308, 314, 318, -1, 0, 5, 11, 18, 24, 30, 36, 40}, QList<int>(12, 0));
        prototype_.records[12] =
            hourly({5, 9, 9, -1, -1, 20, 3, 7, 8, 9, 10, 15}, QList<int>(12, 0));
        splitSign_ = 0;
        RunSettings s = settings({{517, "", "", "g"}, {12, "", "", "g"}});
        s.timeEnd = QTime(20, 0);
        s.checks = checks;
        QVERIFY(run(s).isEmpty());
        results << readResult(dir_.filePath("result.dbf"));
        noteCounts << notes_.size();
    }
    QVERIFY(noteCounts[0] >= 6);
    QCOMPARE(noteCounts[1], 0);
    QCOMPARE(results[0].size(), results[1].size());
    QVERIFY(!results[0].isEmpty());
    for (int i = 0; i < results[0].size(); ++i) {
        QCOMPARE(results[0][i].dateTime, results[1][i].dateTime);
        QCOMPARE(results[0][i].dtstr, results[1][i].dtstr);
        QCOMPARE(results[0][i].values, results[1][i].values);
    }
}

void TestRun::failedVehicleIsNotJudgedAsAWhole() {
    // The export of input 2 fails after input 1 was counted: input 2 is not called dead and the
    // balance is not judged; what input 1 showed is still noted.
    roles_[1] = {2, 3, 1, 1};
    prototype_.records[1] = hourly({4, 10, 15, 22, 1, 6, 12, 19, 26, 31, 37, 41}, kOut);
    prototype_.exportMade = [](int n) { return n == 0; };
    RunSettings s = settings({{1, "A", "", "g"}});
    s.timeEnd = QTime(20, 0);
    const QList<RunFailure> failures = run(s);
    QCOMPARE(failures.size(), 1);
    QCOMPARE(notes_.size(), 1);
    QCOMPARE(notes_[0].kind, NoteKind::CounterFall);
    QCOMPARE(notes_[0].vehicle, QStringLiteral("1 A"));
    // Failures come first in what the operator sees.
    const QList<CheckNote> all = notesWithFailuresFirst(failures, notes_);
    QCOMPARE(all.size(), 2);
    QCOMPARE(all[0].kind, NoteKind::Failure);
    QCOMPARE(all[0].vehicle, QStringLiteral("A"));
}

namespace {
// A record of an export fixture: the moment and the passengers counted so far on inputs 1 and 2
// (each passenger two pulses).
Record passengers(double when, int in, int out) {
    return Record{when, {qlonglong(2 * in), qlonglong(2 * out), qlonglong(0), qlonglong(0)}};
}
double on(int day, int h, int m, int s = 0) {
    return kp::toSerial(QDate(2009, 5, day), QTime(h, m, s));
}

// Records every `step` seconds (wobbled by the record's number) from `from` to before `to`, each
// adding one passenger in and one out to the counters `in` and `out`; a record never falls on a
// whole minute.
void series(QList<Record> &out, double from, double to, int step, int wobble, int &in, int &o) {
    int k = 0;
    for (double t = from; t < to;) {
        ++in;
        ++o;
        out << passengers(t, in, o);
        int next = step + (wobble > 0 ? (k * 97) % wobble : 0);
        QDateTime at = kp::serialToDateTime(t).addSecs(next);
        if (at.time().second() == 0) at = at.addSecs(7);
        t = kp::toSerial(at.date(), at.time());
        ++k;
    }
}

struct Fixture {
    QList<Record> records;
    QDateTime from, to;
    double perDay = 24;
};
} // namespace
Q_DECLARE_METATYPE(Fixture)

void TestRun::exportFixturesGiveRowsAndNotes_data() {
    QTest::addColumn<Fixture>("fixture");
    // The count of the first interval with a row of input 1 (-1: not checked), the passengers in
    // and out over the period.
    QTest::addColumn<int>("firstIn");
    QTest::addColumn<int>("totalIn");
    QTest::addColumn<int>("totalOut");
    // Every note, as "kind|input", in any order: what is not listed must not be there.
    QTest::addColumn<QStringList>("notes");
    const QDateTime d8(QDate(2009, 5, 19), QTime(8, 0)), d12(QDate(2009, 5, 19), QTime(12, 0));

    // The last reading before 08:00 (82 in, 70 out) is what the first interval counts against.
    QTest::newRow("records before the start")
        << Fixture{{passengers(on(19, 7, 10, 5), 50, 40), passengers(on(19, 7, 50, 5), 82, 70),
                    passengers(on(19, 8, 20, 5), 90, 75), passengers(on(19, 9, 20, 5), 100, 85),
                    passengers(on(19, 10, 20, 5), 104, 90), passengers(on(19, 11, 20, 5), 110, 95)},
                   d8,
                   d12}
        << 8 << 28 << 25 << QStringList{};
    // Nothing in the day before: the first interval counts from zero and says it may hold
    // earlier passengers.
    QTest::newRow("none before the start")
        << Fixture{{passengers(on(19, 8, 20, 5), 300, 290), passengers(on(19, 9, 20, 5), 310, 300),
                    passengers(on(19, 10, 20, 5), 318, 309),
                    passengers(on(19, 11, 20, 5), 330, 322)},
                   d8,
                   d12}
        << 300 << 330 << 322 << QStringList{"Первый интервал|1", "Первый интервал|2"};
    // A record every two minutes; the unit restarts at 09:31:05 and sends nothing until
    // 10:50:05, when it has counted 20 since the restart: those 20 are counted at 10:00, and
    // the gap and the restart are both named.
    {
        Fixture f{{}, d8, d12};
        int in = 0, out = 0;
        series(f.records, on(19, 8, 0, 13), on(19, 9, 30), 120, 0, in, out);
        f.records << passengers(on(19, 9, 31, 5), 0, 0);
        in = out = 19;
        series(f.records, on(19, 10, 50, 5), on(19, 12, 0), 120, 0, in, out);
        QTest::newRow("a restart mid-day with a gap")
            << f << 30 << 30 + 15 + 24 + 30 << 30 + 15 + 24 + 30
            << QStringList{"Пропуск записей|1", "Пропуск записей|2", "Падение счетчика|1",
                           "Падение счетчика|2"};
    }
    // The unit zeroes its counters at midnight: routine, said once per input, never a restart.
    QTest::newRow("a midnight reset")
        << Fixture{{passengers(on(18, 21, 50, 5), 490, 480),
                    passengers(on(18, 22, 10, 5), 500, 490),
                    passengers(on(18, 22, 40, 5), 510, 500),
                    passengers(on(18, 23, 10, 5), 520, 510),
                    passengers(on(18, 23, 40, 5), 530, 518), passengers(on(19, 0, 10, 5), 3, 2),
                    passengers(on(19, 0, 40, 5), 8, 6), passengers(on(19, 1, 10, 5), 12, 10),
                    passengers(on(19, 1, 40, 5), 15, 13)},
                   QDateTime(QDate(2009, 5, 18), QTime(22, 0)),
                   QDateTime(QDate(2009, 5, 19), QTime(2, 0))}
        << 20 << 20 + 20 + 8 + 7 << 20 + 18 + 6 + 7
        << QStringList{"Ежедневное обнуление|1", "Ежедневное обнуление|2"};
    // Three days of hourly records from 06:30 to 21:30; the leaving door's sensor is dead on
    // the second day.
    {
        Fixture f{{},
                  QDateTime(QDate(2009, 5, 19), QTime(0, 0)),
                  QDateTime(QDate(2009, 5, 22), QTime(0, 0))};
        for (int day = 19; day <= 21; ++day)
            for (int h = 6; h <= 21; ++h)
                f.records << passengers(on(day, h, 30, 5), 10 * (h - 5),
                                        day == 20 ? 0 : 10 * (h - 5));
        QTest::newRow("a dead leaving sensor over three days")
            << f << 10 << 480 << 320
            << QStringList{"Ежедневное обнуление|1", "Ежедневное обнуление|1",
                           "Ежедневное обнуление|2", "Вход и выход не сходятся|0"};
    }
    // Stops every 45 to 240 seconds, counted in minutes: none of these spacings is a gap.
    {
        Fixture f{{}, d8, QDateTime(QDate(2009, 5, 19), QTime(10, 0)), 1440};
        int in = 0, out = 0;
        series(f.records, on(19, 7, 0, 7), on(19, 10, 30), 45, 196, in, out);
        int inside = 0;
        for (const Record &r : f.records)
            if (r.when > on(19, 8, 0) && r.when < on(19, 10, 0)) ++inside;
        QTest::newRow("normal spacing at one minute")
            << f << 1 << inside << inside << QStringList{};
    }
    // Reporting in every 23 minutes at night with the counters standing still, then stops every
    // two minutes: the night's spacings took over no passengers.
    {
        Fixture f{{}, QDateTime(QDate(2009, 5, 19), QTime(0, 0)), d8};
        for (int m = 5; m < 330; m += 23)
            f.records << passengers(on(19, m / 60, m % 60, 11), 0, 0);
        int in = 0, out = 0;
        series(f.records, on(19, 5, 30, 13), on(19, 8, 0), 120, 0, in, out);
        QTest::newRow("a unit that only reports in at night")
            << f << -1 << in << out << QStringList{};
    }
    // Records before the period only: no rows, and the vehicle is named.
    QTest::newRow("no record inside the period")
        << Fixture{{passengers(on(19, 7, 10, 5), 50, 40), passengers(on(19, 7, 50, 5), 82, 70)},
                   d8,
                   d12}
        << -1 << 0 << 0 << QStringList{"Нет данных за период|0"};
}

void TestRun::exportFixturesGiveRowsAndNotes() {
    QFETCH(Fixture, fixture);
    QFETCH(int, firstIn);
    QFETCH(int, totalIn);
    QFETCH(int, totalOut);
    QFETCH(QStringList, notes);
    roles_[517] = {2, 3, 1, 1};
    prototype_.records[517] = fixture.records;
    RunSettings s = settings({{517, "ПАЗ-3205", "АС 517 63", "g"}});
    s.dateBegin = fixture.from.date();
    s.timeBegin = fixture.from.time();
    s.dateEnd = fixture.to.date();
    s.timeEnd = fixture.to.time();
    s.intervalsPerDay = fixture.perDay;
    const QList<RunFailure> failures = run(s);
    QVERIFY2(failures.isEmpty(), qPrintable(failures.value(0).message));

    const QLocale ru(QLocale::Russian, QLocale::Russia);
    qint64 in = 0, out = 0;
    double firstAt = 1e9;
    int first = -1;
    for (const ResultRow &r : readResult(dir_.filePath("result.dbf"))) {
        const int rowIn = r.values.value("INKOLVO").toInt();
        in += rowIn;
        out -= r.values.value("OUTKOLVO").toInt();
        const double at = ru.toDouble(r.dateTime);
        if (rowIn > 0 && at < firstAt) {
            firstAt = at;
            first = rowIn;
        }
    }
    if (firstIn >= 0) QCOMPARE(first, firstIn);
    QCOMPARE(in, qint64(totalIn));
    QCOMPARE(out, qint64(totalOut));

    QStringList got;
    for (const CheckNote &n : notes_) {
        got << noteKindText(n.kind) + "|" + QString::number(n.input);
        QCOMPARE(n.vehicle, QStringLiteral("517 ПАЗ-3205"));
    }
    got.sort();
    notes.sort();
    QVERIFY2(got == notes, qPrintable(got.join(", ")));
}

void TestRun::everyTripOfTheServerIsExported() {
    // A server that makes the look-back a trip of its own: both trips go into temp.dbf, and the
    // first interval is counted against the look-back's reading.
    roles_[517] = {2, 1, 1, 1};
    prototype_.trips[517] = 2;
    prototype_.records[517] = {passengers(on(19, 7, 50, 5), 82, 0),
                               passengers(on(19, 8, 20, 5), 90, 0)};
    QVERIFY(run(settings({{517, "", "", "g"}})).isEmpty());
    QCOMPARE(calls_.filter("Export"), QStringList{"Export data_counters num12 1 2"});
    const auto rows = readResult(dir_.filePath("result.dbf"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].values.value("INKOLVO"), QStringLiteral("8"));
    // temp.dbf left on disk holds the look-back's record too.
    QCOMPARE(kp::localsql::DbfTable::read(dir_.filePath("temp.dbf")).recordCount(), 2);
}

void TestRun::lookBackStaysWithinTheServersLongestPeriod() {
    const double start = on(19, 8, 0);
    QCOMPARE(lookBackStart(start, start + 1), start - kLookBackDays);
    // A period of the longest length leaves no room for a look-back; one just shorter a part.
    QCOMPARE(lookBackStart(start, start + kServerMaxPeriodDays), start);
    QCOMPARE(lookBackStart(start, start + kServerMaxPeriodDays - 0.25), start - 0.25);
    roles_[517] = {2, 1, 1, 1};
    RunSettings s = settings({{517, "", "", "g"}});
    s.dateEnd = s.dateBegin.addDays(int(kServerMaxPeriodDays));
    s.intervalsPerDay = 1.0 / 7;
    QVERIFY(run(s).isEmpty());
    QVERIFY2(calls_.filter("StartComputing").value(0).contains("g 517 19.05.2009 08:00:00"),
             qPrintable(calls_.filter("StartComputing").value(0)));
}

void TestRun::notesAreGroupedPerKindAndInput() {
    auto note = [](NoteKind kind, int input, double at, const QString &detail) {
        CheckNote n;
        n.kind = kind;
        n.vehicle = "517 ПАЗ";
        n.device = 517;
        n.input = input;
        n.moment = at;
        n.detail = detail;
        return n;
    };
    const QList<CheckNote> groups = groupNotes({note(NoteKind::DailyReset, 1, on(20, 0, 0), "a"),
                                                note(NoteKind::Gap, 1, on(19, 10, 0), "g"),
                                                note(NoteKind::DailyReset, 2, on(20, 0, 0), "b"),
                                                note(NoteKind::DailyReset, 1, on(21, 0, 0), "c"),
                                                note(NoteKind::DailyReset, 1, on(19, 0, 0), "d")});
    QCOMPARE(groups.size(), 3);
    QCOMPARE(groups[0].kind, NoteKind::DailyReset);
    QCOMPARE(groups[0].input, 1);
    QCOMPARE(groups[0].count, 3);
    QCOMPARE(groups[0].moment, on(19, 0, 0));
    QCOMPARE(groups[0].last, on(21, 0, 0));
    QCOMPARE(groups[0].occurrences.size(), 3);
    QCOMPARE(groups[0].occurrences[1].detail, QStringLiteral("c"));
    QVERIFY(groups[0].detail.contains("каждый день"));
    // A group of one is the note itself.
    QCOMPARE(groups[1].count, 1);
    QCOMPARE(groups[1].detail, QStringLiteral("g"));
    QVERIFY(groups[1].occurrences.isEmpty());
    QCOMPARE(groups[2].input, 2);
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QCOMPARE(noteText(groups[0], NoteMoment, ru),
             QStringLiteral("19.05.2009 – 21.05.2009 (3 раза)"));
}

// The word after a count agrees with it, the way an operator reads it: 2-4 take "раза", except
// 12-14, which take "раз" like 5-20 and 1.
void TestRun::timesAgreeWithTheNumber() {
    const QList<std::pair<int, const char *>> cases{
        {1, "1 раз"},       {2, "2 раза"},     {4, "4 раза"},    {5, "5 раз"},
        {11, "11 раз"},     {12, "12 раз"},    {14, "14 раз"},   {21, "21 раз"},
        {22, "22 раза"},    {104, "104 раза"}, {112, "112 раз"}, {1000, "1000 раз"},
        {1002, "1002 раза"}};
    for (const auto &[count, text] : cases)
        QCOMPARE(kp::calc::timesText(count), QString::fromUtf8(text));
}

void TestRun::demoFleetFirstIntervalIsTheRiseSinceTheLastRecord_data() {
    QTest::addColumn<QDate>("date");
    QTest::addColumn<int>("device");
    QTest::addColumn<int>("entering"); // its entering input
    // An ordinary day, and a day when 1031 restarts at 08:58:01 and sends nothing until the
    // afternoon.
    for (const QDate date : {QDate(2026, 12, 2), QDate(2026, 12, 3)}) {
        for (const auto &[device, input] : {std::pair{517, 1}, {1024, 1}, {1031, 3}, {2040, 1}})
            QTest::addRow("%s %d", qPrintable(date.toString("dd.MM")), device)
                << date << device << input;
    }
}

void TestRun::demoFleetFirstIntervalIsTheRiseSinceTheLastRecord() {
    QFETCH(QDate, date);
    QFETCH(int, device);
    QFETCH(int, entering);
    // The server's records over the day before and the day itself.
    const double day = kp::toSerial(date, QTime(0, 0));
    QList<Record> records;
    for (const kp::monitor::Record &r :
         kp::monitor::demo::records(device, "GSM", day - 1, day + 1)) {
        QList<QVariant> c;
        for (std::int64_t v : r.counters)
            c << QVariant(qlonglong(v));
        records << Record{r.stamp, c};
    }
    // By hand from the export: the last reading before 08:00, and the highest inside the first
    // hour.
    const double eight = day + 8.0 / 24, nine = day + 9.0 / 24;
    qlonglong before = -1, highest = -1;
    for (const Record &r : records) {
        const qlonglong v = r.counters[entering - 1].toLongLong() / 2;
        if (r.when < eight && r.when > eight - 1) before = v;
        if (r.when > eight && r.when < nine) highest = std::max(highest, v);
    }
    QVERIFY(before >= 0 && highest >= 0);
    roles_[device] = {1, 1, 1, 1};
    roles_[device][entering - 1] = 2; // entering
    roles_[device][entering] = 3;     // leaving
    prototype_.records[device] = records;
    RunSettings s = settings({{device, "", "", "g"}});
    s.dateBegin = s.dateEnd = date;
    s.timeBegin = QTime(8, 0);
    s.timeEnd = QTime(20, 0);
    QVERIFY(run(s).isEmpty());
    qlonglong first = 0;
    const QString firstText = dateTimeText(eight, s.locale);
    for (const ResultRow &r : readResult(dir_.filePath("result.dbf")))
        if (r.dateTime == firstText) first += r.values.value("INKOLVO").toLongLong();
    QCOMPARE(first, highest - before);
    // A first interval counted against the look-back is never doubted.
    for (const CheckNote &n : notes_)
        QVERIFY(n.kind != NoteKind::FirstInterval);
    if (device == 1031 && date == QDate(2026, 12, 3)) {
        // The restart and the silence after it are both named.
        QStringList kinds;
        for (const CheckNote &n : notes_)
            if (n.input == entering) kinds << noteKindText(n.kind);
        QVERIFY2(kinds.contains("Падение счетчика") && kinds.contains("Пропуск записей"),
                 qPrintable(kinds.join(", ")));
    }
}

std::unique_ptr<QObject> makeTestRun() { return std::make_unique<TestRun>(); }

#include "TestRun.moc"
