// kelvon-passengers-report: the calculation and the report of the program without its window,
// for reports sent on a schedule (systemd timer, cron). `--help` lists the options.
#include "app/Application.h"
#include "reportcli/Options.h"
#include "reportcli/Unattended.h"

#include <QApplication>
#include <QDateTime>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

bool unset(const char *name) {
    const char *v = std::getenv(name);
    return !v || !*v;
}

// Without a session bus (cron at 06:00, no desktop) the program runs again inside a private bus
// of its own, on which it starts the monitoring server beside it as the window would.
[[noreturn]] void execOnPrivateBus(char **argv) {
    setenv("KP_REPORT_PRIVATE_BUS", "1", 1);
    // The program's own path, resolved now: inside dbus-run-session /proc/self is another program.
    static char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) std::exit(kp::reportcli::ExitServer);
    self[n] = 0;
    std::vector<char *> args;
    args.push_back(const_cast<char *>("dbus-run-session"));
    args.push_back(const_cast<char *>("--"));
    args.push_back(self);
    for (char **a = argv + 1; *a; ++a)
        args.push_back(*a);
    args.push_back(nullptr);
    execvp("dbus-run-session", args.data());
    std::fprintf(stderr, "%s\n",
                 "Сеансовой шины D-Bus нет, а dbus-run-session не запускается (пакет dbus). "
                 "Задайте DBUS_SESSION_BUS_ADDRESS или установите пакет dbus.");
    std::exit(kp::reportcli::ExitServer);
}

} // namespace

int main(int argc, char **argv) {
    kp::reportcli::takeOperatorsLocale();
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const kp::reportcli::ParseResult parsed =
        kp::reportcli::parseArguments(args, QDateTime::currentDateTime());
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parsed.error.isEmpty()) {
        err << parsed.error << Qt::endl
            << QStringLiteral("Справка: kelvon-passengers-report --help") << Qt::endl;
        return kp::reportcli::ExitUsage;
    }
    if (parsed.options.help) {
        out << kp::reportcli::helpText() << Qt::flush;
        return kp::reportcli::ExitOk;
    }
    // A cron line may name the bus of a desktop session that is not there at 06:00.
    if (const char *bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        bus && std::strncmp(bus, "unix:path=", 10) == 0 && !std::strchr(bus, ',') &&
        !std::strchr(bus, ';') && access(bus + 10, F_OK) != 0)
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (unset("DBUS_SESSION_BUS_ADDRESS") && unset("KP_REPORT_PRIVATE_BUS")) execOnPrivateBus(argv);

    QApplication app(argc, argv);
    kp::app::installApplicationFont(app);
    kp::app::installRussianTranslation(app);
    return kp::reportcli::runUnattended(parsed.options, err, isatty(STDERR_FILENO) != 0);
}
