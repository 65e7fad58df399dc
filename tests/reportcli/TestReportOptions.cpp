// The command line of kelvon-passengers-report read into options: what is taken, and the
// message for what is not.
#include "reportcli/Options.h"

#include <QtTest>

using kp::reportcli::parseArguments;

class TestReportOptions : public QObject {
    Q_OBJECT
private slots:
    void refusedArguments_data();
    void refusedArguments();
    void presetsAndAliases_data();
    void presetsAndAliases();
    void takenOptions();
    void helpListsExitCodes();
};

// Thursday 10.12.2026.
const QDateTime kNow(QDate(2026, 12, 10), QTime(6, 0));

// Each row pairs an argument list with a fragment that the parser's error must contain. Most rows
// append an output file so that the only fault is the one under test. The "word without option"
// and "missing value" rows give no output at all, so their messages must be reported ahead of the
// missing-output one.
void TestReportOptions::refusedArguments_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QStringList out{QStringLiteral("--output"), QStringLiteral("r.pdf")};
    QTest::newRow("unknown option")
        << (QStringList{"--bogus", "--group", "1"} + out) << "Неизвестный ключ «--bogus»";
    QTest::newRow("word without option") << (QStringList{"report.pdf"}) << "Лишний аргумент";
    QTest::newRow("after --") << (QStringList{"--group", "1", "--", "x"} + out)
                              << "Лишний аргумент «x»";
    // "--group" is the last word, so it has no value to take.
    QTest::newRow("missing value") << (QStringList{"--group"}) << "нужно значение";
    QTest::newRow("twice") << (QStringList{"--group", "1", "--group", "2"} + out) << "задан дважды";
    // An output is given, but neither a group nor devices.
    QTest::newRow("no vehicles") << out << "Не указаны ТС";
    QTest::newRow("group and devices")
        << (QStringList{"--group", "1", "--devices", "517"} + out) << "одним способом";
    QTest::newRow("subgroup alone") << (QStringList{"--subgroup", "1"} + out) << "вместе с группой";
    QTest::newRow("device not a number")
        << (QStringList{"--devices", "517,abc"} + out) << "«abc» не число";
    QTest::newRow("unknown preset")
        << (QStringList{"--group", "1", "--period", "вчера"} + out) << "Неизвестный период «вчера»";
    QTest::newRow("from without to")
        << (QStringList{"--group", "1", "--from", "01.12.2026"} + out) << "оба ключа";
    QTest::newRow("bad moment")
        << (QStringList{"--group", "1", "--from", "32.12.2026", "--to", "01.12.2026"} + out)
        << "«32.12.2026» в --from не распознан";
    // 02.12 to 01.12 puts the end one day before the start.
    QTest::newRow("end before start")
        << (QStringList{"--group", "1", "--from", "02.12.2026", "--to", "01.12.2026"} + out)
        << "раньше конца";
    // A preset together with both moments is refused, just as a group together with devices is.
    QTest::newRow("preset and moments")
        << (QStringList{"--group", "1", "--period", "today", "--from", "01.12.2026", "--to",
                        "02.12.2026"} +
            out)
        << "одним способом";
    QTest::newRow("unknown interval")
        << (QStringList{"--group", "1", "--interval", "2h"} + out) << "Неизвестный интервал «2h»";
    QTest::newRow("unknown source")
        << (QStringList{"--group", "1", "--source", "LTE"} + out) << "GSM или USB";
    QTest::newRow("unknown mode") << (QStringList{"--group", "1", "--mode", "sum"} + out)
                                  << "Неизвестный режим «sum»";
    QTest::newRow("no output") << (QStringList{"--group", "1"}) << "куда отправить отчет";
    QTest::newRow("cc without to")
        << (QStringList{"--group", "1", "--mail-cc", "a@b.ru"} + out) << "вместе с --mail-to";
    QTest::newRow("no extension") << (QStringList{"--group", "1", "--output", "report"})
                                  << "Формат отчета не задан";
    QTest::newRow("bad pages") << (QStringList{"--group", "1", "--pages", "1-"} + out)
                               << "Страницы «1-» заданы неверно";
    // Only the option's name is required in the message, so the wording about the allowed range
    // can change freely.
    QTest::newRow("dpi out of range")
        << (QStringList{"--group", "1", "--dpi", "5000"} + out) << "--dpi";
    // A switch given with "=value" is refused rather than having its value ignored.
    QTest::newRow("switch with value")
        << (QStringList{"--group", "1", "--quiet=1"} + out) << "не принимает значения";
}

void TestReportOptions::refusedArguments() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // A successful parse leaves the error empty, and an empty error contains no non-empty
    // fragment, so the row fails; QVERIFY2 prints the actual error when it does.
    const auto r = parseArguments(args, kNow);
    QVERIFY2(r.error.contains(message), qPrintable(r.error));
}

// Presets are resolved against kNow, Thursday 10.12.2026 06:00, and every bound falls at midnight.
// this-week runs from Monday 7.12 to 11.12, the midnight after today, so today is included.
// last-week runs from Monday 30.11 to Monday 7.12. this-month runs from 1.12 to 11.12. The
// window's Russian captions are accepted as aliases, in the window's own spelling and in the
// correct one, with a capital letter and without.
void TestReportOptions::presetsAndAliases_data() {
    QTest::addColumn<QString>("period");
    QTest::addColumn<QDateTime>("from");
    QTest::addColumn<QDateTime>("to");
    auto at = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(0, 0)); };
    QTest::newRow("yesterday") << "yesterday" << at(2026, 12, 9) << at(2026, 12, 10);
    QTest::newRow("window's name") << "За предыдущие сутки" << at(2026, 12, 9) << at(2026, 12, 10);
    QTest::newRow("today") << "today" << at(2026, 12, 10) << at(2026, 12, 11);
    QTest::newRow("this-week") << "this-week" << at(2026, 12, 7) << at(2026, 12, 11);
    QTest::newRow("last-week") << "last-week" << at(2026, 11, 30) << at(2026, 12, 7);
    QTest::newRow("window's spelling")
        << "За предыдущюю неделю" << at(2026, 11, 30) << at(2026, 12, 7);
    QTest::newRow("correct spelling")
        << "за предыдущую неделю" << at(2026, 11, 30) << at(2026, 12, 7);
    QTest::newRow("this-month") << "this-month" << at(2026, 12, 1) << at(2026, 12, 11);
    QTest::newRow("last-month") << "last-month" << at(2026, 11, 1) << at(2026, 12, 1);
}

void TestReportOptions::presetsAndAliases() {
    QFETCH(QString, period);
    QFETCH(QDateTime, from);
    QFETCH(QDateTime, to);
    // The group is given by name here, not by number.
    const auto r =
        parseArguments({"--group", "Депо", "--period", period, "--output", "r.pdf"}, kNow);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.options.from, from);
    QCOMPARE(r.options.to, to);
}

void TestReportOptions::takenOptions() {
    // Without a period the report is yesterday's; values after "=" are taken as well.
    auto r = parseArguments({"--devices", "517, 1024;517", "--output=out/Отчет.XLSX"}, kNow);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(r.options.vehicles.devices, (QList<std::int32_t>{517, 1024}));
    // With no --period, the start falls at the midnight of 9.12, which is yesterday for kNow.
    QCOMPARE(r.options.from, QDateTime(QDate(2026, 12, 9), QTime(0, 0)));
    QCOMPARE(r.options.format, QStringLiteral("xlsx"));
    // These are the defaults when --dpi and --no-notes-page are absent.
    QCOMPARE(r.options.dpi, 150);
    QVERIFY(r.options.notesPage);

    // There is no --output, yet the parse succeeds: --mail-to supplies the destination and
    // --format supplies the format.
    r = parseArguments({"--group",
                        "2",
                        "--subgroup",
                        "Утро",
                        "--from",
                        "2026-12-01T08:00",
                        "--to",
                        "01.12.2026 20:00",
                        "--interval",
                        "1 минута",
                        "--source",
                        "usb",
                        "--mode",
                        "load",
                        "--mail-to",
                        "a@b.ru; c@d.ru",
                        "--mail-bcc",
                        "e@f.ru",
                        "--mail-password-env",
                        "KP_SMTP",
                        "--sheets",
                        "data",
                        "--no-notes-page",
                        "--pages",
                        "1-3,5",
                        "--format",
                        "jpg"},
                       kNow);
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    const kp::reportcli::Options &o = r.options;
    QCOMPARE(o.vehicles.group, QStringLiteral("2"));
    QCOMPARE(o.vehicles.subgroup, QStringLiteral("Утро"));
    // The two moments use different formats, ISO with "T" and dd.MM.yyyy hh:mm, and both are
    // accepted.
    QCOMPARE(o.from, QDateTime(QDate(2026, 12, 1), QTime(8, 0)));
    QCOMPARE(o.to, QDateTime(QDate(2026, 12, 1), QTime(20, 0)));
    // A one-minute interval is 24 × 60 = 1440 intervals per day, and the caption is kept as it was
    // typed.
    QCOMPARE(o.intervalsPerDay, 1440.0);
    QCOMPARE(o.intervalCaption, QStringLiteral("1 минута"));
    QVERIFY(!o.gsm);
    QCOMPARE(o.mode, kp::results::DisplayMode::Load);
    QCOMPARE(o.mailTo, (QStringList{"a@b.ru", "c@d.ru"}));
    QCOMPARE(o.mailBcc, (QStringList{"e@f.ru"}));
    QCOMPARE(o.mailPasswordEnv, QStringLiteral("KP_SMTP"));
    QVERIFY(o.dataMode && o.dataModeSet);
    QVERIFY(!o.notesPage);
    QCOMPARE(o.pages, QStringLiteral("1-3,5"));
    // "jpg" is stored as "jpeg".
    QCOMPARE(o.format, QStringLiteral("jpeg"));
}

void TestReportOptions::helpListsExitCodes() {
    // --help after other valid options is not an error; it sets the help flag.
    const auto r = parseArguments({"--group", "1", "--help"}, kNow);
    QVERIFY(r.error.isEmpty());
    QVERIFY(r.options.help);
    const QString help = kp::reportcli::helpText();
    // Each code is checked by its number followed by the start of its description. Code 1 is not
    // checked.
    for (const char *code :
         {"0  отчет записан", "2  неверные аргументы", "3  сервер мониторинга",
          "4  отчет записан, но", "5  нет данных", "6  отчет не удалось", "7  чужой расчет"})
        QVERIFY2(help.contains(QString::fromUtf8(code)), code);
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, because parsing needs no widgets.
QTEST_GUILESS_MAIN(TestReportOptions)
#include "TestReportOptions.moc"
