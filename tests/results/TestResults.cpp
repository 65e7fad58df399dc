// The period presets, the intervals per day, and the result display in both modes: its
// statements run over a small result table, its grid columns and totals.
#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"
#include "results/PeriodBox.h"
#include "results/ResultDisplay.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kp::results;

Q_DECLARE_METATYPE(kp::results::DisplayMode)
Q_DECLARE_METATYPE(kp::results::TotalsView)

class TestResults : public QObject {
    Q_OBJECT
private slots:
    void presets_data();
    void presets();
    void customPresetLeavesTheDates();
    void intervalsPerDay_data();
    void intervalsPerDay();
    void displayOverResultTable_data();
    void displayOverResultTable();
    void emptyTableKeepsThePreviousResult();
    void missingTableIsAnError();
    void garbledFieldIsRefusedWithItsPlace_data();
    void garbledFieldIsRefusedWithItsPlace();
    void gridColumns_data();
    void gridColumns();
    void totals_data();
    void totals();
    void loadOverAResultTable();
    void whoHasALoad_data();
    void whoHasALoad();
};

void TestResults::presets_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("item");
    QTest::addColumn<QDate>("begin");
    QTest::addColumn<QDate>("end");
    const QDate wed(2009, 5, 20), mon(2009, 5, 18), sun(2009, 5, 24);
    QTest::newRow("today") << wed << 1 << wed << QDate(2009, 5, 21);
    QTest::newRow("this week on a Wednesday") << wed << 2 << mon << QDate(2009, 5, 21);
    QTest::newRow("this week on a Monday") << mon << 2 << mon << QDate(2009, 5, 19);
    QTest::newRow("this week on a Sunday") << sun << 2 << mon << QDate(2009, 5, 25);
    QTest::newRow("this month") << wed << 3 << QDate(2009, 5, 1) << QDate(2009, 5, 21);
    QTest::newRow("this month on the first")
        << QDate(2009, 5, 1) << 3 << QDate(2009, 5, 1) << QDate(2009, 5, 2);
    QTest::newRow("yesterday") << wed << 4 << QDate(2009, 5, 19) << wed;
    QTest::newRow("yesterday on the first of January")
        << QDate(2025, 1, 1) << 4 << QDate(2024, 12, 31) << QDate(2025, 1, 1);
    QTest::newRow("previous week on a Wednesday") << wed << 5 << QDate(2009, 5, 11) << mon;
    QTest::newRow("previous week on a Monday") << mon << 5 << QDate(2009, 5, 11) << mon;
    QTest::newRow("previous week on a Sunday") << sun << 5 << QDate(2009, 5, 11) << mon;
    QTest::newRow("previous month on 1 March 2024")
        << QDate(2024, 3, 1) << 6 << QDate(2024, 2, 1) << QDate(2024, 3, 1);
    QTest::newRow("previous month on 1 March 2023")
        << QDate(2023, 3, 1) << 6 << QDate(2023, 2, 1) << QDate(2023, 3, 1);
    QTest::newRow("previous month on 31 March")
        << QDate(2023, 3, 31) << 6 << QDate(2023, 2, 1) << QDate(2023, 3, 1);
    QTest::newRow("previous month in January")
        << QDate(2024, 1, 15) << 6 << QDate(2023, 12, 1) << QDate(2024, 1, 1);
}

void TestResults::presets() {
    QFETCH(QDate, today);
    QFETCH(int, item);
    QFETCH(QDate, begin);
    QFETCH(QDate, end);
    const auto dates = presetDates(item, today);
    QVERIFY(dates.has_value());
    QCOMPARE(dates->begin, begin);
    QCOMPARE(dates->end, end);
}

void TestResults::customPresetLeavesTheDates() {
    QVERIFY(!presetDates(PresetCustom, QDate(2009, 5, 20)).has_value());
    QVERIFY(!presetDates(-1, QDate(2009, 5, 20)).has_value());
}

void TestResults::intervalsPerDay_data() {
    QTest::addColumn<int>("item");
    QTest::addColumn<double>("perDay");
    QTest::newRow("1 час") << 0 << 24.0;
    QTest::newRow("30 минут") << 1 << 48.0;
    QTest::newRow("10 минут") << 2 << 144.0;
    QTest::newRow("5 минут") << 3 << 288.0;
    QTest::newRow("1 минута") << 4 << 1440.0;
    QTest::newRow("1 день") << 5 << 1.0;
    QTest::newRow("1 неделя") << 6 << 1.0 / 7.0;
    QTest::newRow("any other index") << 9 << 24.0;
    QTest::newRow("nothing chosen keeps the value") << -1 << 288.0;
}

void TestResults::intervalsPerDay() {
    QFETCH(int, item);
    QFETCH(double, perDay);
    QCOMPARE(intervalsPerDayForItem(item, 288.0), perDay);
}

namespace {

using Rows = QList<QStringList>;

// A result table as a run over vehicles 12 and 345 writes it: one row per counted input and
// interval, the other vehicle's columns blank. Vehicle 12 has passengers in and out in the first
// interval, 345 in the first and, carried, in the second.
QString writeFixture(const QString &dir) {
    using namespace kp::localsql;
    const QString path = dir + QStringLiteral("/result.dbf");
    QList<DbfField> fields{dbfCharacter("DateTime", 20), dbfCharacter("DTSTR", 20),
                           dbfCharacter("INKolvo", 10), dbfCharacter("OUTKolvo", 10)};
    for (const char *n : {"12", "345"})
        fields << dbfCharacter(QStringLiteral("IN") + n, 10)
               << dbfCharacter(QStringLiteral("OUT") + n, 10);
    const QString t1 = "39952,5", s1 = "19.05.2009 12:00:00";
    const QString t2 = "39952,541666666667", s2 = "19.05.2009 13:00:00";
    const QVariant blank;
    writeDbfTable(path, fields,
                  {DbfRow{t2, s2, "3", "-3", blank, blank, "3", "-3"},
                   DbfRow{t1, s1, "5", "0", "5", "0", blank, blank},
                   DbfRow{t1, s1, "0", "-2", "0", "-2", blank, blank},
                   DbfRow{t1, s1, "7", "0", blank, blank, "7", "0"}});
    return path;
}

// Every row of a query as texts, "-" for null.
Rows rowsOf(const kp::localsql::Query &q) {
    Rows rows;
    for (const QVariantList &r : q.resultSet()->rows) {
        QStringList texts;
        for (const QVariant &v : r)
            texts << (v.isNull() ? QStringLiteral("-") : v.toString());
        rows << texts;
    }
    return rows;
}

} // namespace

void TestResults::displayOverResultTable_data() {
    QTest::addColumn<DisplayMode>("mode");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<Rows>("chart");
    QTest::addColumn<Rows>("grid");
    QTest::addColumn<TotalsView>("totals");
    const QString a = "39952,5", sa = "19.05.2009 12:00:00";
    const QString b = "39952,541666666667", sb = "19.05.2009 13:00:00";
    // Per interval, all vehicles added up; the chart keeps the leaving passengers negative, the
    // grid and the totals make them positive; a vehicle without rows in an interval is blank.
    QTest::newRow("in/out, two vehicles")
        << DisplayMode::InOut << QStringList{"12", "345"}
        << Rows{{a, sa, "12", "-2", "5", "-2", "7", "0"}, {b, sb, "3", "-3", "-", "-", "3", "-3"}}
        << Rows{{a, sa, "12", "2", "5", "2", "7", "0"}, {b, sb, "3", "3", "-", "-", "3", "3"}}
        << TotalsView{"Входящих:", "15", "5", true};
    // Carried: each vehicle's column is its passengers in plus its passengers out.
    QTest::newRow("carried, two vehicles")
        << DisplayMode::Sum << QStringList{"12", "345"}
        << Rows{{a, sa, "12", "0", "5", "-2", "7", "0"}, {b, sb, "3", "0", "-", "-", "3", "-3"}}
        << Rows{{a, sa, "12", "0", "7", "2", "7", "0"}, {b, sb, "3", "0", "-", "-", "6", "3"}}
        << TotalsView{"Перевезенных:", "15", "", false};
    // The per-vehicle columns follow the order of the run's list.
    QTest::newRow("in/out, the list's order")
        << DisplayMode::InOut << QStringList{"345", "12"}
        << Rows{{a, sa, "12", "-2", "7", "0", "5", "-2"}, {b, sb, "3", "-3", "3", "-3", "-", "-"}}
        << Rows{{a, sa, "12", "2", "7", "0", "5", "2"}, {b, sb, "3", "3", "3", "3", "-", "-"}}
        << TotalsView{"Входящих:", "15", "5", true};
    QTest::newRow("no vehicles: the fixed columns only")
        << DisplayMode::InOut << QStringList{} << Rows{{a, sa, "12", "-2"}, {b, sb, "3", "-3"}}
        << Rows{{a, sa, "12", "2"}, {b, sb, "3", "3"}} << TotalsView{"Входящих:", "15", "5", true};
}

void TestResults::displayOverResultTable() {
    QFETCH(DisplayMode, mode);
    QFETCH(QStringList, devices);
    QFETCH(Rows, chart);
    QFETCH(Rows, grid);
    QFETCH(TotalsView, totals);
    // A folder with a quote in its name: the statements must double it.
    QTemporaryDir tmp;
    const QString dir = tmp.filePath(QStringLiteral("it's"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = writeFixture(dir);

    ResultDisplay display(QLocale(QLocale::Russian, QLocale::Russia));
    QCOMPARE(display.show(path, devices, mode), qlonglong(4));
    QCOMPARE(rowsOf(display.chartQuery()), chart);
    QCOMPARE(rowsOf(display.gridQuery()), grid);
    QCOMPARE(display.totals(), totals);
    QCOMPARE(display.gridColumns(), kp::results::gridColumns(devices, mode));
    QCOMPARE(display.devices(), devices);
    // Every column the grid shows is in the grid query.
    for (const GridColumn &c : display.gridColumns())
        QVERIFY2(display.gridQuery().fieldIndex(c.field) >= 0, qPrintable(c.field));
    const ChartBinding binding = display.chartBinding();
    QCOMPARE(binding.secondActive, mode == DisplayMode::InOut);
    QCOMPARE(binding.firstTitle, mode == DisplayMode::InOut ? QStringLiteral("Входящие")
                                                            : QStringLiteral("Перевезенные"));
    double day = 0;
    QVERIFY(display.intervalDay(display.chartQuery().resultSet()->rows.at(1).at(0), &day));
    QCOMPARE(day, 39952.541666666667);
}

void TestResults::emptyTableKeepsThePreviousResult() {
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.path());
    ResultDisplay display;
    QCOMPARE(display.show(path, {"12"}, DisplayMode::InOut), qlonglong(4));
    const Rows before = rowsOf(display.gridQuery());

    const QString empty = tmp.filePath(QStringLiteral("empty.dbf"));
    kp::localsql::writeDbfTable(empty,
                                {kp::localsql::dbfCharacter("DateTime", 20),
                                 kp::localsql::dbfCharacter("INKolvo", 10),
                                 kp::localsql::dbfCharacter("OUTKolvo", 10)},
                                {});
    QCOMPARE(display.show(empty, {}, DisplayMode::Sum), qlonglong(0));
    QCOMPARE(rowsOf(display.gridQuery()), before);
    QCOMPARE(display.mode(), DisplayMode::InOut);
    QCOMPARE(display.totals().in, QStringLiteral("15"));
}

void TestResults::missingTableIsAnError() {
    QTemporaryDir tmp;
    ResultDisplay display;
    QVERIFY_THROWS_EXCEPTION(
        kp::EDatabaseError,
        display.show(tmp.filePath(QStringLiteral("result.dbf")), {}, DisplayMode::InOut));
}

void TestResults::garbledFieldIsRefusedWithItsPlace_data() {
    // One field of the second record of the fixture replaced; an empty error: the table shows.
    QTest::addColumn<int>("field"); // 0 DateTime, 1 DTSTR, 2 INKolvo, 3 OUTKolvo, 4 IN12
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("error");
    QTest::newRow("count: letters") << 2 << "abc"
                                    << "поле «INKolvo» в строке 2 не число: «abc»";
    QTest::newRow("count: a damaged digit") << 4 << "5%"
                                            << "поле «IN12» в строке 2 не число: «5%»";
    QTest::newRow("count: a fraction") << 3 << "1,5"
                                       << "поле «OUTKolvo» в строке 2 не число";
    QTest::newRow("count: a sign alone") << 3 << "-"
                                         << "поле «OUTKolvo» в строке 2 не число";
    QTest::newRow("count: infinity") << 2 << "inf"
                                     << "поле «INKolvo» в строке 2 не число";
    QTest::newRow("DateTime: letters")
        << 0 << "39952,5x"
        << "поле «DateTime» в строке 2 не момент интервала: «39952,5x»";
    QTest::newRow("DateTime: a damaged separator")
        << 0 << "39952%5"
        << "поле «DateTime» в строке 2 не момент интервала";
    QTest::newRow("DateTime: blank") << 0 << ""
                                     << "поле «DateTime» в строке 2 не момент";
    QTest::newRow("DateTime: past the year 9999") << 0 << "1e300"
                                                  << "поле «DateTime» в строке 2 не момент";
    QTest::newRow("DTSTR: a damaged date")
        << 1 << "12%12.2026 08:00:00"
        << "поле «DTSTR» в строке 2 не дата и время: «12%12.2026 08:00:00»";
    QTest::newRow("DTSTR: a damaged time") << 1 << "19.05.2009 1x:00:00"
                                           << "поле «DTSTR» в строке 2 не дата и время";
    QTest::newRow("DTSTR: blank") << 1 << ""
                                  << "поле «DTSTR» в строке 2 не дата и время";
    QTest::newRow("a count with blanks around") << 3 << " -2 "
                                                << "";
    QTest::newRow("a blank count") << 4 << ""
                                   << "";
    QTest::newRow("DateTime with a point") << 0 << "39952.5"
                                           << "";
    QTest::newRow("DTSTR at midnight: the date alone") << 1 << "19.05.2009"
                                                       << "";
}

void TestResults::garbledFieldIsRefusedWithItsPlace() {
    QFETCH(int, field);
    QFETCH(QString, value);
    QFETCH(QString, error);
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.path());
    // The fixture again, with the one field replaced.
    auto table = kp::localsql::DbfTable::read(path);
    QList<kp::localsql::DbfRow> rows;
    for (qint64 r = 0; r < table.recordCount(); ++r) {
        kp::localsql::DbfRow row;
        for (int f = 0; f < table.fieldCount(); ++f)
            row << (r == 1 && f == field ? QVariant(value) : table.value(r, f));
        rows << row;
    }
    kp::localsql::writeDbfTable(path, table.fields(), rows);
    ResultDisplay display(QLocale(QLocale::Russian, QLocale::Russia));
    const QStringList devices{"12", "345"};
    if (error.isEmpty()) {
        QCOMPARE(display.show(path, devices, DisplayMode::InOut), 4);
        return;
    }
    try {
        display.show(path, devices, DisplayMode::InOut);
        QFAIL("a damaged table was shown");
    } catch (const kp::EDatabaseError &e) {
        QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        QVERIFY2(e.message().contains(path), qPrintable(e.message())); // the table
    }
}

void TestResults::gridColumns_data() {
    QTest::addColumn<DisplayMode>("mode");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("titles");
    QTest::newRow("in/out, one") << DisplayMode::InOut << QStringList{"1234"}
                                 << QStringList{"DTSTR", "INKolvo", "OUTKolvo", "IN1234", "OUT1234"}
                                 << QStringList{"Время", "Кол-во вход.", "Кол-во выход.",
                                                "1234(вход.)", "1234(выход.)"};
    QTest::newRow("in/out, none") << DisplayMode::InOut << QStringList{}
                                  << QStringList{"DTSTR", "INKolvo", "OUTKolvo"}
                                  << QStringList{"Время", "Кол-во вход.", "Кол-во выход."};
    QTest::newRow("carried, two") << DisplayMode::Sum << QStringList{"12", "345"}
                                  << QStringList{"DTSTR", "INKolvo", "IN12", "IN345"}
                                  << QStringList{"Время", "Кол-во перевез.", "12(перевез.)",
                                                 "345(перевез.)"};
}

void TestResults::gridColumns() {
    QFETCH(DisplayMode, mode);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, titles);
    QStringList f, t;
    for (const GridColumn &c : kp::results::gridColumns(devices, mode)) {
        f << c.field;
        t << c.title;
    }
    QCOMPARE(f, fields);
    QCOMPARE(t, titles);
}

void TestResults::totals_data() {
    QTest::addColumn<DisplayMode>("mode");
    QTest::addColumn<QVariant>("in");
    QTest::addColumn<QVariant>("out");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("inText");
    QTest::addColumn<QString>("outText");
    QTest::addColumn<bool>("outVisible");
    QTest::newRow("in/out: leaving made positive")
        << DisplayMode::InOut << QVariant(qlonglong(120)) << QVariant(qlonglong(-97)) << "Входящих:"
        << "120"
        << "97" << true;
    QTest::newRow("in/out: null sums show 0")
        << DisplayMode::InOut << QVariant() << QVariant() << "Входящих:"
        << "0"
        << "0" << true;
    QTest::newRow("carried: one total") << DisplayMode::Sum << QVariant(qlonglong(120))
                                        << QVariant(qlonglong(-97)) << "Перевезенных:"
                                        << "120"
                                        << "" << false;
}

void TestResults::totals() {
    QFETCH(DisplayMode, mode);
    QFETCH(QVariant, in);
    QFETCH(QVariant, out);
    QFETCH(QString, caption);
    QFETCH(QString, inText);
    QFETCH(QString, outText);
    QFETCH(bool, outVisible);
    const TotalsView v = totalsView(mode, in, out);
    QCOMPARE(v.caption, caption);
    QCOMPARE(v.in, inText);
    QCOMPARE(v.out, outText);
    QCOMPARE(v.outVisible, outVisible);
}

void TestResults::loadOverAResultTable() {
    // Three vehicles over four hours as a run writes them: 1 counts in and out, 2 only carried
    // passengers, 3 in and out with intervals of its own.
    QTemporaryDir dir;
    const QString r = dir.filePath("result.dbf");
    QList<kp::localsql::DbfField> fields;
    for (const char *name : {"DateTime", "DTSTR"})
        fields << kp::localsql::dbfCharacter(name, 20);
    for (const char *name : {"INKolvo", "OUTKolvo", "IN1", "OUT1", "IN2", "OUT2", "IN3", "OUT3"})
        fields << kp::localsql::dbfCharacter(name, 10);
    const QStringList at = {"39952,3333333333", "39952,375", "39952,4166666667",
                            "39952,4583333333"};
    const QStringList dtstr = {"19.05.2009 8:00:00", "19.05.2009 9:00:00", "19.05.2009 10:00:00",
                               "19.05.2009 11:00:00"};
    QList<kp::localsql::DbfRow> rows;
    auto row = [&](int hour, int vehicle, int in, int out) {
        kp::localsql::DbfRow v{at[hour], dtstr[hour], QString::number(in), QString::number(out)};
        for (int n = 1; n <= 3; ++n) {
            v << (n == vehicle ? QVariant(QString::number(in)) : QVariant());
            v << (n == vehicle ? QVariant(QString::number(out)) : QVariant());
        }
        rows << v;
    };
    row(0, 1, 10, 0);
    row(0, 1, 0, -3);
    row(0, 2, 3, -3);
    row(1, 1, 0, -4);
    row(1, 3, 6, 0);
    row(2, 1, 2, 0);
    row(2, 2, 1, -1);
    row(3, 1, 0, -5);
    row(3, 3, 0, -2);
    kp::localsql::writeDbfTable(r, fields, rows);

    const QStringList devices = {"1", "2", "3"};
    const QStringList loads = {"", noLoadText({4, 0, 0, 0}), ""};
    for (const QString &sql : {chartSql(r, devices, DisplayMode::Load, loads),
                               gridSql(r, devices, DisplayMode::Load, loads)}) {
        kp::localsql::Query q(sql);
        q.open();
        QStringList got;
        QList<LoadRow> peakRows;
        for (; !q.eof(); q.next()) {
            got << QStringList{q.fieldByName("DTSTR").toString(),
                               q.fieldByName("INKolvo").toString(),
                               q.fieldByName("OUTKolvo").toString(),
                               q.fieldByName("IN1").toString(),
                               q.fieldByName("IN2").toString(),
                               q.fieldByName("IN3").toString()}
                       .join('|');
            peakRows << LoadRow{q.fieldByName("DateTime"), q.fieldByName("INKolvo")};
        }
        // By hand: 1 has 10-3, then -4, +2, -5; 3 has +6 at 09:00 and -2 at 11:00.
        QCOMPARE(got, (QStringList{"19.05.2009 8:00:00|7|0|7|только перевезённые|0",
                                   "19.05.2009 9:00:00|9|0|3|только перевезённые|6",
                                   "19.05.2009 10:00:00|11|0|5|только перевезённые|6",
                                   "19.05.2009 11:00:00|4|0|0|только перевезённые|4"}));
        const TotalsView t = loadTotalsView(peakRows, QLocale(QLocale::Russian, QLocale::Russia));
        QCOMPARE(t.caption, QStringLiteral("Наибольшая:"));
        QCOMPARE(t.in, QStringLiteral("11"));
        QCOMPARE(t.secondCaption, QStringLiteral("19.05 10:00"));
        QVERIFY(!t.outVisible);
    }
    // The same through the result display, which learns from the run's roles who has a load.
    ResultDisplay display(QLocale(QLocale::Russian, QLocale::Russia));
    display.setInputRoles({{1, {2, 3, 0, 0}}, {2, {4, 0, 0, 0}}, {3, {0, 2, 3, 0}}});
    QCOMPARE(display.show(r, devices, DisplayMode::Load), 9);
    QCOMPARE(display.totals().in, QStringLiteral("11"));
    QCOMPARE(display.totals().secondCaption, QStringLiteral("19.05 10:00"));
    QCOMPARE(display.chartBinding().firstTitle, QStringLiteral("Наполняемость"));
    QVERIFY(!display.chartBinding().secondActive);
    QCOMPARE(display.gridQuery().fieldByName("IN2").toString(),
             QStringLiteral("только перевезённые"));
    QCOMPARE(display.gridQuery().fieldByName("IN3").toInt(), 0);
    QCOMPARE(display.gridColumns().size(), 5);

    // No vehicle with a load: nothing to cumulate, and the totals say so.
    kp::localsql::Query none(chartSql(r, {"2"}, DisplayMode::Load, {noLoadText({4, 0, 0, 0})}));
    none.open();
    QCOMPARE(none.recordCount(), 4);
    QVERIFY(none.fieldByName("INKolvo").isNull());
    QCOMPARE(loadTotalsView({{none.fieldByName("DateTime"), none.fieldByName("INKolvo")}},
                            QLocale(QLocale::Russian, QLocale::Russia))
                 .in,
             QStringLiteral("нет"));
    // The grid's columns in mode Load.
    QStringList titles;
    for (const GridColumn &c : kp::results::gridColumns(devices, DisplayMode::Load))
        titles << c.field + " " + c.title;
    QCOMPARE(titles, (QStringList{"DTSTR Время", "INKolvo В салоне", "IN1 1(в салоне)",
                                  "IN2 2(в салоне)", "IN3 3(в салоне)"}));
}

void TestResults::whoHasALoad_data() {
    QTest::addColumn<QList<int>>("roles");
    QTest::addColumn<bool>("load");
    QTest::addColumn<QString>("instead");
    QTest::newRow("in and out") << QList<int>{2, 3, 0, 0} << true << "";
    QTest::newRow("in, out and carried") << QList<int>{4, 0, 2, 3} << true << "";
    QTest::newRow("carried only") << QList<int>{4, 0, 0, 4} << false << "только перевезённые";
    QTest::newRow("in only") << QList<int>{2, 2, 0, 0} << false << "нет пары вход/выход";
    QTest::newRow("not counted") << QList<int>{} << false << "нет пары вход/выход";
}

void TestResults::whoHasALoad() {
    QFETCH(QList<int>, roles);
    QFETCH(bool, load);
    QFETCH(QString, instead);
    QCOMPARE(hasLoad(roles), load);
    if (!load) QCOMPARE(noLoadText(roles), instead);
}

QTEST_GUILESS_MAIN(TestResults)
#include "TestResults.moc"
