// kelvon-monitor: the monitoring server on the session bus, and its import commands.
#include "monitor/Csv.h"
#include "monitor/DemoFleet.h"
#include "monitor/MonitorServer.h"
#include "monitor/Store.h"

#include "server/HResult.h"
#include "server/Kelvon_tlb.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace kp::monitor;

namespace {

// Printed by --help and -h. The usage lines follow the argument loop in main: only one import
// command is taken, and --allow-empty is recognised only directly after import-fleet.
const char *const helpText =
    "Usage: kelvon-monitor [options]                 serve on the session bus\n"
    "       kelvon-monitor [--data DIR] import-fleet [--allow-empty] FILE.csv\n"
    "       kelvon-monitor [--data DIR] import-records FILE.csv\n"
    "       kelvon-monitor --demo-wiring\n"
    "\n"
    "The monitoring server offers org.kelvon.IKelvonAutomation on /org/kelvon/KelvonAutomation\n"
    "under the name org.kelvon.Monitoring. Its fleet and counter records come from the database\n"
    "of its data folder; without one it offers the built-in demo fleet.\n"
    "\n"
    "Options:\n"
    "  --data DIR           data folder (default $XDG_DATA_HOME/kelvon-monitor)\n"
    "  --demo-wiring        print Cars.ini for the demo fleet (which input counts what)\n"
    "  --help               this text\n"
    "  --version            the version\n"
    "\n"
    "Testing aids:\n"
    "  --fail-read ENTRY=HRESULT  every call of ENTRY (get_CarModel, ...) fails with HRESULT\n"
    "                             (hexadecimal, e.g. 80004005); may be given several times\n"
    "  --never-finish             computations never end: ComputingBusy stays non-zero\n"
    "  --exit-after N             answer N calls, then exit without a word at the next one\n"
    "  --truncated-export         exports are cut to half their length after writing\n"
    "  --real-counters            export the counters as real numbers (with decimals)\n"
    "  --slow-computing MS        every computation takes at least MS milliseconds\n"
    "  --test-interface           serve org.kelvon.MonitoringTest: State (idle, running, held,\n"
    "                             finished), Release, Stall, StalledCalls and Resume\n"
    "  --hold-computing           every computation waits at 50 % until Release is called on\n"
    "                             the test interface (implies --test-interface)\n"
    "\n"
    "Import files are UTF-8 CSV with a header line (see monitor/README.md). A bad row is\n"
    "reported with its line number and nothing of that file is imported. A fleet file\n"
    "without vehicles is refused unless --allow-empty is given: it would empty the fleet.\n";

// Returns the code so that callers can write `return fail(...)`. The default 1 marks a failed run,
// 2 a bad command line and 3 a server name that is already taken.
int fail(const QString &message, int code = 1) {
    std::fprintf(stderr, "kelvon-monitor: %s\n", qPrintable(message));
    return code;
}

QString defaultDataDir() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset or empty XDG_DATA_HOME falls back to the home folder. With HOME=/home/u the default
    // becomes /home/u/.local/share/kelvon-monitor.
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/kelvon-monitor");
}

// A running server over the same data folder learns of the new fleet (and tells its clients).
void notifyRunningServer(const QString &dataDir) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no session bus there is nothing to tell. The import has already succeeded, so this is
    // not treated as an error.
    if (!bus.isConnected()) return;
    QDBusMessage owner = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    owner.setArguments({QLatin1String(kp::kelvon::ServiceName)});
    // Asks the bus daemon which connection owns the service name, waiting at most two seconds. An
    // error reply means that no server runs, and the function returns without a word.
    const QDBusMessage r = bus.call(owner, QDBus::Block, 2000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return;
    // Reload is sent to the owner's unique name rather than the well-known name, so it reaches
    // exactly the server that was found.
    QDBusMessage reload = QDBusMessage::createMethodCall(
        r.arguments().first().toString(), QLatin1String(kp::kelvon::ObjectPath),
        QLatin1String(kp::kelvon::AdminInterfaceName), QStringLiteral("Reload"));
    // With auto-start off, this call can never launch a new server just to reload it.
    reload.setAutoStartService(false);
    // A relative folder would otherwise be resolved against the server's working directory rather
    // than this command's.
    reload.setArguments({QDir(dataDir).absolutePath()});
    // The reply is not checked, so a server that fails to reload does not change the import's exit
    // status.
    bus.call(reload, QDBus::Block, 5000);
}

int importFile(const QString &dataDir, const QString &command, const QString &file,
               bool allowEmpty) {
    // The whole file is read and parsed before any Store is opened. A parse error therefore leaves
    // the database as it was.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(file, f.errorString()));
    const QByteArray data = f.readAll();
    try {
        if (command == QLatin1String("import-fleet")) {
            const Fleet fleet = parseFleetCsv(data, file);
            qsizetype vehicles = 0;
            for (const Group &g : fleet)
                vehicles += g.vehicles.size();
            // A header alone is more likely a failed export than a fleet that was sold.
            if (vehicles == 0 && !allowEmpty)
                return fail(QStringLiteral("%1 lists no vehicles; the fleet is left as it was "
                                           "(give --allow-empty to empty it)")
                                .arg(file));
            // The fleet import may create the database. The records import below first requires
            // the database to exist.
            Store store(dataDir, true);
            store.replaceFleet(fleet);
            std::printf("imported %lld groups and %lld vehicles into %s\n",
                        static_cast<long long>(fleet.size()), static_cast<long long>(vehicles),
                        qPrintable(Store::databasePath(dataDir)));
        } else {
            // The records file is parsed before the database check, so a malformed file is
            // reported even in a folder without a fleet.
            const QList<ImportedRecord> records = parseRecordsCsv(data, file);
            if (!Store::exists(dataDir))
                return fail(
                    QStringLiteral("%1 holds no fleet: import the fleet first").arg(dataDir));
            Store store(dataDir, false);
            store.addRecords(records, file);
            std::printf("imported %lld records into %s\n", static_cast<long long>(records.size()),
                        qPrintable(Store::databasePath(dataDir)));
        }
    } catch (const kp::Exception &e) {
        return fail(e.message());
    }
    // A running server is notified only after a successful import.
    notifyRunningServer(dataDir);
    return 0;
}

// The signal handler only writes one byte to this socket pair. The event loop reads that byte and
// does the Qt work, which must not run inside a signal handler.
int signalPipe[2] = {-1, -1};
void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvon-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.1.2"));

    ServerOptions options;
    options.dataDir = defaultDataDir();
    QString command, commandFile;
    bool wiring = false;
    bool allowEmpty = false;
    // The program name is skipped. Options and commands may come in any order, so `import-fleet
    // f.csv --data DIR` also applies DIR.
    const QStringList args = app.arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Takes the next argument as this option's value and advances i past it. It returns false
        // when the option is the last argument, which leads to exit code 2.
        auto value = [&](QString *out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(helpText, stdout);
            return 0;
        } else if (a == QLatin1String("--version")) {
            std::printf("kelvon-monitor 1.1.2\n");
            return 0;
        } else if (a == QLatin1String("--data")) {
            if (!value(&options.dataDir)) return fail(QStringLiteral("--data needs a folder"), 2);
        } else if (a == QLatin1String("--demo-wiring")) {
            wiring = true;
        } else if (a == QLatin1String("--fail-read")) {
            if (!value(&v)) return fail(QStringLiteral("--fail-read needs ENTRY=HRESULT"), 2);
            // Requiring eq > 0 rejects a value without '=' or with an empty entry name, because ok
            // then stays false.
            const qsizetype eq = v.indexOf(QLatin1Char('='));
            const auto entry = kp::kelvon::entryByName(QStringView(v).left(eq));
            bool ok = false;
            // The code is read as hexadecimal: get_CarModel=80004005 gives 0x80004005. A code that
            // kp::hr::failed does not count as a failure is refused.
            const quint32 code = eq > 0 ? QStringView(v).mid(eq + 1).toUInt(&ok, 16) : 0;
            if (!entry || !ok || !kp::hr::failed(static_cast<kp::HResult>(code)))
                return fail(QStringLiteral("--fail-read %1: expected ENTRY=HRESULT with a known "
                                           "entry and a failure code, e.g. get_CarModel=80004005")
                                .arg(v),
                            2);
            // When the same entry is given several times, insert keeps the last code.
            options.failEntries.insert(int(*entry), static_cast<kp::HResult>(code));
        } else if (a == QLatin1String("--never-finish")) {
            options.neverFinish = true;
        } else if (a == QLatin1String("--exit-after")) {
            bool ok = false;
            // The comma expression stores the parsed value first and then tests ok. Zero is
            // accepted, but a negative number is refused, so only the default -1 is below zero.
            if (!value(&v) || (options.exitAfter = v.toLongLong(&ok), !ok) || options.exitAfter < 0)
                return fail(QStringLiteral("--exit-after needs a number of calls"), 2);
        } else if (a == QLatin1String("--test-interface")) {
            options.testInterface = true;
        } else if (a == QLatin1String("--hold-computing")) {
            // Holding needs Release from the test interface, so this option switches that
            // interface on as well.
            options.holdComputing = options.testInterface = true;
        } else if (a == QLatin1String("--truncated-export")) {
            options.truncatedExport = true;
        } else if (a == QLatin1String("--real-counters")) {
            options.realCounters = true;
        } else if (a == QLatin1String("--slow-computing")) {
            bool ok = false;
            if (!value(&v) || (options.slowComputingMs = v.toInt(&ok), !ok) ||
                options.slowComputingMs < 0)
                return fail(QStringLiteral("--slow-computing needs milliseconds"), 2);
        } else if ((a == QLatin1String("import-fleet") || a == QLatin1String("import-records")) &&
                   command.isEmpty()) {
            command = a;
            if (a == QLatin1String("import-fleet") && i + 1 < args.size() &&
                args[i + 1] == QLatin1String("--allow-empty"))
                allowEmpty = true, ++i;
            if (!value(&commandFile)) return fail(QStringLiteral("%1 needs a file").arg(a), 2);
        } else {
            return fail(QStringLiteral("unknown argument %1 (see --help)").arg(a), 2);
        }
    }

    // --demo-wiring takes precedence over an import command and over serving.
    if (wiring) {
        const QByteArray ini = demo::wiringIni();
        std::fwrite(ini.constData(), 1, static_cast<size_t>(ini.size()), stdout);
        // The flush result decides the exit status, so a failed write to stdout exits with 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Imports run without registering anything on the bus. Without a bus, the notification simply
    // does nothing.
    if (!command.isEmpty()) return importFile(options.dataDir, command, commandFile, allowEmpty);

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return fail(QStringLiteral("no session bus: %1").arg(bus.lastError().message()));

    MonitorServer server(options, bus);
    try {
        // The fleet is loaded before the object and name are registered. A database error
        // therefore ends the run before any client can reach the server.
        server.loadFleet();
    } catch (const kp::Exception &e) {
        return fail(e.message());
    }
    // The object is in place before the name appears, so a client that waited for the name
    // finds it.
    if (!bus.registerVirtualObject(QLatin1String(kp::kelvon::ObjectPath), &server))
        return fail(
            QStringLiteral("cannot register %1").arg(QLatin1String(kp::kelvon::ObjectPath)));
    // Registration fails when another process owns the name. Code 3 tells this apart from the
    // other failures.
    if (!bus.registerService(QLatin1String(kp::kelvon::ServiceName))) {
        return fail(QStringLiteral("another monitoring server already runs on this session bus "
                                   "(%1 is taken)")
                        .arg(QLatin1String(kp::kelvon::ServiceName)),
                    3);
    }

    // If the socket pair cannot be made, no handlers are installed, and these signals keep their
    // default action without announceClose.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        // The lambda captures server and app by reference. Both live until main returns, after the
        // event loop has stopped.
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&] {
            char c;
            [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
            // Clients are told of the close before the event loop stops.
            server.announceClose();
            app.quit();
        });
        struct sigaction sa = {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        // SIGTERM, SIGINT and SIGHUP all lead to the same orderly close.
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGHUP, &sa, nullptr);
    }
    // Losing the bus ends the process with exit code 0, without announcing a close.
    QObject::connect(&server, &MonitorServer::busLost, &app, [&] { app.exit(0); });
    return app.exec();
}
