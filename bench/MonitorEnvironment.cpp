/*
 * Builds the isolated setting the benchmarks run in: a temporary folder holding a bus
 * configuration, the CSV imports and the server's data; a dbus-daemon started from that
 * configuration, whose printed address this process then uses; and a server started on that data.
 * The calls go in order: startBus, then import for each CSV while no server holds the data folder,
 * then startServer. runBenchmarks wraps that sequence around runRegistered and calls tearDown on
 * both the failing and the normal path, so the processes end even when setUp stops halfway.
 */
#include "MonitorEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "BenchRun.h"

#include <cstdio>

namespace kp::bench {

bool writeFile(const QString &path, const QByteArray &bytes) {
    // The result of mkpath is not checked: a folder that could not be made shows up as a failed
    // open below.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as failure. An empty byte array writes 0 bytes, which equals its size,
    // so it succeeds.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray fleetHeader() {
    return "group_file,group_name,group_address,group_contacts,device,model,number,route,"
           "drivers,alias,tel_num,check_points_file\n";
}

// The car number is padded to three digits for the plate (c = 7 gives "007"). The route cycles
// from 1 to 50 as c % 50 + 1 (c = 57 gives route 8). The device number fills the alias, the phone
// suffix and the checkpoint file name.
QByteArray fleetVehicle(int g, int c, int device, const QString &drivers) {
    return QStringLiteral("depot%1.kgr,Автоколонна № %1,\"г. Самара, ул. Заводская, %1\","
                          "+7 846 200-00-%1,%2,ЛиАЗ-5256,АВ %3 63,Маршрут %4,%5,Борт %2,"
                          "+7927%2,%2.kcp\n")
        .arg(g)
        .arg(device)
        .arg(c, 3, 10, QLatin1Char('0'))
        .arg(c % 50 + 1)
        .arg(drivers)
        .toUtf8();
}

MonitorEnvironment::MonitorEnvironment() = default;

// The server is killed before the bus it is registered on. Only the bus process is waited for
// here.
MonitorEnvironment::~MonitorEnvironment() {
    server_.kill();
    bus_.kill();
    bus_.waitForFinished();
}

QString MonitorEnvironment::path(const QString &name) const { return dir_.filePath(name); }

bool MonitorEnvironment::startBus() {
    const QString conf = path(QStringLiteral("bus.conf"));
    // The bus listens on a unix socket inside the temporary folder and allows any name to be owned
    // and any destination, so the server can take its name on this private bus.
    if (!writeFile(conf, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
                         "Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:tmpdir=" +
                             QFile::encodeName(dir_.path()) +
                             "</listen><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                             "</busconfig>\n"))
        return false;
    // --nofork keeps the daemon as this QProcess's own child, so kill() in the destructor reaches
    // it. --print-address writes the bus address to standard output.
    bus_.start(QStringLiteral("dbus-daemon"),
               {QStringLiteral("--config-file=") + conf, QStringLiteral("--nofork"),
                QStringLiteral("--print-address")});
    // No output within 10 s means the daemon did not come up.
    if (!bus_.waitForReadyRead(10000)) return false;
    // The first output line is the address. It must be set before anything in this process
    // connects to the session bus, which is why startBus comes first.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus_.readLine().trimmed());
    return true;
}

bool MonitorEnvironment::import(const QString &what, const QByteArray &csv) {
    // The file is named after `what` ("fleet" gives fleet.csv). The import succeeds only when
    // writing succeeds and the monitor exits with 0 within 600000 ms (10 minutes).
    const QString file = path(what + QStringLiteral(".csv"));
    return writeFile(file, csv) &&
           kp::test::runMonitor({QStringLiteral("--data"), path(QStringLiteral("data")),
                                 QStringLiteral("import-") + what, file},
                                600000)
                   .exitCode == 0;
}

bool MonitorEnvironment::startServer() {
    // Same data folder that import filled.
    return server_.start({QStringLiteral("--data"), path(QStringLiteral("data"))});
}

int runBenchmarks(int argc, char **argv, const char *name, const std::function<bool()> &setUp,
                  const std::function<void()> &tearDown) {
    // A failed setUp still runs tearDown, so a bus started before the failure ends, and no
    // benchmark runs.
    if (!setUp()) {
        std::fprintf(stderr, "%s: could not start a bus and a server\n", name);
        tearDown();
        return 1;
    }
    const int failed = runRegistered(argc, argv, name);
    tearDown();
    return failed;
}

} // namespace kp::bench
