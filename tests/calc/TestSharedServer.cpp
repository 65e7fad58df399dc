// The run against kelvon-monitor while another program uses the same server: at one step of the
// per-vehicle work (before the start, between the check and the export, after the export)
// another client of the bus starts a computation of another vehicle, or of the same vehicle over
// another period, and the test waits until that computation has finished or is held running.
// Whatever the step, the vehicle is counted exactly or listed as failed with none of its rows;
// it is never credited with another computation's records.
#include "calc/Run.h"
#include "calc/Thread.h"
#include "monitor/DemoFleet.h"
#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
#include "server/Kelvon_tlb.h"
#include "tests/support/MonitorProcess.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace kp::calc;

namespace {

enum class Step { BeforeStart, BeforeExport, AfterExport };

// What the other program does, and when.
struct Intrusion {
    Step step = Step::BeforeStart;
    std::int32_t victim = 0; // during the run's work on this vehicle
    QString group;           // the other computation: its group file, vehicle and period
    std::int32_t device = 0;
    double from = 0;
    double to = 0;
    bool held = false;   // the other computation is still running when the run goes on
    bool always = false; // at every attempt on the victim, not only the first
};

// Another program on the session bus: a connection of its own, so the server sees another
// client.
class OtherProgram {
public:
    OtherProgram()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName())) {}
    ~OtherProgram() { QDBusConnection::disconnectFromBus(connectionName()); }
    OtherProgram(const OtherProgram &) = delete;
    OtherProgram &operator=(const OtherProgram &) = delete;

    // Starts the computation; empty when the server took it, otherwise what went wrong.
    QString startComputing(const Intrusion &i) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QLatin1String(kp::kelvon::ServiceName), QLatin1String(kp::kelvon::ObjectPath),
            QLatin1String(kp::kelvon::InterfaceName), QStringLiteral("StartComputing"));
        m.setArguments({i.group, qint32(i.device), kp::formatServerDateTime(i.from),
                        kp::formatServerDateTime(i.to), QStringLiteral("GSM"), qint32(0)});
        const QDBusMessage r = bus_.call(m, QDBus::Block, 10000);
        return r.type() == QDBusMessage::ReplyMessage ? QString() : r.errorMessage();
    }

private:
    static QString connectionName() { return QStringLiteral("other-program"); }
    QDBusConnection bus_;
};

// Waits until the server's computation is in `state`; polls the test interface from the run's
// thread (the main thread is waiting for the run).
bool reachState(const QString &state) {
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (kp::test::testCall(QStringLiteral("State")).toString() == state) return true;
        QThread::msleep(1);
    }
    return false;
}

// The run's own client, with the other program acting at the planned step. What went wrong on
// the test's side is kept in `problems` and checked by the test function.
class IntrudedServer final : public CounterServer {
public:
    IntrudedServer(std::unique_ptr<CounterServer> real, const Intrusion &plan, OtherProgram &other,
                   QStringList &problems, int &intrusions)
        : real_(std::move(real)), plan_(plan), other_(other), problems_(problems),
          intrusions_(intrusions) {}

    kp::HResult SetGroupIndexByFileName(const QString &g) override {
        return real_->SetGroupIndexByFileName(g);
    }
    kp::HResult StartComputing(const QString &g, std::int32_t device, const QString &start,
                               const QString &end, const QString &channel,
                               std::int32_t flags) override {
        ours_ = device;
        attemptIntruded_ = false;
        if (plan_.step == Step::BeforeStart) intrude();
        return real_->StartComputing(g, device, start, end, channel, flags);
    }
    int get_ComputingBusy() override { return real_->get_ComputingBusy(); }
    int get_ComputingPercents() override {
        // Only the run's wait asks for the percentage: whatever is held then goes on.
        if (plan_.held) kp::test::releaseComputation();
        return real_->get_ComputingPercents();
    }
    int get_TripsNum() override { return real_->get_TripsNum(); }
    int get_CurrentCarDevice() override { return real_->get_CurrentCarDevice(); }
    kp::HResult set_TripIndex(int index) override { return real_->set_TripIndex(index); }
    kp::HResult ExportListToFile(const QString &path, const QString &list, const QString &kind,
                                 std::int32_t a, std::int32_t b) override {
        if (plan_.step == Step::BeforeExport) intrude();
        const kp::HResult hr = real_->ExportListToFile(path, list, kind, a, b);
        if (plan_.step == Step::AfterExport) intrude();
        return hr;
    }
    QString lastFailureText() override { return real_->lastFailureText(); }

private:
    void intrude() {
        if (ours_ != plan_.victim || attemptIntruded_) return;
        if (!plan_.always && intrusions_ > 0) return;
        attemptIntruded_ = true;
        ++intrusions_;
        const QString refused = other_.startComputing(plan_);
        if (!refused.isEmpty()) problems_ << "the other program's computation: " + refused;
        const QString state = plan_.held ? QStringLiteral("held") : QStringLiteral("finished");
        if (!reachState(state)) problems_ << "the other computation never " + state;
    }

    std::unique_ptr<CounterServer> real_;
    const Intrusion &plan_;
    OtherProgram &other_;
    QStringList &problems_;
    int &intrusions_;
    std::int32_t ours_ = 0;
    bool attemptIntruded_ = false;
};

class Quiet final : public RunObserver {
public:
    void statusMessage(const QString &) override {}
    void progressRange(std::int64_t) override {}
    void progressPosition(std::int64_t) override {}
    void intervalProgress(std::int64_t, std::int64_t) override {}
    void detachDisplay() override {}
    void selectionTaken(const QStringList &) override {}
};

// Each row of result.dbf as "DTSTR name=value,...", its null fields left out.
QStringList resultRows(const QString &path) {
    const auto t = kp::localsql::DbfTable::read(path);
    QStringList rows;
    for (qint64 r = 0; r < t.recordCount(); ++r) {
        QStringList values;
        QString when;
        for (int f = 0; f < t.fieldCount(); ++f) {
            const QVariant v = t.value(r, f);
            const QString name = t.fields()[f].name.toUpper();
            if (name == "DTSTR")
                when = v.toString();
            else if (name != "DATETIME" && !v.isNull())
                values << name + "=" + v.toString();
        }
        rows << when + " " + values.join(',');
    }
    return rows;
}

QString groupOf(std::int32_t device) {
    for (const kp::monitor::Group &g : kp::monitor::demo::fleet())
        for (const kp::monitor::Vehicle &v : g.vehicles)
            if (v.device == device) return g.fileName;
    return {};
}

const QDate kDay(2026, 12, 2);
constexpr std::int32_t kVictim = 517; // inputs 1 and 2 counted: two exports
constexpr std::int32_t kNext = 1031;  // inputs 3 and 4
constexpr std::int32_t kOther = 1024; // the other program's vehicle

} // namespace

class TestSharedServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void anotherProgramsComputationIsNeverCountedAsOurs_data();
    void anotherProgramsComputationIsNeverCountedAsOurs();

private:
    struct Outcome {
        QList<RunFailure> failures;
        QStringList rows;
    };
    Outcome run(const Intrusion *plan, QStringList &problems, int &intrusions);

    QTemporaryDir dir_;
    std::unique_ptr<OtherProgram> other_;
};

void TestSharedServer::initTestCase() {
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath("TS"));
    QFile cars(dir_.filePath("TS/Cars.ini"));
    QVERIFY(cars.open(QIODevice::WriteOnly));
    cars.write(kp::monitor::demo::wiringIni());
    cars.close();
    QVERIFY(!groupOf(kVictim).isEmpty() && !groupOf(kNext).isEmpty());
    other_ = std::make_unique<OtherProgram>();
}

TestSharedServer::Outcome TestSharedServer::run(const Intrusion *plan, QStringList &problems,
                                                int &intrusions) {
    RunSettings s;
    s.dateBegin = s.dateEnd = kDay;
    s.timeBegin = QTime(8, 0);
    s.timeEnd = QTime(12, 0);
    s.intervalsPerDay = 24;
    s.vehicles = {{kVictim, "ПАЗ-3205", "", groupOf(kVictim)},
                  {kNext, "ЛиАЗ-5292", "", groupOf(kNext)}};
    s.workDir = dir_.path();
    s.locale = QLocale(QLocale::Russian, QLocale::Russia);
    s.retryWaitMs = 0;
    Quiet quiet;
    Outcome out;
    Calculation calc(
        s, quiet, [] { return false; },
        [&]() -> std::unique_ptr<CounterServer> {
            if (!plan) return makeMonitoringServer();
            return std::make_unique<IntrudedServer>(makeMonitoringServer(), *plan, *other_,
                                                    problems, intrusions);
        },
        makeCarsIniRoles);
    std::unique_ptr<QThread> t(QThread::create([&calc] { calc.RunCalculation(); }));
    t->start();
    t->wait();
    out.failures = calc.failures();
    out.rows = resultRows(dir_.filePath("result.dbf"));
    return out;
}

void TestSharedServer::anotherProgramsComputationIsNeverCountedAsOurs_data() {
    QTest::addColumn<int>("step");
    QTest::addColumn<bool>("sameVehicle"); // the victim itself over another period
    QTest::addColumn<bool>("held");        // the other computation still running
    QTest::addColumn<bool>("always");      // at every attempt
    QTest::addColumn<bool>("counted");     // exact; otherwise failed without rows
    const std::pair<Step, const char *> steps[] = {{Step::BeforeStart, "before the start"},
                                                   {Step::BeforeExport, "before the export"},
                                                   {Step::AfterExport, "after the export"}};
    for (const auto &[step, name] : steps)
        for (const bool same : {false, true})
            for (const bool held : {false, true})
                for (const bool always : {false, true})
                    QTest::addRow("%s, %s, %s, %s", name, same ? "same vehicle" : "other vehicle",
                                  held ? "still running" : "finished",
                                  always ? "every attempt" : "once")
                        << int(step) << same << held << always
                        << (!always || step == Step::BeforeStart);
}

void TestSharedServer::anotherProgramsComputationIsNeverCountedAsOurs() {
    QFETCH(int, step);
    QFETCH(bool, sameVehicle);
    QFETCH(bool, held);
    QFETCH(bool, always);
    QFETCH(bool, counted);
    kp::test::MonitorProcess server;
    QVERIFY(server.start(
        {held ? QStringLiteral("--hold-computing") : QStringLiteral("--test-interface")}));
    QStringList problems;
    int intrusions = 0;

    // The run alone on the server: the exact rows.
    Intrusion alone;
    alone.held = held; // the run's own computation is held too, and released by its wait
    alone.victim = -1;
    const Outcome exact = run(&alone, problems, intrusions);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QVERIFY2(exact.failures.isEmpty(), qPrintable(exact.failures.value(0).message));
    const QString victimColumn = QStringLiteral("IN%1=").arg(kVictim);
    QVERIFY(!exact.rows.filter(victimColumn).isEmpty());
    QVERIFY(!exact.rows.filter(QStringLiteral("IN%1=").arg(kNext)).isEmpty());

    // The other program: another vehicle over the run's day, or the victim from 09:00 to the
    // next evening, whose records after the period would be counted as the run's.
    Intrusion plan;
    plan.step = Step(step);
    plan.victim = kVictim;
    plan.device = sameVehicle ? kVictim : kOther;
    plan.group = groupOf(plan.device);
    const double day = kp::toSerial(kDay, QTime(0, 0));
    plan.from = sameVehicle ? day + 9.0 / 24 : day - 1;
    plan.to = day + 1 + 20.0 / 24;
    plan.held = held;
    plan.always = always;
    const Outcome got = run(&plan, problems, intrusions);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QVERIFY(intrusions > 0);
    if (counted) {
        QVERIFY2(got.failures.isEmpty(), qPrintable(got.failures.value(0).message));
        QCOMPARE(got.rows, exact.rows);
        return;
    }
    QCOMPARE(got.failures.size(), 1);
    QCOMPARE(got.failures[0].vehicle, QStringLiteral("ПАЗ-3205"));
    QVERIFY2(got.failures[0].message.startsWith(interferenceFailureMessage(3, "").left(40)),
             qPrintable(got.failures[0].message));
    QCOMPARE(intrusions, 3); // three attempts, then the next vehicle
    QStringList others = exact.rows;
    others.removeIf([&](const QString &r) { return r.contains(victimColumn); });
    QCOMPARE(got.rows, others);
}

QTEST_GUILESS_MAIN(TestSharedServer)
#include "TestSharedServer.moc"
