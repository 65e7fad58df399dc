// kelvon-passengers-report over the demo fleet's 15 vehicles, one day by the hour, to PDF: the
// CPU time of the whole process (start-up, fleet, calculation, report, PDF), and beside it the
// same job through the application core inside this process, as the window's code runs it. Median
// of five alternating runs each; fails when a run did not write its report.
#include "BenchRun.h"
#include "MonitorEnvironment.h"
#include "reportcli/Options.h"
#include "reportcli/Unattended.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool pdfWritten(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    return bytes.startsWith("%PDF-") && bytes.contains("/Type /Page");
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The core's half runs in the locale the program takes for itself (under cron the C locale
    // becomes the operators' own), so both halves write and read the same texts.
    kp::reportcli::takeOperatorsLocale();
    // One run each in the quick mode the tests use.
    const int runs = kp::bench::sized(5, 1);
    QApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();

    kp::bench::MonitorEnvironment env;
    if (!env.startBus() || !env.startServer()) {
        std::fprintf(stderr, "bench-report-cli: kelvon-monitor did not start\n");
        return 1;
    }
    // A program folder of its own with the demo fleet's wiring; this process's appDir() is the
    // build's bin folder, which gets the same TS/Cars.ini when it has none.
    const QString folder = env.path(QStringLiteral("app"));
    QDir().mkpath(folder + QStringLiteral("/TS"));
    for (const char *f : {"kelvon-passengers-report", "trans.fr3"}) {
        const QString name = QString::fromLatin1(f);
        if (::link(QFile::encodeName(bin + u'/' + name), QFile::encodeName(folder + u'/' + name)) !=
                0 &&
            !QFile::copy(bin + u'/' + name, folder + u'/' + name)) {
            std::fprintf(stderr, "bench-report-cli: %s not found beside the benchmark\n", f);
            return 1;
        }
    }
    QProcess wiring;
    wiring.start(bin + QStringLiteral("/kelvon-monitor"), {QStringLiteral("--demo-wiring")});
    wiring.waitForFinished(30000);
    const QByteArray cars = wiring.readAllStandardOutput();
    if (cars.isEmpty() || !kp::bench::writeFile(folder + QStringLiteral("/TS/Cars.ini"), cars) ||
        (!QFile::exists(bin + QStringLiteral("/TS/Cars.ini")) &&
         !kp::bench::writeFile(bin + QStringLiteral("/TS/Cars.ini"), cars))) {
        std::fprintf(stderr, "bench-report-cli: the demo wiring was not written\n");
        return 1;
    }

    const QStringList args{QStringLiteral("--group"),    QStringLiteral("По умолчанию"),
                           QStringLiteral("--from"),     QStringLiteral("09.12.2026 00:00"),
                           QStringLiteral("--to"),       QStringLiteral("10.12.2026 00:00"),
                           QStringLiteral("--interval"), QStringLiteral("1h"),
                           QStringLiteral("--quiet"),    QStringLiteral("--output")};
    std::vector<double> process, core;
    QString log;
    QTextStream err(&log);
    for (int i = 0; i < runs; ++i) {
        const QString pdfA = env.path(QStringLiteral("process-%1.pdf").arg(i));
        const double before = cpuSeconds(RUSAGE_CHILDREN);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(folder + QStringLiteral("/kelvon-passengers-report"), args + QStringList{pdfA});
        if (!p.waitForFinished(600000) || (p.exitCode() != 0 && p.exitCode() != 4) ||
            !pdfWritten(pdfA)) {
            std::fprintf(stderr, "bench-report-cli: the process wrote no report (exit %d)\n",
                         p.exitCode());
            return 1;
        }
        process.push_back(cpuSeconds(RUSAGE_CHILDREN) - before);

        const QString pdfB = env.path(QStringLiteral("core-%1.pdf").arg(i));
        const auto parsed =
            kp::reportcli::parseArguments(args + QStringList{pdfB}, QDateTime::currentDateTime());
        const double start = cpuSeconds(RUSAGE_SELF);
        const int code = kp::reportcli::runUnattended(parsed.options, err, false);
        core.push_back(cpuSeconds(RUSAGE_SELF) - start);
        if ((code != 0 && code != 4) || !pdfWritten(pdfB)) {
            std::fprintf(stderr, "bench-report-cli: the core wrote no report (exit %d): %s\n", code,
                         qPrintable(log));
            return 1;
        }
    }
    const double p = median(process), c = median(core);
    std::printf("bench-report-cli: 15 vehicles, one day by the hour, to PDF, median of %d\n"
                "  whole process: %.3f s CPU (target at most 3 s)\n"
                "  application core in this process: %.3f s CPU\n"
                "  the command line adds %.1f %% (target at most 10 %%)\n",
                runs, p, c, c > 0 ? (p - c) / c * 100.0 : 0.0);
    return 0;
}
