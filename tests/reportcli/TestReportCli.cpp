// kelvon-passengers-report as a scheduled job runs it: the built executable in a program folder
// of its own with TS/, against kelvon-monitor's demo fleet on the test's private bus. Each exit
// code with its message, the report files read back, two runs at once in their own working
// folders, and the mail received by a local SMTP sink.
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

namespace {

// Reads KP_BIN_DIR for the build's executables; if it is unset the result is empty and every
// source path becomes "/name", so the link and the copy both fail and makeProgramFolder returns
// false.
QString binDir() { return qEnvironmentVariable("KP_BIN_DIR"); }

// A program folder: the executables linked (or copied) from the build, TS/ with two groups, one
// of them empty, and the roles of four demo vehicles.
bool makeProgramFolder(const QString &dir, bool withServer) {
    QStringList files{QStringLiteral("kelvon-passengers-report"), QStringLiteral("trans.fr3")};
    if (withServer) files << QStringLiteral("kelvon-monitor");
    for (const QString &f : files) {
        const QString from = binDir() + u'/' + f, to = dir + u'/' + f;
        // A hard link is tried first and a copy only if the link fails, for example when the build
        // and the temporary folder sit on different filesystems; if both fail the folder is
        // unusable and the whole setup reports false.
        if (::link(QFile::encodeName(from), QFile::encodeName(to)) != 0 && !QFile::copy(from, to))
            return false;
    }
    // TS/ is created only after the executables, so a false return may leave the folder half
    // built.
    if (!QDir(dir).mkpath(QStringLiteral("TS"))) return false;
    // Succeeds only when the file opens and every byte is written, so a short write counts as a
    // failure like a failed open.
    auto write = [&](const QString &name, const QByteArray &text) {
        QFile f(dir + QStringLiteral("/TS/") + name);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    // Group 1 holds 517 and 1024, while group 2 has no member and feeds the "empty group" row;
    // 2040 belongs to no group, and 2077, with all D values 1, is the vehicle in the "a vehicle
    // failed" row.
    return write(QStringLiteral("GroupLVL1.ini"),
                 QStringLiteral("[Groups]\r\ncount=2\r\n1=Утренняя смена\r\n2=Пустая\r\n")
                     .toUtf8()) &&
           write(QStringLiteral("Cars.ini"),
                 // One seat: the vehicle's load is always an overload.
                 "[517]\r\nGroup1=1\r\nD1=2\r\nD2=3\r\nD3=1\r\nD4=1\r\nSeats=1\r\n"
                 "[1024]\r\nGroup1=1\r\nD1=2\r\nD2=3\r\nD3=1\r\nD4=1\r\n"
                 "[2040]\r\nD1=2\r\nD2=3\r\nD3=1\r\nD4=1\r\n"
                 "[2077]\r\nD1=1\r\nD2=1\r\nD3=1\r\nD4=1\r\n");
}

// code stays -1 when the run did not finish in time and becomes -2 on a crash, so neither can be
// mistaken for a real exit code.
struct Outcome {
    int code = -1;
    QString err;
    QString out;
};

// With started given, folder and args are ignored and the already running process is only awaited;
// this lets callers start several processes first and collect them afterwards.
Outcome runReport(const QString &folder, const QStringList &args, QProcess *started = nullptr) {
    QProcess own;
    QProcess &p = started ? *started : own;
    if (!started) p.start(folder + QStringLiteral("/kelvon-passengers-report"), args);
    Outcome o;
    // Five minutes at most; on timeout the process is killed and reaped, so QProcess is not
    // destroyed while its child still runs.
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        o.err = QStringLiteral("did not finish");
        return o;
    }
    // A crash reports -2, because exitCode is not meaningful after CrashExit.
    o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    o.err = QString::fromUtf8(p.readAllStandardError());
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    return o;
}

// Standard output and error are joined and the exit status is ignored, so callers judge a tool
// only by the text it printed.
QString runTool(const QString &program, const QStringList &args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput()) +
           QString::fromUtf8(p.readAllStandardError());
}

// A single day from midnight to midnight, appended to most argument lists so runs cover the same
// period.
const QStringList kDay{QStringLiteral("--from"), QStringLiteral("09.12.2026 00:00"),
                       QStringLiteral("--to"), QStringLiteral("10.12.2026 00:00")};

} // namespace

// Slots run in declaration order, and serverUnreachable depends on that, since it must run before
// any other slot has brought kelvon-monitor up on the bus.
class TestReportCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    // First, while no server runs on the bus: a folder without kelvon-monitor cannot start one.
    void serverUnreachable();
    void groupByNameAsPdf();
    void presetToSpreadsheet();
    void exitCodes_data();
    void exitCodes();
    void waitsForAnotherRunWithinItsLimit();
    void twoRunsInTheirOwnFolders();
    void mailedToTheSink();

private:
    // Holds the data folder, the program folders and every output; it is removed with its contents
    // when the test object is destroyed.
    QTemporaryDir tmp_;
    // The program folder that includes kelvon-monitor, shared by every slot after initTestCase.
    QString app_;
};

void TestReportCli::initTestCase() {
    QVERIFY(tmp_.isValid());
    // A data folder of its own gives kelvon-monitor its built-in demo fleet.
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp_.filePath(QStringLiteral("data"))));
    app_ = tmp_.filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(app_));
    QVERIFY(makeProgramFolder(app_, true));
}

void TestReportCli::serverUnreachable() {
    // Built without kelvon-monitor, so the report has no server to start and must exit with 3 and
    // write no file.
    const QString lone = tmp_.filePath(QStringLiteral("lone"));
    QVERIFY(QDir().mkpath(lone));
    QVERIFY(makeProgramFolder(lone, false));
    const Outcome o = runReport(
        lone, QStringList{"--group", "1", "--output", lone + QStringLiteral("/r.pdf")} + kDay);
    QCOMPARE(o.code, 3);
    QVERIFY2(o.err.contains(QStringLiteral("Сервер мониторинга недоступен")), qPrintable(o.err));
    QVERIFY(!QFile::exists(lone + QStringLiteral("/r.pdf")));
}

void TestReportCli::groupByNameAsPdf() {
    const QString pdf = tmp_.filePath(QStringLiteral("group.pdf"));
    const QString notes = tmp_.filePath(QStringLiteral("group-notes.csv"));
    const Outcome o = runReport(
        app_,
        QStringList{"--group", "утренняя смена", "--output", pdf, "--notes-csv", notes} + kDay);
    QVERIFY2(o.code == 0, qPrintable(o.err));
    QVERIFY2(o.err.contains(QStringLiteral("Отчет записан")), qPrintable(o.err));
    QVERIFY(QFile::exists(notes));
    // The overloads join the notes as in the window, the vehicle named as the other notes name it.
    QFile notesFile(notes);
    QVERIFY(notesFile.open(QIODevice::ReadOnly));
    const QString csv = QString::fromUtf8(notesFile.readAll());
    QVERIFY2(csv.contains(QStringLiteral("Переполнение салона")), qPrintable(csv.left(2000)));
    // Every overload line must name 517, the single-seat vehicle, by its number and model.
    for (const QString &line : csv.split(u'\n'))
        if (line.contains(QStringLiteral("Переполнение салона")))
            QVERIFY2(line.contains(QStringLiteral("517 ПАЗ-3205")), qPrintable(line));
    // The report names both vehicles of the group and no other.
    const QString text = runTool(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    QVERIFY2(text.contains(QStringLiteral("ПАЗ-3205")), qPrintable(text.left(2000)));
    QVERIFY(text.contains(QStringLiteral("ЛиАЗ-5256")));
    // A vehicle outside group 1 must not show up in the text extracted from the PDF.
    QVERIFY(!text.contains(QStringLiteral("НефАЗ-5299")));
    // The operator's own result table beside the program is never touched.
    QVERIFY(!QFile::exists(app_ + QStringLiteral("/result.dbf")));
    QVERIFY(!QFile::exists(app_ + QStringLiteral("/temp.dbf")));
}

void TestReportCli::presetToSpreadsheet() {
    const QString xlsx = tmp_.filePath(QStringLiteral("yesterday.xlsx"));
    // Uses the "yesterday" preset instead of kDay, and --quiet, so only the exit code and the
    // workbook are checked.
    const Outcome o = runReport(app_, {"--devices", "517,1024", "--period", "yesterday", "--output",
                                       xlsx, "--sheets", "data", "--quiet"});
    QVERIFY2(o.code == 0, qPrintable(o.err));
    // openpyxl reads the workbook back; its cells hold numbers.
    const QString read =
        runTool(QStringLiteral("/usr/bin/python3"),
                {"-c",
                 "import sys, openpyxl\n"
                 "wb = openpyxl.load_workbook(sys.argv[1])\n"
                 "n = sum(1 for ws in wb for row in ws.iter_rows(values_only=True) for v in row\n"
                 "        if isinstance(v, (int, float)))\n"
                 "print('numbers', n)\n",
                 xlsx});
    // print ends with a newline, so "numbers 0\n" matches only a count of exactly zero; "numbers
    // 10\n" does not contain it, and the check passes for any positive count.
    QVERIFY2(read.contains(QStringLiteral("numbers ")) &&
                 !read.contains(QStringLiteral("numbers 0\n")),
             qPrintable(read));
}

void TestReportCli::exitCodes_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    // Rows that pass the argument checks write here, in the system temporary folder rather than
    // tmp_.
    const QString out = QDir::tempPath() + QStringLiteral("/kp-report-codes.pdf");
    QTest::newRow("bad argument") << QStringList{"--bogus"} << 2 << "Неизвестный ключ";
    QTest::newRow("unknown group") << (QStringList{"--group", "Ночная", "--output", out} + kDay)
                                   << 2 << "Группа «Ночная» не найдена";
    QTest::newRow("unknown device") << (QStringList{"--devices", "999", "--output", out} + kDay)
                                    << 2 << "номером устройства 999";
    // The output is a relative path; the run must fail on its extension before anything is
    // written.
    QTest::newRow("unknown format") << (QStringList{"--group", "1", "--output", "r.docx"} + kDay)
                                    << 2 << "Формат «docx» неизвестен";
    QTest::newRow("empty group") << (QStringList{"--group", "2", "--output", out} + kDay) << 5
                                 << "нет ТС";
    QTest::newRow("output not writable")
        << (QStringList{"--group", "1", "--output", "/proc/kp-no-such/r.pdf"} + kDay) << 6
        << "Отчет не записан";
    QTest::newRow("a vehicle failed")
        << (QStringList{"--devices", "517,2077", "--output", out} + kDay) << 4 << "Сбои расчета";
    // An empty message always matches, so for --help only the code and the "Коды завершения"
    // section on standard output are checked.
    QTest::newRow("help") << QStringList{"--help"} << 0 << "";
}

void TestReportCli::exitCodes() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    const Outcome o = runReport(app_, args);
    // On mismatch the message shows the actual code together with standard error.
    QVERIFY2(o.code == code, qPrintable(QStringLiteral("%1: %2").arg(o.code).arg(o.err)));
    QVERIFY2(o.err.contains(message), qPrintable(o.err));
    if (args == QStringList{"--help"}) QVERIFY(o.out.contains(QStringLiteral("Коды завершения")));
}

void TestReportCli::waitsForAnotherRunWithinItsLimit() {
    // Another program's run holds the session's run lock and does not let go.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Holding this name on the session bus makes the lock look taken by another run for the whole
    // call.
    QVERIFY(bus.registerService(QStringLiteral("org.kelvon.Passengers.RunLock")));
    const Outcome o = runReport(app_, QStringList{"--group", "1", "--lock-timeout", "1", "--output",
                                                  tmp_.filePath("locked.pdf")} +
                                          kDay);
    // The name is released before any check, because a failing QVERIFY returns at once and would
    // otherwise leave the lock held for the slots that follow.
    bus.unregisterService(QStringLiteral("org.kelvon.Passengers.RunLock"));
    // With --lock-timeout 1 the run must give up with 7, name the option in its message and
    // produce no report.
    QVERIFY2(o.code == 7, qPrintable(o.err));
    QVERIFY(o.err.contains(QStringLiteral("--lock-timeout")));
    QVERIFY(!QFile::exists(tmp_.filePath("locked.pdf")));
}

void TestReportCli::twoRunsInTheirOwnFolders() {
    QProcess a, b;
    const QString wa = tmp_.filePath("work-a"), wb = tmp_.filePath("work-b");
    // Both processes are started before either is awaited, so the two runs overlap.
    a.start(app_ + "/kelvon-passengers-report",
            QStringList{"--devices", "517", "--work-dir", wa, "--output", tmp_.filePath("a.csv")} +
                kDay);
    b.start(app_ + "/kelvon-passengers-report",
            QStringList{"--devices", "1024", "--work-dir", wb, "--output", tmp_.filePath("b.csv")} +
                kDay);
    // Empty args with a started process: runReport only waits for and collects each run.
    const Outcome oa = runReport(app_, {}, &a), ob = runReport(app_, {}, &b);
    QVERIFY2(oa.code == 0, qPrintable(oa.err));
    QVERIFY2(ob.code == 0, qPrintable(ob.err));
    // Each run leaves result.dbf in its own --work-dir and none beside the executable.
    QVERIFY(QFile::exists(wa + "/result.dbf"));
    QVERIFY(QFile::exists(wb + "/result.dbf"));
    QVERIFY(!QFile::exists(app_ + "/result.dbf"));
    // Each report holds its own vehicle's columns only.
    QFile fa(tmp_.filePath("a.csv")), fb(tmp_.filePath("b.csv"));
    QVERIFY(fa.open(QIODevice::ReadOnly) && fb.open(QIODevice::ReadOnly));
    const QString ta = QString::fromUtf8(fa.readAll()), tb = QString::fromUtf8(fb.readAll());
    QVERIFY2(ta.contains("517") && !ta.contains("1024"), qPrintable(ta.left(500)));
    QVERIFY2(tb.contains("1024") && !tb.contains("517("), qPrintable(tb.left(500)));
}

void TestReportCli::mailedToTheSink() {
    // The mail test needs the aiosmtpd module; without it the slot is skipped, not failed.
    bool haveSink =
        runTool("/usr/bin/python3", {"-c", "import aiosmtpd; print('yes')"}).contains("yes");
    if (!haveSink) QSKIP("python3-aiosmtpd is not installed (./dev test installs it)");
    int port = 0;
    {
        // Port 0 asks the system for a free port; the listener closes at the end of the block so
        // the sink can bind that port.
        QTcpServer s;
        QVERIFY(s.listen(QHostAddress::LocalHost, 0));
        port = s.serverPort();
    }
    const QString received = tmp_.filePath("received.eml");
    QProcess sink;
    // The sink saves each message to argv[2] and its envelope recipients to argv[2].rcpt, prints
    // "ready", and stays up until its standard input closes.
    sink.start("/usr/bin/python3",
               {"-c",
                "import sys\n"
                "from aiosmtpd.controller import Controller\n"
                "class H:\n"
                "    async def handle_DATA(self, server, session, envelope):\n"
                "        open(sys.argv[2], 'wb').write(envelope.original_content or "
                "envelope.content)\n"
                "        open(sys.argv[2] + '.rcpt', 'w').write(' '.join(envelope.rcpt_tos))\n"
                "        return '250 OK'\n"
                "c = Controller(H(), hostname='127.0.0.1', port=int(sys.argv[1]))\n"
                "c.start(); print('ready', flush=True); sys.stdin.read(); c.stop()\n",
                QString::number(port), received});
    // Waits for the "ready" line so the report does not connect before the sink listens.
    QVERIFY(sink.waitForReadyRead(20000));
    // Mail settings are read from TS/Mail.ini beside the program; this one points at the sink.
    QFile ini(app_ + "/TS/Mail.ini");
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(
        QStringLiteral("[Mail]\r\nServer=127.0.0.1\r\nPort=%1\r\nFromAddress=depot@example.org\r\n")
            .arg(port)
            .toUtf8());
    ini.close();
    // No --output is given, so the report goes only as the mail attachment checked below.
    const Outcome o = runReport(
        app_, QStringList{"--devices", "517", "--mail-to", "planner@example.org, chief@example.org",
                          "--mail-cc", "depot@example.org", "--mail-bcc", "audit@example.org",
                          "--mail-subject", "Пассажиры за вчера"} +
                  kDay);
    // Closing stdin ends sys.stdin.read in the sink, which then stops its controller and exits.
    sink.closeWriteChannel();
    sink.waitForFinished(10000);
    QVERIFY2(o.code == 0, qPrintable(o.err));
    QVERIFY(o.err.contains(QStringLiteral("Отчет отправлен")));
    // Prints the decoded subject, the Cc and Bcc headers, and the first five bytes of each
    // attachment.
    const QString parsed = runTool(
        "/usr/bin/python3",
        {"-c",
         "import sys, email, email.header\n"
         "m = email.message_from_bytes(open(sys.argv[1], 'rb').read())\n"
         "print(str(email.header.make_header(email.header.decode_header(m['Subject']))))\n"
         "print('Cc:', m['Cc']); print('Bcc header:', m['Bcc'])\n"
         "for p in m.walk():\n"
         "    if p.get_filename(): print(p.get_filename(), p.get_payload(decode=True)[:5])\n",
         received});
    QVERIFY2(parsed.contains(QStringLiteral("Пассажиры за вчера")), qPrintable(parsed));
    // The attachment's first bytes must be the PDF signature.
    QVERIFY2(parsed.contains(QStringLiteral("b'%PDF-'")), qPrintable(parsed));
    QFile rcpt(received + ".rcpt");
    QVERIFY(rcpt.open(QIODevice::ReadOnly));
    const QByteArray to = rcpt.readAll();
    // The .rcpt file lists envelope recipients, so both --mail-to addresses must be there after
    // the comma-separated value is split.
    QVERIFY(to.contains("planner@example.org") && to.contains("chief@example.org"));
    // The copy is named in the message; the blind copy receives it and is named nowhere in it.
    QVERIFY2(parsed.contains(QStringLiteral("Cc: depot@example.org")), qPrintable(parsed));
    // The email module returns None for a missing header, so this confirms that the message
    // carries no Bcc header.
    QVERIFY2(parsed.contains(QStringLiteral("Bcc header: None")), qPrintable(parsed));
    QVERIFY(to.contains("depot@example.org") && to.contains("audit@example.org"));
    QFile eml(received);
    QVERIFY(eml.open(QIODevice::ReadOnly));
    // The blind-copy address is absent from the raw message, even though the envelope delivers to
    // it.
    QVERIFY(!eml.readAll().contains("audit@example.org"));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestReportCli)
#include "TestReportCli.moc"
