// The monitoring server client against a real kelvon-monitor on the test's private session bus:
// connecting (running, bus-activated, started, impossible), the fleet enumeration, the failure
// reporter's boxes, events, a server that goes away, and exports read back.
#include "monitor/DemoFleet.h"
#include "monitor/ServerTime.h"
#include "platform/core/AppDir.h"
#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"
#include "platform/ui/HrCheckBox.h"
#include "server/HResult.h"
#include "server/HrPrompt.h"
#include "server/Kelvon_ocx.h"
#include "server/RunLock.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/MonitorProcess.h"
#include "tests/support/Worker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <optional>

using namespace kp::hr;
using kp::kelvon::Entry;
using kp::test::busNameOwner;
using kp::test::busNamePid;
using kp::test::ModalAnswerer;
using kp::test::MonitorProcess;

namespace {

// The bus name the monitoring server owns; stopAnyServer, the probes for a running server and the
// raw call in stalledCallsAreAnsweredOnResume all look it up by this name.
const QString serviceName = QStringLiteral("org.kelvon.Monitoring");
// Text the reporter appends after the report in every HRCHECK box; reportForms expects the box
// text to be exactly report + prompt, so any change here must be matched there.
const QString prompt =
    QStringLiteral("\nНажмите «Да», чтобы прервать операцию, «Нет», чтобы продолжить ее, "
                   "«Отмена», чтобы перейти к отладке");
// Class identifier that ends every connection-failure and refused-interface message, after ",
// ClassID: ".
const QString classId = QStringLiteral("{BF924D2E-5B18-4FB5-9F00-A6804802EF9E}");

// Joins KP_SOURCE_DIR and a relative path; if the variable is unset the result is "/rel", whose
// open fails, so the callers get -1 or an import error instead of a crash.
QString sourceFile(const QString &rel) {
    return qEnvironmentVariable("KP_SOURCE_DIR") + QLatin1Char('/') + rel;
}

// The line of an entry in the table, found in the file itself.
int tableLine(const QString &needle) {
    QFile f(sourceFile(QStringLiteral("server/Kelvon_tlb.inc")));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    int line = 0;
    while (!f.atEnd()) {
        ++line;
        // readLine keeps the line end, which startsWith ignores; the match is on raw UTF-8 bytes
        // from the first column, so an indented entry would not be found.
        if (f.readLine().startsWith(needle.toUtf8())) return line;
    }
    return -1;
}

// Ends whatever server owns the name (one started by a client is nobody's child).
void stopAnyServer() {
    // Finds the unique name that owns the service name now, whichever process started the server.
    const QString owner = busNameOwner(serviceName);
    if (!owner.isEmpty()) {
        const qint64 pid = busNamePid(owner);
        // A non-positive pid is never passed on, since kill with 0 or -1 signals whole process
        // groups; SIGKILL cannot be caught, so the server sends no close event.
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    // Waits until the name has no owner, which also passes at once when nothing ran; QVERIFY here
    // returns from this helper only, recording the failure against the current test.
    QVERIFY(kp::test::waitForServerName(false));
}

// Runs the monitor twice on dataDir, first import-fleet then import-records, and returns an empty
// string on success, else the error output of the first step that failed.
QString importInto(const QString &dataDir) {
    const auto f =
        kp::test::runMonitor({QStringLiteral("--data"), dataDir, QStringLiteral("import-fleet"),
                              sourceFile(QStringLiteral("tests/data/monitor/fleet.csv"))});
    const auto r =
        kp::test::runMonitor({QStringLiteral("--data"), dataDir, QStringLiteral("import-records"),
                              sourceFile(QStringLiteral("tests/data/monitor/records.csv"))});
    // Both imports always run; the fleet's error is checked first, so when both fail the fleet's
    // message is returned.
    if (f.exitCode != 0) return QString::fromUtf8(f.err);
    if (r.exitCode != 0) return QString::fromUtf8(r.err);
    return {};
}

// Waits for the server's computation through the client, as the calculation does.
bool waitComputed(TKelvonAutomation &a, int timeoutMs = 20000) {
    // qWaitFor keeps processing events between polls and yields false once timeoutMs (20 s by
    // default) passes with the server still busy.
    return QTest::qWaitFor(
        [&] {
            // The value is discarded: the read is made only so every poll sends the same pair of
            // calls.
            a.get_ComputingPercents();
            return a.get_ComputingBusy() == 0;
        },
        timeoutMs);
}

// A link that reaches no server: counts lookups and answers every read with 7.
class FakeObject : public kp::server::IKelvonAutomation,
                   public std::enable_shared_from_this<FakeObject> {
public:
    explicit FakeObject(HResult qi) : qi_(qi) {}
    // On a failing code the out pointer is cleared and the code returned, so the client is left
    // holding no interface; otherwise the object hands out itself.
    HResult QueryInterface(const QUuid &, std::shared_ptr<kp::server::IUnknown> &out) override {
        if (failed(qi_)) {
            out.reset();
            return qi_;
        }
        out = shared_from_this();
        return S_OK;
    }
    // Every entry, read or write, gets S_OK and the value 7 whatever its arguments.
    kp::server::CallResult invoke(Entry, const QVariantList &) override {
        return {S_OK, QVariant::fromValue<qint32>(7)};
    }
    // One result per call, in the order given, so the client can pair results with its calls by
    // position.
    QList<kp::server::CallResult> invokePipelined(const QList<kp::server::Call> &calls) override {
        QList<kp::server::CallResult> out;
        for (const auto &c : calls)
            out.append(invoke(c.entry, c.args));
        return out;
    }
    // Subscribing does nothing, so no event ever arrives through this link.
    void advise(kp::server::EventSink, std::function<void()>) override {}
    void unadvise() override {}
    // Never reports the server as gone, so only QueryInterface can make the link fail.
    bool gone() const override { return false; }
    QString address() const override { return QStringLiteral("fake"); }

private:
    HResult qi_;
};

// Each GetServer call counts one lookup and returns a fresh FakeObject carrying the configured
// QueryInterface code.
class FakeLink : public kp::server::Link {
public:
    explicit FakeLink(HResult qi = S_OK) : qi_(qi) {}
    std::shared_ptr<kp::server::IUnknown> GetServer(const QUuid &) override {
        ++lookups;
        return std::make_shared<FakeObject>(qi_);
    }
    // Public so oneLookupPerClient can read how many times the client asked for a server.
    int lookups = 0;

private:
    HResult qi_;
};

} // namespace

// QtTest runs the private slots in declaration order, init before and cleanup after each one; a
// slot with the _data suffix supplies the rows for the slot of the same name.
class TestServerClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionContactsNothing();
    void oneLookupPerClient();
    void interfaceRefused();
    void firstOperationStartsServerAndClientsShareIt();
    void attachesToRunningServer();
    void startsThroughBusActivation();
    void cannotStartServer_data();
    void cannotStartServer();
    void enumeratesDemoFleet();
    void reportForms_data();
    void reportForms();
    void pipelinedFailuresInReadOrder();
    void failedWritesAndMethodsShowNothing();
    void eventsReachHandlers();
    void eventsWithoutHandlersAreDropped();
    void serverKilledMidEnumeration();
    void serverExitsWithoutAnswering();
    void serverGoneNoticedFromBus();
    void workerClientBoxShownByMainThread();
    void workerClientCancelledWhileBoxShown();
    void installedPromptAnswers();
    void importedFleetEnumeratedAndExported();
    void exportReadBackThroughDatabaseLayer();
    void exportVariants();
    void refusedComputationLeavesNothingToExport_data();
    void runLockIsSessionWide();
    void stoppedServerAtStartUp();
    void refusedComputationLeavesNothingToExport();
    void computingNeverFinishes();
    void computingPercentsRise();
    void testInterfaceOnlyWhenAsked();
    void stalledCallsAreAnsweredOnResume();
    void clientOwnedByApplication();

private:
    // Folder given to servers as XDG_DATA_HOME; as a member it lives for the whole run and is
    // removed with the test object.
    QTemporaryDir home_;
};

// Runs once before every test: prepares the inherited environment and checks that the bus and the
// server program are both usable.
void TestServerClient::initTestCase() {
    QVERIFY(home_.isValid());
    // Servers started by the client inherit this: an empty data folder gives the demo fleet.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home_.filePath(QStringLiteral("share"))));
    // Every test talks to servers over the session bus, so nothing can run without it.
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY(QFileInfo(kp::test::monitorExecutable()).isExecutable());
    // The application's prompt: the "HRCHECK: " box, answered by the tests below.
    kp::server::setHrCheckPrompt(kp::ui::askHrCheck);
}

// Before each test: the program folder points at the built binaries, where a client finds
// kelvon-monitor to start, and any leftover server is killed; this also undoes the folders set by
// startsThroughBusActivation and cannotStartServer.
void TestServerClient::init() {
    kp::setAppDirForTests(qEnvironmentVariable("KP_BIN_DIR"));
    stopAnyServer();
}

// After each test the server is killed, so no test sees another's server or its state.
void TestServerClient::cleanup() {
    // The application's own client meets its server still running when the application ends.
    if (qstrcmp(QTest::currentTestFunction(), "clientOwnedByApplication") != 0) stopAnyServer();
}

void TestServerClient::constructionContactsNothing() {
    // Only constructs the client: no operation, so nothing should contact or start a server.
    TKelvonAutomation a;
    QCOMPARE(TKelvonAutomation::serverData().ClassID, kp::kelvon::CLSID_KelvonAutomation);
    QCOMPARE(TKelvonAutomation::serverData().IntfIID, kp::kelvon::IID_IKelvonAutomation);
    QCOMPARE(TKelvonAutomation::serverData().EventIID, kp::kelvon::DIID_IKelvonAutomationEvents);
    // The client counts itself as an instance while it lives.
    QVERIFY(TKelvonAutomation::serverData().InstanceCount >= 1);
    // Whatever the client queued has run: a server it started would own the name now (a start
    // waits for the name).
    kp::test::settle();
    // The name still has no owner, so construction neither found nor started a server.
    QVERIFY(busNameOwner(serviceName).isEmpty());
    QVERIFY(!a.isConnected());
    // No interface is held after construction.
    QVERIFY(!a.GetDunk());
}

void TestServerClient::oneLookupPerClient() {
    // The fake answers every read with 7, so only the lookup count is under test.
    auto link = std::make_shared<FakeLink>();
    TKelvonAutomation a(nullptr, link);
    // Zero after construction: the server is looked up at the first operation, not before.
    QCOMPARE(link->lookups, 0);
    QCOMPARE(a.get_GroupsNum(), 7);
    QCOMPARE(a.get_CarDevice(), 7);
    QCOMPARE(a.set_CarIndex(1), S_OK);
    // Three operations, one lookup: the interface from the first is kept for the next two.
    QCOMPARE(link->lookups, 1);
    a.reconnect(); // a new sequence looks the server up again
    // reconnect by itself looks nothing up; the count rises only at the next operation.
    QCOMPARE(link->lookups, 1);
    QCOMPARE(a.get_GroupsNum(), 7);
    QCOMPARE(link->lookups, 2);
}

void TestServerClient::interfaceRefused() {
    // The report the box shows for the refused interface: the failing call, the system text and
    // the source file, followed by the line.
    const QString report = QStringLiteral("'src->QueryInterface(GetIID(), (LPVOID*)(&intf))': "
                                          "Интерфейс не поддерживается @ Kelvon_ocx.cpp/");
    {
        // No: the client holds no interface, and the operation fails instead of calling
        // through nothing.
        TKelvonAutomation a(nullptr, std::make_shared<FakeLink>(E_NOINTERFACE));
        // Answers the modal boxes shown while it lives with the given button and records them,
        // which count() and seen() expose.
        ModalAnswerer answerer(QMessageBox::No);
        try {
            a.get_GroupsNum();
            QFAIL("read through a refused interface");
        } catch (const kp::EOleSysError &e) {
            QCOMPARE(e.errorCode(), E_NOINTERFACE);
            QVERIFY2(e.message().startsWith(
                         QStringLiteral("Сервер мониторинга не поддерживает команды")),
                     qPrintable(e.message()));
            QVERIFY(e.message().endsWith(QStringLiteral(", ClassID: ") + classId));
        }
        // Exactly one box for the refusal, and after it the client holds no interface.
        QCOMPARE(answerer.count(), 1);
        QVERIFY(answerer.seen().first().text.startsWith(report));
        QVERIFY(!a.isConnected());
        QVERIFY(!a.GetDunk());
    }
    {
        TKelvonAutomation a(nullptr, std::make_shared<FakeLink>(E_NOINTERFACE));
        // With Yes the report itself comes back as EOleException, its source being the file named
        // in the report.
        ModalAnswerer answerer(QMessageBox::Yes);
        try {
            a.set_GroupIndex(1);
            QFAIL("Yes did not raise");
        } catch (const kp::EOleException &e) {
            QCOMPARE(e.errorCode(), E_NOINTERFACE);
            QVERIFY(e.message().startsWith(report));
            QCOMPARE(e.source(), QStringLiteral("Kelvon_ocx.cpp"));
        }
    }
}

void TestServerClient::firstOperationStartsServerAndClientsShareIt() {
    // init left no server, so this first read makes the client start one from KP_BIN_DIR; the
    // empty data folder gives the demo fleet of three groups.
    TKelvonAutomation a;
    QCOMPARE(a.get_GroupsNum(), 3);
    const QString owner = busNameOwner(serviceName);
    QVERIFY(!owner.isEmpty());
    QVERIFY(a.isConnected());
    // The interface's address equals the unique name that owns the service name, so the client
    // talks to the server that owns the name.
    QCOMPARE(a.GetDefaultInterface()->address(), owner);

    // A second client attaches to the same object and sees the same current group.
    TKelvonAutomation b;
    // The current group is kept on the server object, not in the client: a sets index 2 and b, a
    // separate client, reads the name of fleet()[1], the index being 1-based.
    QCOMPARE(a.set_GroupIndex(2), S_OK);
    QCOMPARE(b.get_GroupName(), kp::monitor::demo::fleet()[1].name);
    QCOMPARE(b.GetDefaultInterface()->address(), owner);
}

void TestServerClient::attachesToRunningServer() {
    // The server here is the test's own child, started before any client exists.
    MonitorProcess server;
    QVERIFY(server.start());
    TKelvonAutomation a;
    QCOMPARE(a.get_GroupsNum(), 3);
    // The client attaches to that running process instead of starting a second one.
    QCOMPARE(a.GetDefaultInterface()->address(), server.uniqueName());
}

void TestServerClient::startsThroughBusActivation() {
    // Folder the private bus reads service files from; the test fails when it is not given.
    const QString serviceDir = qEnvironmentVariable("KP_TEST_SERVICE_DIR");
    QVERIFY(!serviceDir.isEmpty());
    QTemporaryDir data, emptyApp;
    // The imported fleet has two groups, which tells an activated server from a demo one with
    // three.
    QCOMPARE(importInto(data.path()), QString());
    // The bus starts the server with an imported fleet: two groups instead of the demo's three.
    const QString file = serviceDir + QStringLiteral("/org.kelvon.Monitoring.service");
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A D-Bus service file: when a call is addressed to Name and no one owns it, the bus runs
        // Exec, here the monitor with the imported data folder.
        f.write("[D-BUS Service]\nName=org.kelvon.Monitoring\nExec=" +
                QFile::encodeName(kp::test::monitorExecutable()) + " --data " +
                QFile::encodeName(data.path()) + "\n");
    }
    // ReloadConfig makes the bus daemon rescan its service files, so the file just written takes
    // effect before the client's first call.
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
    // With no kelvon-monitor in the program folder the client cannot start the server itself, so a
    // server can only have come through activation.
    kp::setAppDirForTests(emptyApp.path()); // nothing to start from our own folder
    {
        TKelvonAutomation a;
        // Two groups: the server the bus started is the one with the imported data.
        QCOMPARE(a.get_GroupsNum(), 2);
    }
    // The file and a second reload remove the activation, so later tests get their server the
    // usual way rather than this one with its imported folder.
    QFile::remove(file);
    QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig")));
}

void TestServerClient::cannotStartServer_data() {
    // The three rows: no file at all, a file without the execute bit, and an executable script
    // that exits with 1 at once.
    QTest::addColumn<QByteArray>("program"); // contents of kelvon-monitor in our folder
    QTest::addColumn<bool>("executable");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // What happened and what to do, then the class as before.
    const QString notThere = QStringLiteral(
        "Сервер мониторинга не запущен и не может быть запущен: программы kelvon-monitor нет в "
        "папке программы или ее нельзя запустить. Запустите сервер мониторинга или установите "
        "его в папку программы и откройте программу снова, ClassID: ");
    // Message for a program that exists and can be run but does not come up as a server.
    const QString failed = QStringLiteral(
        "Сервер мониторинга не запущен и не может быть запущен: он завершился при запуске или "
        "не ответил вовремя. Запустите сервер мониторинга, убедитесь, что он работает, и "
        "откройте программу снова, ClassID: ");
    // An empty program means the test writes no file, so the program folder holds no
    // kelvon-monitor.
    QTest::newRow("missing") << QByteArray() << false << int(REGDB_E_CLASSNOTREG)
                             << notThere + classId;
    QTest::newRow("not executable")
        << QByteArray("#!/bin/sh\n") << false << int(REGDB_E_CLASSNOTREG) << notThere + classId;
    // This row alone is executable, so the start is tried and fails, giving the start-failure code
    // instead of the not-registered one.
    QTest::newRow("exits at once") << QByteArray("#!/bin/sh\nexit 1\n") << true
                                   << int(CO_E_SERVER_EXEC_FAILURE) << failed + classId;
}

void TestServerClient::cannotStartServer() {
    QFETCH(QByteArray, program);
    QFETCH(bool, executable);
    QFETCH(int, code);
    QFETCH(QString, message);
    QTemporaryDir app;
    // The file is written only for the rows with contents.
    if (!program.isEmpty()) {
        QFile f(app.filePath(QStringLiteral("kelvon-monitor")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(program);
        f.close();
        // The execute bit is added for the owner only when the row asks for it.
        if (executable) f.setPermissions(f.permissions() | QFile::ExeOwner);
    }
    // The client looks for the server program in this temporary folder.
    kp::setAppDirForTests(app.path());
    ModalAnswerer answerer(QMessageBox::No);
    TKelvonAutomation a;
    try {
        // The failing connection raises EOleSysError with the row's code and the full message,
        // ClassID included.
        a.get_GroupsNum();
        QFAIL("the read went through without a server");
    } catch (const kp::EOleSysError &e) {
        QCOMPARE(e.errorCode(), code);
        QCOMPARE(e.message(), message);
    }
    QVERIFY(!a.isConnected());
    QCOMPARE(answerer.count(), 0); // connection failures are not the reporter's business

    // The client stays unconnected and tries again at its next operation.
    kp::setAppDirForTests(qEnvironmentVariable("KP_BIN_DIR"));
    // The same client object, now with the real program folder, starts a server and reads the demo
    // fleet, so the earlier failure left nothing stuck.
    QCOMPARE(a.get_GroupsNum(), 3);
}

void TestServerClient::enumeratesDemoFleet() {
    // Expected values come from the demo fleet the client-started server serves with its empty
    // data folder.
    const kp::monitor::Fleet fleet = kp::monitor::demo::fleet();
    TKelvonAutomation a;
    ModalAnswerer answerer(QMessageBox::No);
    QCOMPARE(a.get_GroupsNum(), int(fleet.size()));
    // The loop condition calls the server again on every pass; the group count stays the same
    // here, so the loop runs once per group.
    for (int g = 1; g <= a.get_GroupsNum(); ++g) {
        // The server counts groups and vehicles from 1, the fleet list from 0, hence g - 1.
        const kp::monitor::Group &group = fleet[g - 1];
        // One group by single calls, the next through the pipelined reads.
        const bool pipelined = g % 2 == 0;
        int cars = 0;
        if (pipelined) {
            // One pipelined exchange that selects group g and returns its vehicle count.
            cars = a.ReadGroupCarsNum(g);
        } else {
            QCOMPARE(a.set_GroupIndex(g), S_OK);
            cars = a.get_GroupCarsNum();
        }
        QCOMPARE(cars, int(group.vehicles.size()));
        for (int c = 1; c <= cars; ++c) {
            TCarReads r;
            if (pipelined) {
                // Selects vehicle c and fills the same fields the single-call branch reads one by
                // one.
                r = a.ReadCar(c);
            } else {
                QCOMPARE(a.set_CarIndex(c), S_OK);
                r.CarDevice = a.get_CarDevice();
                r.CarModel = a.get_CarModel();
                r.CarNumber = a.get_CarNumber();
                r.CarRoute = a.get_CarRoute();
                r.CarDrivers = a.get_CarDrivers();
                r.CarAlias = a.get_CarAlias();
                r.CarTelNum = a.get_CarTelNum();
                r.CarCheckPointsFile = a.get_CarCheckPointsFile();
                r.GroupName = a.get_GroupName();
                r.GroupAddress = a.get_GroupAddress();
                r.GroupContacts = a.get_GroupContacts();
                r.GroupFileName = a.get_GroupFileName();
            }
            const kp::monitor::Vehicle &v = group.vehicles[c - 1];
            QCOMPARE(r.CarDevice, v.device);
            QCOMPARE(r.CarModel, v.model);
            QCOMPARE(r.CarNumber, v.number);
            QCOMPARE(r.CarRoute, v.route);
            QCOMPARE(r.CarDrivers, v.drivers);
            QCOMPARE(r.CarAlias, v.alias);
            QCOMPARE(r.CarTelNum, v.telNum);
            QCOMPARE(r.CarCheckPointsFile, v.checkPointsFile);
            QCOMPARE(r.GroupName, group.name);
            QCOMPARE(r.GroupAddress, group.address);
            QCOMPARE(r.GroupContacts, group.contacts);
            QCOMPARE(r.GroupFileName, group.fileName);
        }
    }
    // No box at all: every read on both paths succeeded.
    QCOMPARE(answerer.count(), 0);
}

// Two report forms: with a system text, "'call': text @ file/line"; without one, "(call) Error:
// hex (decimal) @ file/line", where the decimal is the hex read as signed 32-bit, e.g. 0x80040299
// gives 2147746457 - 4294967296 = -2147220839.
void TestServerClient::reportForms_data() {
    QTest::addColumn<QString>("failure"); // the server's --fail-read
    QTest::addColumn<int>("entry");
    QTest::addColumn<QString>("report");
    const QString modelCall = QStringLiteral("GetDefaultInterface()->get_CarModel((BSTR*)&Value)");
    const QString deviceCall =
        QStringLiteral("GetDefaultInterface()->get_CarDevice((long*)&Value)");
    // Lines are found in the table file itself, so the expected reports follow edits to it.
    const int modelLine = tableLine(QStringLiteral("KP_READ(CarModel,"));
    const int deviceLine = tableLine(QStringLiteral("KP_READ(CarDevice,"));
    // Either lookup failing gives -1; the check stops the rows from being built with a wrong line.
    QVERIFY(modelLine > 0 && deviceLine > 0);
    QTest::newRow("system text") << QStringLiteral("get_CarModel=80004005")
                                 << int(Entry::get_CarModel)
                                 << QStringLiteral("'%1': Неопознанная ошибка @ Kelvon_tlb.inc/%2")
                                        .arg(modelCall)
                                        .arg(modelLine);
    QTest::newRow("no system text")
        << QStringLiteral("get_CarDevice=80040299") << int(Entry::get_CarDevice)
        << QStringLiteral("(%1) Error: 80040299 (-2147220839) @ "
                          "Kelvon_tlb.inc/%2")
               .arg(deviceCall)
               .arg(deviceLine);
}

void TestServerClient::reportForms() {
    QFETCH(QString, failure);
    QFETCH(int, entry);
    QFETCH(QString, report);
    MonitorProcess server;
    // The server is started with the row's --fail-read argument, an entry name and a hex code.
    QVERIFY(server.start({QStringLiteral("--fail-read"), failure}));
    // The part after '=' read as hex, e.g. "80004005" gives 0x80004005, the code the exception
    // must carry.
    const HResult code =
        static_cast<HResult>(failure.section(QLatin1Char('='), 1).toUInt(nullptr, 16));
    // Sends whichever read the row names; any other entry value goes to get_CarDevice.
    auto read = [&](TKelvonAutomation &a) -> QVariant {
        if (Entry(entry) == Entry::get_CarModel) return a.get_CarModel();
        return a.get_CarDevice();
    };

    // No: the read yields an empty value and the caller goes on.
    {
        TKelvonAutomation a;
        // Selects group 1 and vehicle 1 so the read addresses a real vehicle.
        a.set_GroupIndex(1);
        a.set_CarIndex(1);
        ModalAnswerer answerer(QMessageBox::No);
        const QVariant v = read(a);
        QCOMPARE(answerer.count(), 1);
        const kp::test::SeenBox &box = answerer.seen().first();
        QCOMPARE(box.title, QStringLiteral("HRCHECK: "));
        QCOMPARE(box.icon, QMessageBox::Question);
        QCOMPARE(box.buttons.size(), 3);
        QCOMPARE(box.text, report + prompt);
        // An empty value depends on the read: an empty string for CarModel, zero for CarDevice.
        if (v.typeId() == QMetaType::QString)
            QCOMPARE(v.toString(), QString());
        else
            QCOMPARE(v.toInt(), 0);
        QCOMPARE(a.get_GroupName(), kp::monitor::demo::fleet()[0].name); // and goes on
    }
    // Yes: the caller receives the report as an EOleException.
    {
        TKelvonAutomation a;
        ModalAnswerer answerer(QMessageBox::Yes);
        try {
            read(a);
            QFAIL("Yes did not raise");
        } catch (const kp::EOleException &e) {
            // The error code is the one given to the server, and the message is the report without
            // the prompt.
            QCOMPARE(e.errorCode(), code);
            QCOMPARE(e.message(), report);
            QCOMPARE(e.source(), QStringLiteral("Kelvon_tlb.inc"));
            QCOMPARE(e.helpFile(), QString());
            QCOMPARE(e.helpContext(), 0);
            // Where the failed read is: the call, and the table line it came from.
            QCOMPARE(e.file(), QStringLiteral("Kelvon_tlb.inc"));
            // The line is positive and is the one the report names after the file.
            QVERIFY(e.line() > 0);
            QVERIFY(report.contains(QStringLiteral("@ Kelvon_tlb.inc/%1").arg(e.line())));
            QVERIFY(report.contains(e.operation()));
        }
        QCOMPARE(answerer.count(), 1);
    }
    // Cancel without a debugger acts as No.
    {
        TKelvonAutomation a;
        ModalAnswerer answerer(QMessageBox::Cancel);
        // The value is ignored: Cancel must return as No does, not raise.
        read(a);
        QCOMPARE(answerer.count(), 1);
    }
}

void TestServerClient::pipelinedFailuresInReadOrder() {
    MonitorProcess server;
    // Two reads of the same pipelined batch are made to fail.
    QVERIFY(server.start({QStringLiteral("--fail-read"), QStringLiteral("get_GroupName=80004001"),
                          QStringLiteral("--fail-read"), QStringLiteral("get_CarModel=80004005")}));
    const kp::monitor::Group group = kp::monitor::demo::fleet()[0];
    TKelvonAutomation a;
    // Group 1 selected and its vehicle count read in one exchange.
    QCOMPARE(a.ReadGroupCarsNum(1), int(group.vehicles.size()));
    {
        ModalAnswerer answerer(QMessageBox::No);
        // The boxes follow the order the client reads in, CarModel before GroupName, not the order
        // of the --fail-read options.
        const TCarReads r = a.ReadCar(2);
        QCOMPARE(answerer.count(), 2);
        QVERIFY(answerer.seen()[0].text.contains(QLatin1String("get_CarModel")));
        QVERIFY(answerer.seen()[1].text.contains(QLatin1String("get_GroupName")));
        // The reads that succeeded in the same batch still carry their values, and only the failed
        // ones are empty.
        QCOMPARE(r.CarDevice, group.vehicles[1].device);
        QCOMPARE(r.CarModel, QString());
        QCOMPARE(r.GroupName, QString());
        QCOMPARE(r.GroupFileName, group.fileName);
    }
    {
        ModalAnswerer answerer(QMessageBox::Yes);
        // With Yes the first failure in the batch raises, so the batch stops there.
        QVERIFY_THROWS_EXCEPTION(kp::EOleException, a.ReadCar(1));
        QCOMPARE(answerer.count(), 1); // the later failure is never reported
    }
}

void TestServerClient::failedWritesAndMethodsShowNothing() {
    // An answerer that says Yes would turn any box into an exception, so reaching the end proves
    // no box appeared.
    TKelvonAutomation a;
    ModalAnswerer answerer(QMessageBox::Yes);
    // Index 99 is out of range: the write returns its code and nothing is shown.
    QCOMPARE(a.set_GroupIndex(99), DISP_E_BADINDEX);
    // The four starts are refused for an unknown group file, a start time without seconds, and
    // "GPRS" as the transport; the export comes before any computation, so it has no data.
    QCOMPARE(a.StartComputing(QStringLiteral("nosuch.kgr"), 517,
                              QStringLiteral("19.05.2009 08:00:00"),
                              QStringLiteral("19.05.2009 20:00:00"), QStringLiteral("GSM"), 0),
             E_INVALIDARG);
    QCOMPARE(a.StartComputing(QStringLiteral("avtokolonna1.kgr"), 517,
                              QStringLiteral("19.05.2009 8:00"),
                              QStringLiteral("19.05.2009 20:00:00"), QStringLiteral("GSM"), 0),
             E_INVALIDARG);
    QCOMPARE(a.StartComputing(QStringLiteral("avtokolonna1.kgr"), 517,
                              QStringLiteral("19.05.2009 08:00:00"),
                              QStringLiteral("19.05.2009 20:00:00"), QStringLiteral("GPRS"), 0),
             E_INVALIDARG);
    QCOMPARE(a.ExportListToFile(QDir::tempPath() + QStringLiteral("/kp-none.dbf"),
                                QStringLiteral("data_counters"), QStringLiteral("num12"), 1, 1),
             KELVON_E_NODATA);
    // A method the server does not implement returns its code like a write does.
    QCOMPARE(a.ShowApplication(), E_NOTIMPL);
    QCOMPARE(answerer.count(), 0);
}

void TestServerClient::eventsReachHandlers() {
    QTemporaryDir data;
    MonitorProcess server;
    // The server uses an empty temporary folder, which a later import changes while it runs.
    QVERIFY(server.start({QStringLiteral("--data"), data.path()}));
    TKelvonAutomation a;
    int ends = 0, lists = 0, closes = 0;
    QObject *sender = nullptr;
    // The handler receives the client itself as sender, checked after the event.
    a.OnEndComputing = [&](QObject *s) {
        ++ends;
        sender = s;
    };
    a.OnChangeCarsLists = [&](QObject *) { ++lists; };
    // A handler may start a new sequence from inside the event.
    a.OnCloseServer = [&](QObject *) {
        ++closes;
        a.reconnect();
    };
    // Connects and subscribes the handlers before anything happens.
    QCOMPARE(a.get_GroupsNum(), 3);

    QCOMPARE(a.StartComputing(QStringLiteral("avtokolonna1.kgr"), 517,
                              QStringLiteral("19.05.2009 08:00:00"),
                              QStringLiteral("19.05.2009 09:00:00"), QStringLiteral("GSM"), 0),
             S_OK);
    // The end event arrives through the event loop, which QTRY_COMPARE runs while it waits.
    QTRY_COMPARE(ends, 1);
    QCOMPARE(sender, &a);

    // An import into the server's folder changes its fleet.
    QCOMPARE(importInto(data.path()), QString());
    QTRY_COMPARE(lists, 1);
    // The fleet now has the imported two groups.
    QCOMPARE(a.get_GroupsNum(), 2);

    // The server announces its close on this end; the handler counts it and reconnects from inside
    // the event.
    server.terminate();
    QTRY_COMPARE(closes, 1);
    QVERIFY(server.waitForExit());
    // After the close the client holds no interface.
    QVERIFY(!a.isConnected());
    QCOMPARE(a.get_GroupsNum(), 3); // the next operation starts a server again
}

void TestServerClient::eventsWithoutHandlersAreDropped() {
    TKelvonAutomation a;
    int calls = 0;
    // Ids 201 to 205 with no handler set do nothing.
    for (int id = 201; id <= 205; ++id)
        a.InvokeEvent(id, {QVariant(1)}); // no handlers: nothing
    a.OnEndComputing = [&](QObject *) { ++calls; };
    // With OnEndComputing set, ids 200, 206 and -1 still call nothing, while 205 calls it: ids
    // outside 201–205 are ignored.
    a.InvokeEvent(200, {});
    a.InvokeEvent(206, {});
    a.InvokeEvent(-1, {});
    QCOMPARE(calls, 0);
    a.InvokeEvent(205, {});
    QCOMPARE(calls, 1);

    // Real events with no handler set are received and dropped: a second client with a
    // handler shows when the event has been delivered to both.
    TKelvonAutomation b;
    // A second client with a handler shows when the real event has been delivered.
    TKelvonAutomation witness;
    int delivered = 0;
    witness.OnEndComputing = [&](QObject *) { ++delivered; };
    QCOMPARE(witness.get_GroupsNum(), 3); // connected, its handler subscribed
    QCOMPARE(b.StartComputing(QStringLiteral("avtokolonna1.kgr"), 517,
                              QStringLiteral("19.05.2009 08:00:00"),
                              QStringLiteral("19.05.2009 09:00:00"), QStringLiteral("GSM"), 0),
             S_OK);
    // Polls b until its server is no longer busy.
    QVERIFY(waitComputed(b));
    QTRY_COMPARE(delivered, 1);
    // Lets the events still queued for b be processed: b has no handler, and the next read shows
    // it still works.
    kp::test::settle();
    QCOMPARE(b.get_TripsNum(), 1);
}

void TestServerClient::serverKilledMidEnumeration() {
    QTemporaryDir data;
    // The imported data is for the second server; the first one runs with the demo fleet.
    QCOMPARE(importInto(data.path()), QString());
    MonitorProcess first;
    QVERIFY(first.start());
    TKelvonAutomation a;
    QCOMPARE(a.get_GroupsNum(), 3);
    // The demo's first group has five vehicles, the first one with device 517.
    QCOMPARE(a.ReadGroupCarsNum(1), 5);
    QCOMPARE(a.ReadCar(1).CarDevice, 517);

    // The server crashes; another one, with another fleet, takes the name at once.
    first.kill();
    MonitorProcess second;
    // The second server takes the name at once, so the client's old interface now points at a
    // process that is gone.
    QVERIFY(second.start({QStringLiteral("--data"), data.path()}));
    {
        // The first failed read says the server went away, once; after "No" the next read of
        // the same vehicle fails at once, without a box.
        ModalAnswerer answerer(QMessageBox::No);
        // Failed reads counted so far, compared after the batch.
        const int failedBefore = a.failedReads();
        // No does not turn a lost server into empty values: the batch still raises, counting two
        // failed reads but showing one box.
        QVERIFY_THROWS_EXCEPTION(kp::EOleException, a.ReadCar(2));
        QCOMPARE(answerer.count(), 1);
        QVERIFY2(
            answerer.seen().first().text.contains(QStringLiteral("Вызванный объект отключился")),
            qPrintable(answerer.seen().first().text));
        QCOMPARE(a.failedReads(), failedBefore + 2);
        // The last read failure is the disconnection code.
        QCOMPARE(a.lastReadFailure(), RPC_E_DISCONNECTED);
        try {
            // A single read of the same vehicle now raises at once with the lost-connection
            // message, and no box appears.
            a.get_CarDevice();
            QFAIL("a read after the server went away returned");
        } catch (const kp::EOleException &e) {
            QCOMPARE(e.errorCode(), RPC_E_DISCONNECTED);
            QVERIFY2(
                e.message().startsWith(QStringLiteral("Связь с сервером мониторинга потеряна")),
                qPrintable(e.message()));
        }
        QCOMPARE(answerer.count(), 1);
        // Writes and methods do not raise: they return the disconnection code.
        QCOMPARE(a.set_CarIndex(3), RPC_E_DISCONNECTED);
        QCOMPARE(a.StartComputing(QStringLiteral("north.kgr"), 9001,
                                  QStringLiteral("19.05.2009 08:00:00"),
                                  QStringLiteral("19.05.2009 10:00:00"), QStringLiteral("GSM"), 0),
                 RPC_E_DISCONNECTED);
    }
    // Nothing of the old sequence reached the new server: it has no current group, and did not
    // start computing.
    {
        // A fresh client attaches to the second server, where no group is selected.
        TKelvonAutomation probe;
        ModalAnswerer answerer(QMessageBox::No);
        // With no group the read fails with the code shown in the box and yields 0 after No.
        QCOMPARE(probe.get_GroupCarsNum(), 0);
        QCOMPARE(answerer.count(), 1);
        QVERIFY(answerer.seen().first().text.contains(QLatin1String("80040201")));
        // Not busy and no trips: the StartComputing above never reached this server.
        QCOMPARE(probe.get_ComputingBusy(), 0);
        QCOMPARE(probe.get_TripsNum(), 0);
    }
    // A new sequence connects afresh, to the new server.
    a.reconnect();
    // The two groups and the address show the new sequence reached the second server.
    QCOMPARE(a.get_GroupsNum(), 2);
    QCOMPARE(a.GetDefaultInterface()->address(), second.uniqueName());
    QCOMPARE(a.ReadGroupCarsNum(2), 2);
    // Group 2, vehicle 1 of the imported fleet has device -42.
    QCOMPARE(a.ReadCar(1).CarDevice, -42);
}

void TestServerClient::serverExitsWithoutAnswering() {
    MonitorProcess server;
    // --exit-after 5: the server answers five calls, then ends without answering the sixth.
    QVERIFY(server.start({QStringLiteral("--exit-after"), QStringLiteral("5")}));
    TKelvonAutomation a;
    // Call 1.
    QCOMPARE(a.get_GroupsNum(), 3);
    QCOMPARE(a.ReadGroupCarsNum(1), 5); // calls 2 and 3
    ModalAnswerer answerer(QMessageBox::No);
    // Call 4 answered, 5 answered, the 6th is never answered: one box, then the next read of
    // the vehicle fails at once.
    QVERIFY_THROWS_EXCEPTION(kp::EOleException, a.ReadCar(1));
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.seen().first().text.contains(QStringLiteral("отключился")),
             qPrintable(answerer.seen().first().text));
    // The client has marked its server as gone.
    QVERIFY(a.serverWentAway());
    QVERIFY(server.waitForExit());
    // Nothing restarts a server behind the caller's back.
    QVERIFY_THROWS_EXCEPTION(kp::EOleException, a.get_GroupsNum());
    QCOMPARE(answerer.count(), 1);
    // Nothing started a server: the name still has no owner.
    QVERIFY(busNameOwner(serviceName).isEmpty());
}

void TestServerClient::serverGoneNoticedFromBus() {
    // The server is this test's own child.
    MonitorProcess server;
    QVERIFY(server.start());
    TKelvonAutomation a;
    QCOMPARE(a.get_GroupsNum(), 3);
    // Killed with no call in flight: the client learns of it only from the bus.
    server.kill();
    // The client notices the owner change without making a call; QTRY keeps the event loop running
    // while it waits.
    QTRY_VERIFY(a.serverWentAway());
    QTRY_VERIFY(!a.isConnected()); // the interface is dropped
    // A write returns the disconnection code instead of reaching out again.
    QCOMPARE(a.set_GroupIndex(1), RPC_E_DISCONNECTED);
    kp::test::settle(); // nothing the client queued starts a server behind the caller's back
    QVERIFY(busNameOwner(serviceName).isEmpty());
    // Only reconnect starts a new sequence, and its first read starts a new server.
    a.reconnect();
    QCOMPARE(a.get_GroupsNum(), 3); // started anew
}

namespace {
// The HRCHECK box shown for a client on another thread: not modal, so ModalAnswerer does not
// see it.
QMessageBox *openHrCheckBox() {
    // Scans the top-level widgets for a visible QMessageBox titled "HRCHECK: "; returns the first
    // found or null.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(w);
        if (box && box->isVisible() && box->windowTitle() == QLatin1String("HRCHECK: ")) return box;
    }
    return nullptr;
}
} // namespace

void TestServerClient::workerClientBoxShownByMainThread() {
    MonitorProcess server;
    // The server fails get_TripsNum, so the worker's second read brings up the box.
    QVERIFY(server.start({QStringLiteral("--fail-read"), QStringLiteral("get_TripsNum=80004005")}));
    std::optional<int> trips;
    int groups = 0;
    // The worker makes its own client and both reads on its own thread.
    kp::test::Worker worker([&] {
        TKelvonAutomation a; // the run's own client, on its own thread
        groups = a.get_GroupsNum();
        trips = a.get_TripsNum();
    });
    worker.start();
    QMessageBox *box = nullptr;
    // The assignment inside QTRY keeps the box found once the loop ends.
    QTRY_VERIFY((box = openHrCheckBox()) != nullptr);
    QCOMPARE(box->windowModality(), Qt::NonModal);
    // No modal widget is active, so the box blocks nothing else on the main thread.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(box->text().startsWith(
        QLatin1String("'GetDefaultInterface()->get_TripsNum((long*)&Value)'")));
    // The worker's read waits for the answer, so no value has arrived yet.
    QVERIFY(!trips.has_value()); // the worker waits for the answer
    // Answering No on the main thread lets the worker's read go on with an empty value.
    box->button(QMessageBox::No)->click();
    QVERIFY(worker.wait(10000));
    QCOMPARE(groups, 3);
    // Three groups read first; the failed read yields 0 after No.
    QCOMPARE(trips.value_or(-1), 0);
}

void TestServerClient::workerClientCancelledWhileBoxShown() {
    MonitorProcess server;
    QVERIFY(server.start({QStringLiteral("--fail-read"), QStringLiteral("get_TripsNum=80004005")}));
    std::optional<int> trips;
    kp::test::Worker worker([&] {
        TKelvonAutomation a;
        trips = a.get_TripsNum();
    });
    worker.start();
    QTRY_VERIFY(openHrCheckBox() != nullptr);
    // Asks the worker's thread to stop while its read waits on the box.
    worker.thread()->requestInterruption();
    QTRY_VERIFY(worker.finished());
    // The waiting read returns as after No, so the run can end.
    QCOMPARE(trips.value_or(-1), 0); // the waiting read went on as after No
    // The box closes without anyone answering it.
    QTRY_VERIFY(openHrCheckBox() == nullptr);
}

// The client itself shows nothing: whatever prompt its owner installed is asked, with the report,
// and its answer decides; with none installed the answer is No.
void TestServerClient::installedPromptAnswers() {
    MonitorProcess server;
    // The failure on get_TripsNum brings a prompt to every client that reads it.
    QVERIFY(server.start({QStringLiteral("--fail-read"), QStringLiteral("get_TripsNum=80004005")}));
    QStringList asked;
    {
        // Installs this prompt for the block: it records the text and answers Yes.
        kp::server::ScopedHrCheckPrompt own([&](const QString &text) {
            asked << text;
            return kp::Answer::Yes;
        });
        TKelvonAutomation a;
        // The Yes answer makes the read raise, and the prompt was asked once with the report.
        QVERIFY_THROWS_EXCEPTION(kp::EOleException, a.get_TripsNum());
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked[0].startsWith(
            QLatin1String("'GetDefaultInterface()->get_TripsNum((long*)&Value)'")));
    }
    {
        // An empty prompt: none is installed inside this block.
        kp::server::ScopedHrCheckPrompt none{kp::Prompt()};
        TKelvonAutomation a;
        // With no prompt the failed read yields 0.
        QCOMPARE(a.get_TripsNum(), 0); // the console prompt answers No
    }
    // The first prompt was not asked again: it no longer answers once its block has ended.
    QCOMPARE(asked.size(), 1);
}

void TestServerClient::importedFleetEnumeratedAndExported() {
    QTemporaryDir data, out;
    QCOMPARE(importInto(data.path()), QString());
    MonitorProcess server;
    // The server uses the imported data folder, so it serves the two-group fleet.
    QVERIFY(server.start({QStringLiteral("--data"), data.path()}));
    TKelvonAutomation a;
    ModalAnswerer answerer(QMessageBox::No);
    QCOMPARE(a.get_GroupsNum(), 2);
    QCOMPARE(a.ReadGroupCarsNum(1), 2);
    TCarReads r = a.ReadCar(1);
    // Values from the imported files; quotes and semicolons in the drivers survive the import and
    // the bus unchanged.
    QCOMPARE(r.CarDevice, 9001);
    QCOMPARE(r.CarNumber, QStringLiteral("АА 001 63"));
    QCOMPARE(r.CarDrivers, QStringLiteral("Сидоров С. С.; \"Старший\" Орлов"));
    QCOMPARE(r.GroupAddress, QStringLiteral("г. Тольятти, ул. Северная, 3"));
    QCOMPARE(r.GroupFileName, QStringLiteral("north.kgr"));
    QCOMPARE(a.ReadGroupCarsNum(2), 2);
    r = a.ReadCar(1);
    QCOMPARE(r.CarDevice, -42);
    // An empty model field in the import comes back as an empty string.
    QCOMPARE(r.CarModel, QString());
    // A line break inside an address survives too.
    QCOMPARE(r.GroupAddress, QStringLiteral("г. Тольятти,\nЮжное шоссе, 8"));
    QCOMPARE(a.ReadCar(2).CarDevice, 123456);
    QCOMPARE(answerer.count(), 0);

    // The per-vehicle retrieval as the calculation makes it.
    const QString path = out.filePath(QStringLiteral("temp.dbf"));
    // Selects the group by its file name, as the calculation does before it starts.
    QCOMPARE(a.SetGroupIndexByFileName(QStringLiteral("north.kgr")), S_OK);
    QCOMPARE(a.StartComputing(QStringLiteral("north.kgr"), 9001,
                              QStringLiteral("19.05.2009 08:00:00"),
                              QStringLiteral("19.05.2009 10:00:00"), QStringLiteral("GSM"), 0),
             S_OK);
    // Done: the client reads 100 percent and exactly one trip.
    QVERIFY(waitComputed(a));
    QCOMPARE(a.get_ComputingPercents(), 100);
    QCOMPARE(a.get_TripsNum(), 1);
    // The trip to export is selected first.
    QCOMPARE(a.set_TripIndex(1), S_OK);
    QCOMPARE(
        a.ExportListToFile(path, QStringLiteral("data_counters"), QStringLiteral("num12"), 1, 1),
        S_OK);
    // Reads the exported file back through the local database layer.
    const auto table = kp::localsql::DbfTable::read(path);
    QCOMPARE(table.recordCount(), 5);
    // Expected times and counters of the five records of device 9001 in the two-hour window, in
    // file order.
    const char *times[] = {"19.05.2009 08:00:17", "19.05.2009 08:20:43", "19.05.2009 08:47:05",
                           "19.05.2009 09:05:31", "19.05.2009 09:40:59"};
    const int c1[] = {10, 30, 52, 8, 40};
    const int c2[] = {4, 12, 30, 2, 26};
    QCOMPARE(table.fieldIndex(QStringLiteral("TDATETIME")), 0);
    // Each record's time must equal the day number the server time parser gives for the same text,
    // with no rounding.
    for (int i = 0; i < 5; ++i) {
        // The day number comes back exactly.
        QCOMPARE(table.value(i, 0).toDouble(),
                 *kp::monitor::parseServerTime(QString::fromLatin1(times[i])));
        QCOMPARE(table.value(i, table.fieldIndex(QStringLiteral("COUNTER1"))).toLongLong(), c1[i]);
        QCOMPARE(table.value(i, table.fieldIndex(QStringLiteral("COUNTER2"))).toLongLong(), c2[i]);
    }

    // Over USB the same vehicle has one record; device 123456 counts on inputs 3 and 4.
    QCOMPARE(a.StartComputing(QStringLiteral("south.kgr"), 123456,
                              QStringLiteral("19.05.2009 00:00:00"),
                              QStringLiteral("20.05.2009 23:59:59"), QStringLiteral("GSM"), 0),
             S_OK);
    QVERIFY(waitComputed(a));
    // The num34 pair gives COUNTER3 and COUNTER4 columns and no COUNTER1, whose index is -1.
    QCOMPARE(
        a.ExportListToFile(path, QStringLiteral("data_counters"), QStringLiteral("num34"), 1, 1),
        S_OK);
    const auto t34 = kp::localsql::DbfTable::read(path);
    QCOMPARE(t34.recordCount(), 3);
    QCOMPARE(t34.value(1, t34.fieldIndex(QStringLiteral("COUNTER3"))).toLongLong(), 36);
    QCOMPARE(t34.fieldIndex(QStringLiteral("COUNTER1")), -1);

    // A period without records: no trip, and the export refuses and writes nothing.
    QFile::remove(path);
    // Device 9002 has no records in this window, so the computation ends without a trip.
    QCOMPARE(a.StartComputing(QStringLiteral("north.kgr"), 9002,
                              QStringLiteral("19.05.2009 08:00:00"),
                              QStringLiteral("19.05.2009 10:00:00"), QStringLiteral("GSM"), 0),
             S_OK);
    QVERIFY(waitComputed(a));
    QCOMPARE(a.get_TripsNum(), 0);
    QCOMPARE(
        a.ExportListToFile(path, QStringLiteral("data_counters"), QStringLiteral("num12"), 1, 1),
        KELVON_E_NODATA);
    // The file was removed beforehand and the refused export wrote none.
    QVERIFY(!QFile::exists(path));
}

void TestServerClient::exportReadBackThroughDatabaseLayer() {
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("temp.dbf"));
    // A client-started server with the empty data folder, so the demo records are what get
    // exported.
    TKelvonAutomation a;
    QCOMPARE(a.SetGroupIndexByFileName(QStringLiteral("avtokolonna1.kgr")), S_OK);
    QCOMPARE(a.StartComputing(QStringLiteral("avtokolonna1.kgr"), 517,
                              QStringLiteral("19.05.2009 00:00:00"),
                              QStringLiteral("19.05.2009 23:59:59"), QStringLiteral("GSM"), 0),
             S_OK);
    QVERIFY(waitComputed(a));
    QCOMPARE(
        a.ExportListToFile(path, QStringLiteral("data_counters"), QStringLiteral("num12"), 1, 1),
        S_OK);

    // The highest counter of each hour, as the interval counting asks for it.
    const double day = *kp::monitor::parseServerTime(QStringLiteral("19.05.2009 00:00:00"));
    // The demo records for the same device and transport over the day from day to day + 1, to
    // compute the expected maxima.
    const QList<kp::monitor::Record> records =
        kp::monitor::demo::records(517, QStringLiteral("GSM"), day, day + 1);
    int hoursWithData = 0;
    for (int h = 0; h < 24; ++h) {
        // Hour bounds as day numbers: e.g. if day falls on midnight, h = 8 gives lo = day + 8/24
        // and hi = day + 9/24.
        const double lo = (std::floor(day * 24) + h) / 24, hi = lo + 1.0 / 24;
        std::optional<qint64> expected;
        for (const auto &r : records) {
            // Both bounds are strict, as in the query, so a record exactly on an hour boundary
            // counts for neither hour on either side.
            if (r.stamp > lo && r.stamp < hi)
                expected = std::max<qint64>(expected.value_or(r.counters[0]), r.counters[0]);
        }
        // The bounds go into the SQL text with 15 significant digits, so they stay close to the
        // doubles compared above.
        kp::localsql::Query q(
            QStringLiteral("SELECT MAX(COUNTER1) as ValueC FROM '%1' WHERE "
                           "(TDATETIME > '%2') AND (TDATETIME < '%3')")
                .arg(path, QString::number(lo, 'g', 15), QString::number(hi, 'g', 15)));
        q.open();
        const QVariant v = q.fieldByName(QStringLiteral("ValueC"));
        // An hour with no records must give a SQL NULL, not zero.
        if (!expected) {
            QVERIFY(v.isNull());
            continue;
        }
        ++hoursWithData;
        // Integer counters come back as Int through the database layer.
        QCOMPARE(v.typeId(), QMetaType::Int);
        QCOMPARE(v.toLongLong(), *expected);
    }
    QCOMPARE(hoursWithData, 24); // the unit reports in all day long
}

void TestServerClient::exportVariants() {
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("temp.dbf"));
    // Each call kills any server, starts one with the given options, computes device 1031 over USB
    // and exports the num34 pair to path.
    auto exportWith = [&](const QStringList &options) -> HResult {
        stopAnyServer();
        MonitorProcess server;
        // E_UNEXPECTED marks a failed start or timeout, a code none of the exports expected here
        // returns.
        if (!server.start(options)) return E_UNEXPECTED;
        TKelvonAutomation a;
        a.StartComputing(QStringLiteral("avtokolonna1.kgr"), 1031,
                         QStringLiteral("19.05.2009 08:00:00"),
                         QStringLiteral("19.05.2009 20:00:00"), QStringLiteral("USB"), 0);
        if (!waitComputed(a)) return E_UNEXPECTED;
        // Removed before the export, so a file from an earlier call is never read.
        QFile::remove(path);
        return a.ExportListToFile(path, QStringLiteral("data_counters"), QStringLiteral("num34"), 1,
                                  1);
    };
    // Runs a MAX query over the whole exported file and returns the single value.
    auto maxOf = [&](const QString &column) {
        kp::localsql::Query q(
            QStringLiteral("SELECT MAX(%1) as ValueC FROM '%2'").arg(column, path));
        q.open();
        return q.fieldByName(QStringLiteral("ValueC"));
    };

    // Counters as real numbers: the database layer hands out doubles.
    QCOMPARE(exportWith({QStringLiteral("--real-counters")}), S_OK);
    QCOMPARE(maxOf(QStringLiteral("COUNTER3")).typeId(), QMetaType::Double);
    QVERIFY(maxOf(QStringLiteral("COUNTER3")).toDouble() > 0);

    // A truncated table is refused by the database layer rather than read short.
    QCOMPARE(exportWith({QStringLiteral("--truncated-export")}), S_OK);
    QVERIFY_THROWS_EXCEPTION(kp::EDatabaseError, maxOf(QStringLiteral("COUNTER3")));

    // Bad arguments and unwritable places: an error code and no file.
    stopAnyServer();
    TKelvonAutomation a;
    a.StartComputing(QStringLiteral("avtokolonna1.kgr"), 1031,
                     QStringLiteral("19.05.2009 08:00:00"), QStringLiteral("19.05.2009 20:00:00"),
                     QStringLiteral("GSM"), 0);
    QVERIFY(waitComputed(a));
    QFile::remove(path);
    const QString list = QStringLiteral("data_counters");
    // Each bad call returns its code: an unknown list, an unknown counter pair, a 2 in the fourth
    // argument, a 0 in the fifth, and a relative path.
    QCOMPARE(a.ExportListToFile(path, QStringLiteral("data_track"), QStringLiteral("num12"), 1, 1),
             KELVON_E_UNKNOWNLIST);
    QCOMPARE(a.ExportListToFile(path, list, QStringLiteral("num56"), 1, 1), KELVON_E_UNKNOWNLIST);
    QCOMPARE(a.ExportListToFile(path, list, QStringLiteral("num12"), 2, 1), E_INVALIDARG);
    QCOMPARE(a.ExportListToFile(path, list, QStringLiteral("num12"), 1, 0), E_INVALIDARG);
    QCOMPARE(a.ExportListToFile(QStringLiteral("temp.dbf"), list, QStringLiteral("num12"), 1, 1),
             E_INVALIDARG);
    // None of the refused calls left a file.
    QVERIFY(!QFile::exists(path));
    const QString missingDir = out.filePath(QStringLiteral("no/such/dir/temp.dbf"));
    // A folder that does not exist is reported like an unwritable one, and nothing is created.
    QCOMPARE(a.ExportListToFile(missingDir, list, QStringLiteral("num12"), 1, 1), E_ACCESSDENIED);
    QVERIFY(!QFile::exists(missingDir));
    QDir(out.path()).mkdir(QStringLiteral("ro"));
    // The owner may read and enter the folder but not write into it.
    QFile::setPermissions(out.filePath(QStringLiteral("ro")), QFile::ReadOwner | QFile::ExeOwner);
    if (::geteuid() != 0) { // root writes anywhere
        QCOMPARE(a.ExportListToFile(out.filePath(QStringLiteral("ro/temp.dbf")), list,
                                    QStringLiteral("num12"), 1, 1),
                 E_ACCESSDENIED);
    }
    // Whether or not the check ran, the read-only folder stays empty.
    QVERIFY(QDir(out.filePath(QStringLiteral("ro"))).isEmpty());
}

void TestServerClient::runLockIsSessionWide() {
    // Two runs of one session, each with its own lock (as two programs have): one at a time.
    auto first = std::make_unique<kp::server::SessionRunLock>();
    auto second = std::make_unique<kp::server::SessionRunLock>();
    QVERIFY(first->tryAcquire());
    // A second tryAcquire by the holder keeps the lock rather than failing.
    QVERIFY(first->tryAcquire()); // asking again while holding it keeps it
    // The lock is held as a bus name, seen by every process in the session.
    QVERIFY(!busNameOwner(kp::server::runLockName()).isEmpty());
    // The second lock cannot take a name the first holds.
    QVERIFY(!second->tryAcquire());
    first->release();
    QVERIFY(second->tryAcquire());
    // After release the first lock has lost it to the second.
    QVERIFY(!first->tryAcquire());
    // A lock that goes (its run ended, however) gives the name back.
    second.reset();
    // Destroying the second lock freed the name, so the first takes it again.
    QVERIFY(first->tryAcquire());
    first.reset();
    // QTRY because the bus may report the released name a little later.
    QTRY_VERIFY(busNameOwner(kp::server::runLockName()).isEmpty());
}

void TestServerClient::stoppedServerAtStartUp() {
    // A server that owns its name but does not answer (stopped): the first operation fails
    // after the call's time limit, saying the server does not answer.
    MonitorProcess server;
    QVERIFY(server.start());
    // SIGSTOP freezes the process: it keeps its name on the bus but answers nothing.
    QVERIFY(::kill(pid_t(server.pid()), SIGSTOP) == 0);
    TKelvonAutomation a;
    ModalAnswerer answerer(QMessageBox::No);
    try {
        // The first call waits out its time limit and then fails.
        a.get_GroupsNum();
        QFAIL("a read from a stopped server returned");
    } catch (const kp::EOleSysError &e) {
        // The timeout code, with the message saying the server does not answer.
        QCOMPARE(e.errorCode(), RPC_E_TIMEOUT);
        QVERIFY2(e.message().startsWith(QStringLiteral("Сервер мониторинга не отвечает")),
                 qPrintable(e.message()));
    }
    // Unlike the failures in cannotStartServer, a timeout also shows one box.
    QCOMPARE(answerer.count(), 1);
    QVERIFY2(answerer.seen().first().text.contains(QStringLiteral("не отвечает")),
             qPrintable(answerer.seen().first().text));
    ::kill(pid_t(server.pid()), SIGCONT);
}

void TestServerClient::refusedComputationLeavesNothingToExport_data() {
    // Each row breaks one part of the second, refused start.
    QTest::addColumn<QString>("group");
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("end");
    // A period from 13.05.2009 to 01.11.2012.
    QTest::newRow("period too long") << "avtokolonna1.kgr" << 1031 << "01.11.2012 08:00:00";
    QTest::newRow("no such vehicle") << "avtokolonna1.kgr" << 424242 << "20.05.2009 08:00:00";
    QTest::newRow("no such group") << "nowhere.kgr" << 1031 << "20.05.2009 08:00:00";
    // An end without a time of day.
    QTest::newRow("unreadable time") << "avtokolonna1.kgr" << 1031 << "20.05.2009";
}

void TestServerClient::refusedComputationLeavesNothingToExport() {
    QFETCH(QString, group);
    QFETCH(int, device);
    QFETCH(QString, end);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("temp.dbf"));
    MonitorProcess server;
    QVERIFY(server.start());
    TKelvonAutomation a;
    const QString start = QStringLiteral("13.05.2009 08:00:00");
    // A valid first computation, so there is a trip and a current vehicle to be cleared.
    QCOMPARE(a.StartComputing(QStringLiteral("avtokolonna1.kgr"), 1031, start,
                              QStringLiteral("20.05.2009 08:00:00"), QStringLiteral("GSM"), 0),
             S_OK);
    QVERIFY(waitComputed(a));
    QCOMPARE(a.get_TripsNum(), 1);
    // The server remembers the vehicle of the finished computation.
    QCOMPARE(a.get_CurrentCarDevice(), 1031);
    // The refused request leaves neither the previous trip nor its vehicle behind.
    QCOMPARE(a.StartComputing(group, device, start, end, QStringLiteral("GSM"), 0), E_INVALIDARG);
    // The refusal leaves the server idle, with no trip and no current vehicle.
    QCOMPARE(a.get_ComputingBusy(), 0);
    QCOMPARE(a.get_TripsNum(), 0);
    QCOMPARE(a.get_CurrentCarDevice(), 0);
    // With the trip gone the export has no data and writes nothing.
    QCOMPARE(
        a.ExportListToFile(path, QStringLiteral("data_counters"), QStringLiteral("num12"), 1, 1),
        KELVON_E_NODATA);
    QVERIFY(!QFile::exists(path));
}

void TestServerClient::computingNeverFinishes() {
    MonitorProcess server;
    // --never-finish keeps the busy flag set after the work is done; --test-interface lets the
    // test read the server's computation state.
    QVERIFY(server.start({QStringLiteral("--never-finish"), QStringLiteral("--test-interface")}));
    TKelvonAutomation a;
    QCOMPARE(a.StartComputing(QStringLiteral("avtokolonna1.kgr"), 517,
                              QStringLiteral("19.05.2009 08:00:00"),
                              QStringLiteral("19.05.2009 20:00:00"), QStringLiteral("GSM"), 0),
             S_OK);
    // The work is done, and still the server says busy.
    QVERIFY(kp::test::waitForComputation(QStringLiteral("finished")));
    QCOMPARE(a.get_ComputingBusy(), 1);
    // Below 100 percent and no trips: nothing is offered while the server is busy.
    QVERIFY(a.get_ComputingPercents() < 100);
    QCOMPARE(a.get_TripsNum(), 0);
    QCOMPARE(a.ExportListToFile(QDir::tempPath() + QStringLiteral("/kp-never.dbf"),
                                QStringLiteral("data_counters"), QStringLiteral("num12"), 1, 1),
             KELVON_E_BUSY);
}

void TestServerClient::computingPercentsRise() {
    MonitorProcess server;
    // The computation waits half-way until the test lets it go on.
    QVERIFY(server.start({QStringLiteral("--hold-computing")}));
    TKelvonAutomation a;
    QCOMPARE(a.StartComputing(QStringLiteral("avtokolonna1.kgr"), 517,
                              QStringLiteral("19.05.2009 08:00:00"),
                              QStringLiteral("19.05.2009 20:00:00"), QStringLiteral("GSM"), 0),
             S_OK);
    QList<int> seen;
    // The server is busy as soon as StartComputing returns.
    QVERIFY(a.get_ComputingBusy() != 0); // busy as soon as the start returns
    seen.append(a.get_ComputingPercents());
    // Waits until the computation has stopped at its hold point.
    QVERIFY(kp::test::waitForComputation(QStringLiteral("held")));
    const int halfWay = a.get_ComputingPercents();
    seen.append(halfWay);
    // The half-way value is strictly between 0 and 100; on failure the value is printed.
    QVERIFY2(halfWay > 0 && halfWay < 100, qPrintable(QString::number(halfWay)));
    QCOMPARE(a.get_ComputingBusy(), 1);
    QCOMPARE(a.get_TripsNum(), 0); // nothing to export while it runs
    // Lets the held computation go on.
    QVERIFY(kp::test::releaseComputation());
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Each poll records the percentage before the busy check.
            seen.append(a.get_ComputingPercents());
            return a.get_ComputingBusy() == 0;
        },
        20000));
    QCOMPARE(a.get_ComputingPercents(), 100);
    // Every value read, from the start to the end, never goes down.
    QVERIFY(std::is_sorted(seen.begin(), seen.end()));
    // One trip once the computation is done.
    QCOMPARE(a.get_TripsNum(), 1);
}

void TestServerClient::testInterfaceOnlyWhenAsked() {
    // The real server's interfaces are all a client sees unless a test asks for more.
    MonitorProcess plain;
    QVERIFY(plain.start());
    // An invalid reply: the plain server has no test interface.
    QVERIFY(!kp::test::testCall(QStringLiteral("State")).isValid());
    plain.kill();
    // The next server must not start before the first one's name is gone.
    QVERIFY(kp::test::waitForServerName(false));
    MonitorProcess testing;
    QVERIFY(testing.start({QStringLiteral("--test-interface")}));
    // A server started with --test-interface reports its computation state, idle here.
    QCOMPARE(kp::test::testCall(QStringLiteral("State")).toString(), QStringLiteral("idle"));
    // Release answers false when nothing is held.
    QCOMPARE(kp::test::releaseComputation(), false); // nothing held
    TKelvonAutomation a;
    QCOMPARE(a.get_GroupsNum(), 3); // the automation interface as ever
}

void TestServerClient::stalledCallsAreAnsweredOnResume() {
    MonitorProcess server;
    QVERIFY(server.start({QStringLiteral("--test-interface")}));
    // From now on the server holds incoming calls without answering them.
    kp::test::testCall(QStringLiteral("Stall"));
    // A raw call on the bus, not through the client, allowed 20 s for an answer.
    QDBusMessage m = QDBusMessage::createMethodCall(
        serviceName, QLatin1String(kp::kelvon::ObjectPath),
        QLatin1String(kp::kelvon::InterfaceName), QStringLiteral("get_GroupsNum"));
    QDBusPendingCall call = QDBusConnection::sessionBus().asyncCall(m, 20000);
    // Waits until the server counts exactly one held call, this one.
    QVERIFY(QTest::qWaitFor(
        [] { return kp::test::testCall(QStringLiteral("StalledCalls")).toInt() == 1; }, 10000));
    // The call is held, not lost: it is still pending.
    QVERIFY(!call.isFinished()); // unanswered while stalled
    kp::test::testCall(QStringLiteral("Resume"));
    call.waitForFinished();
    QVERIFY2(!call.isError(), qPrintable(call.error().message()));
    // Once resumed, the held call gets its ordinary answer, the demo's three groups.
    QCOMPARE(call.reply().arguments().value(0).toInt(), 3);
    // No held call remains after the resume.
    QCOMPARE(kp::test::testCall(QStringLiteral("StalledCalls")).toInt(), 0);
}

void TestServerClient::clientOwnedByApplication() {
    // The window's client: owned by the application object and released after the last test,
    // when the application object goes, still connected to its server.
    auto *a = new TKelvonAutomation(QCoreApplication::instance());
    QCOMPARE(a->get_GroupsNum(), 3);
    QVERIFY(a->isConnected());
}

// QTEST_MAIN creates the application object and runs the slots; because the class is declared here
// with Q_OBJECT, its meta-object code comes from the .moc include after it.
QTEST_MAIN(TestServerClient)
#include "TestServerClient.moc"
