// The period presets, the intervals per day, and the result display in both modes: its
// statements run over a small result table, its grid columns and totals.
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"
#include "results/PeriodBox.h"
#include "results/ResultDisplay.h"
#include "results/ResultFields.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kp::results;

// Checks the results module from its plain helpers up to its display. The period presets and the
// intervals per day are checked as functions of an item index. ResultDisplay is then driven over
// result tables written to a temporary folder with the local DBF writer, and its chart and grid
// queries, totals, columns and chart binding are compared with rows worked by hand. Damaged tables
// are rebuilt from a fixture with some fields swapped, and they must be refused with an
// EDatabaseError that names the field, the record and the path. The load-on-board helpers are
// checked on hourly PassengerRow lists: service spans and their states, cell texts, overload notes
// and which input roles give a load.
Q_DECLARE_METATYPE(kp::results::DisplayMode)
Q_DECLARE_METATYPE(kp::results::TotalsView)

Q_DECLARE_METATYPE(kp::results::PassengerRow)

class TestResults : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs each private slot as a test, and a slot named X_data supplies the rows that X
    // runs over once each through QFETCH. The column names and types must match.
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
    void damageAmongBlankFieldsIsNamed_data();
    void damageAmongBlankFieldsIsNamed();
    void displayTimeOfEachLocaleReads_data();
    void displayTimeOfEachLocaleReads();
    void gridColumns_data();
    void gridColumns();
    void totals_data();
    void totals();
    void loadOverAResultTable();
    void loadRestartsAtEachServiceSpan_data();
    void loadRestartsAtEachServiceSpan();
    void overloadIsNotedOncePerSpan();
    void whoHasALoad_data();
    void whoHasALoad();
};

// Each row fixes today, the preset item and the expected range, whose end is the day after the
// last day included: "today" on a Wednesday gives that Wednesday up to the Thursday.
void TestResults::presets_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("item");
    QTest::addColumn<QDate>("begin");
    QTest::addColumn<QDate>("end");
    // One week seen from its Monday, its Wednesday and its Sunday, so the week presets are tried
    // from its start, middle and end.
    const QDate wed(2009, 5, 20), mon(2009, 5, 18), sun(2009, 5, 24);
    QTest::newRow("today") << wed << 1 << wed << QDate(2009, 5, 21);
    QTest::newRow("this week on a Wednesday") << wed << 2 << mon << QDate(2009, 5, 21);
    QTest::newRow("this week on a Monday") << mon << 2 << mon << QDate(2009, 5, 19);
    // A Sunday still belongs to the week begun the Monday before, so a week runs Monday to the
    // next Monday.
    QTest::newRow("this week on a Sunday") << sun << 2 << mon << QDate(2009, 5, 25);
    QTest::newRow("this month") << wed << 3 << QDate(2009, 5, 1) << QDate(2009, 5, 21);
    QTest::newRow("this month on the first")
        << QDate(2009, 5, 1) << 3 << QDate(2009, 5, 1) << QDate(2009, 5, 2);
    // Yesterday ends at today itself, the exclusive bound.
    QTest::newRow("yesterday") << wed << 4 << QDate(2009, 5, 19) << wed;
    // The day before crosses the year boundary.
    QTest::newRow("yesterday on the first of January")
        << QDate(2025, 1, 1) << 4 << QDate(2024, 12, 31) << QDate(2025, 1, 1);
    // The previous week is the same from any day of the current week: the Monday a week before
    // this week's Monday, up to that Monday.
    QTest::newRow("previous week on a Wednesday") << wed << 5 << QDate(2009, 5, 11) << mon;
    QTest::newRow("previous week on a Monday") << mon << 5 << QDate(2009, 5, 11) << mon;
    QTest::newRow("previous week on a Sunday") << sun << 5 << QDate(2009, 5, 11) << mon;
    // A leap year and a common year: the previous month runs from its first day to the first of
    // today's month, whatever February's length.
    QTest::newRow("previous month on 1 March 2024")
        << QDate(2024, 3, 1) << 6 << QDate(2024, 2, 1) << QDate(2024, 3, 1);
    QTest::newRow("previous month on 1 March 2023")
        << QDate(2023, 3, 1) << 6 << QDate(2023, 2, 1) << QDate(2023, 3, 1);
    // The day of the month plays no part: from the 31st the range is still the whole previous
    // month.
    QTest::newRow("previous month on 31 March")
        << QDate(2023, 3, 31) << 6 << QDate(2023, 2, 1) << QDate(2023, 3, 1);
    // The previous month of January is December of the year before.
    QTest::newRow("previous month in January")
        << QDate(2024, 1, 15) << 6 << QDate(2023, 12, 1) << QDate(2024, 1, 1);
}

// presetDates returns an optional, and for items 1 to 6 it must hold exactly the row's range.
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

// An empty optional is how the presets leave the dates in use alone; both the custom item and an
// index below zero give one.
void TestResults::customPresetLeavesTheDates() {
    QVERIFY(!presetDates(PresetCustom, QDate(2009, 5, 20)).has_value());
    QVERIFY(!presetDates(-1, QDate(2009, 5, 20)).has_value());
}

// Maps an item of the interval list to how many intervals fit in a day: 30 minutes gives 24*60/30
// = 48, and a week gives 1/7.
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
    // An index past the list falls back to hourly, 24.
    QTest::newRow("any other index") << 9 << 24.0;
    // Only -1, nothing chosen, returns the value passed in, here 288.
    QTest::newRow("nothing chosen keeps the value") << -1 << 288.0;
}

void TestResults::intervalsPerDay() {
    QFETCH(int, item);
    QFETCH(double, perDay);
    // The second argument is the current value, and only the -1 row shows it coming back; QCOMPARE
    // on doubles compares fuzzily, so 1.0/7.0 need not match to the last bit.
    QCOMPARE(intervalsPerDayForItem(item, 288.0), perDay);
}

namespace {

using Rows = QList<QStringList>;

// A result table as a run over vehicles 12 and 345 writes it: one row per counted input and
// interval, the other vehicle's columns blank. Vehicle 12 has passengers in and out in the first
// interval, 345 in the first and, carried, in the second.
QString writeFixture(const QString &dir) {
    using namespace kp::localsql;
    // The table goes into the given folder, so a caller can choose a folder whose name tests
    // quoting.
    const QString path = dir + QStringLiteral("/result.dbf");
    // The four fixed columns come first, then an IN/OUT pair per vehicle in the order 12 and 345.
    // Every field is a character field, so counts are stored as text.
    QList<DbfField> fields{dbfCharacter("DateTime", 20), dbfCharacter("DTSTR", 20),
                           dbfCharacter("INKolvo", 10), dbfCharacter("OUTKolvo", 10)};
    for (const char *n : {"12", "345"})
        fields << dbfCharacter(QStringLiteral("IN") + n, 10)
               << dbfCharacter(QStringLiteral("OUT") + n, 10);
    // DateTime holds a day serial as text with a comma decimal; t2 is t1 plus 1/24 (0.541666... -
    // 0.5), one hour later, as DTSTR shows.
    const QString t1 = "39952,5", s1 = "19.05.2009 12:00:00";
    const QString t2 = "39952,541666666667", s2 = "19.05.2009 13:00:00";
    // A null QVariant is written as the blank field of the vehicle a record does not belong to.
    const QVariant blank;
    // The records are not in time order: the later interval comes first, and the expected results
    // still list the earlier one first. Interval one sums to 12 in and -2 out (5+0+7 and 0-2+0);
    // interval two sums to 3 and -3.
    writeDbfTable(path, fields,
                  {DbfRow{t2, s2, "3", "-3", blank, blank, "3", "-3"},
                   DbfRow{t1, s1, "5", "0", "5", "0", blank, blank},
                   DbfRow{t1, s1, "0", "-2", "0", "-2", blank, blank},
                   DbfRow{t1, s1, "7", "0", blank, blank, "7", "0"}});
    return path;
}

// Shows the table in mode "Вход./Выход.": its `rows` when `error` is empty, else the display must
// refuse it with a message holding `error` and the table's path.
void showOrRefuse(const QString &path, const QStringList &devices, qlonglong rows,
                  const QString &error) {
    // The Russian locale matches the dd.MM.yyyy H:mm:ss texts the fixtures write for DTSTR, which
    // the display reads back in its own locale.
    ResultDisplay display(QLocale(QLocale::Russian, QLocale::Russia));
    if (error.isEmpty()) {
        // An empty error means the table must show and report all of its records.
        QCOMPARE(display.show(path, devices, DisplayMode::InOut), rows);
        return;
    }
    // show must throw, and reaching QFAIL means the damage went unseen.
    try {
        display.show(path, devices, DisplayMode::InOut);
        QFAIL("a damaged table was shown");
    } catch (const kp::EDatabaseError &e) {
        // Only containment is checked, so a row may give just the start of a message; the path
        // must appear as well.
        QVERIFY2(e.message().contains(error), qPrintable(e.message()));
        QVERIFY2(e.message().contains(path), qPrintable(e.message())); // the table
    }
}

// Every row of a query as texts, "-" for null.
Rows rowsOf(const kp::localsql::Query &q) {
    // Reads resultSet()->rows directly instead of stepping the query with first and next.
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
    // The same two moments as writeFixture; each result row starts with both the serial and its
    // text.
    const QString a = "39952,5", sa = "19.05.2009 12:00:00";
    // Worked from writeFixture: at a, vehicle 12 has 5 in and -2 out and 345 has 7 and 0, giving
    // totals of 12 and -2. At b only 345 counts, with 3 and -3. In Sum the grid's vehicle IN
    // column is in plus leaving (5+2 = 7, 3+3 = 6), while INKolvo keeps 12 and 3. The totals over
    // both intervals are 15 in and 5 out.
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
    // With an empty list only the fixed columns remain, yet the totals are still 15 and 5, so they
    // do not depend on which vehicle columns are listed.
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
    // The quote sits in the folder name, so it reaches every statement that names the table's
    // path.
    const QString dir = tmp.filePath(QStringLiteral("it's"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = writeFixture(dir);

    ResultDisplay display(QLocale(QLocale::Russian, QLocale::Russia));
    // show returns the number of records read, 4, not the number of intervals, 2.
    QCOMPARE(display.show(path, devices, mode), qlonglong(4));
    QCOMPARE(rowsOf(display.chartQuery()), chart);
    QCOMPARE(rowsOf(display.gridQuery()), grid);
    QCOMPARE(display.totals(), totals);
    // The display's columns must equal what the free gridColumns gives for the same list and mode.
    QCOMPARE(display.gridColumns(), kp::results::gridColumns(devices, mode));
    QCOMPARE(display.devices(), devices);
    // Every column the grid shows is in the grid query.
    for (const GridColumn &c : display.gridColumns())
        QVERIFY2(display.gridQuery().fieldIndex(c.field) >= 0, qPrintable(c.field));
    // Only InOut plots a second series, and the first series' title follows the mode.
    const ChartBinding binding = display.chartBinding();
    QCOMPARE(binding.secondActive, mode == DisplayMode::InOut);
    QCOMPARE(binding.firstTitle, mode == DisplayMode::InOut ? QStringLiteral("Входящие")
                                                            : QStringLiteral("Перевезенные"));
    // intervalDay turns the chart's DateTime of the second, later interval back into a day serial:
    // the .541666... is 13/24, the 13:00 of DTSTR.
    double day = 0;
    QVERIFY(display.intervalDay(display.chartQuery().resultSet()->rows.at(1).at(0), &day));
    QCOMPARE(day, 39952.541666666667);
}

// A show over a table with no records returns 0 and keeps the earlier rows, mode and totals, even
// though it asked for Sum.
void TestResults::emptyTableKeepsThePreviousResult() {
    QTemporaryDir tmp;
    const QString path = writeFixture(tmp.path());
    ResultDisplay display;
    QCOMPARE(display.show(path, {"12"}, DisplayMode::InOut), qlonglong(4));
    const Rows before = rowsOf(display.gridQuery());

    // The empty table has neither DTSTR nor vehicle columns, yet show still returns 0 without
    // throwing.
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

// A path with no file behind it must throw EDatabaseError instead of returning 0.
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
    // Record numbers in the messages count from 1, so row 2 is the second record. Where the
    // expected text quotes the value, that part is checked too; elsewhere only the prefix is
    // checked.
    QTest::newRow("count: letters") << 2 << "abc"
                                    << "поле «INKolvo» в строке 2 не число: «abc»";
    // A value that starts with a digit is still refused when the rest is not numeric.
    QTest::newRow("count: a damaged digit") << 4 << "5%"
                                            << "поле «IN12» в строке 2 не число: «5%»";
    // Counts must be whole numbers: a comma fraction is refused, though DateTime accepts one.
    QTest::newRow("count: a fraction") << 3 << "1,5"
                                       << "поле «OUTKolvo» в строке 2 не число";
    QTest::newRow("count: a sign alone") << 3 << "-"
                                         << "поле «OUTKolvo» в строке 2 не число";
    // inf is refused as a count.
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
    // 1e300 parses as a number but lies past the range of moments.
    QTest::newRow("DateTime: past the year 9999") << 0 << "1e300"
                                                  << "поле «DateTime» в строке 2 не момент";
    QTest::newRow("DTSTR: a damaged date")
        << 1 << "12%12.2026 08:00:00"
        << "поле «DTSTR» в строке 2 не дата и время: «12%12.2026 08:00:00»";
    QTest::newRow("DTSTR: a damaged time") << 1 << "19.05.2009 1x:00:00"
                                           << "поле «DTSTR» в строке 2 не дата и время";
    QTest::newRow("DTSTR: blank") << 1 << ""
                                  << "поле «DTSTR» в строке 2 не дата и время";
    // A count may have blanks around it, a leading plus or a tab before it, and a count may be
    // blank like the other vehicle's columns; all these rows must show.
    QTest::newRow("a count with blanks around") << 3 << " -2 "
                                                << "";
    QTest::newRow("a blank count") << 4 << ""
                                   << "";
    QTest::newRow("a count with a plus") << 4 << "+5"
                                         << "";
    QTest::newRow("a count after a tab") << 4 << "\t5"
                                         << "";
    // Blanks inside a count still make it invalid.
    QTest::newRow("count: digits apart") << 4 << "5 5"
                                         << "поле «IN12» в строке 2 не число: «5 5»";
    // DateTime accepts a point as well as a comma for its decimal.
    QTest::newRow("DateTime with a point") << 0 << "39952.5"
                                           << "";
    // DTSTR may give the date alone, read as midnight.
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
    // Listing both vehicles makes field 4, IN12, one that the display reads, and 4 is the record
    // count expected when nothing is refused.
    showOrRefuse(path, {"12", "345"}, 4, error);
}

void TestResults::damageAmongBlankFieldsIsNamed_data() {
    // A wide table (40 vehicles, each record filling its own vehicle's two columns) with the
    // fields of one record replaced; an empty error: the table shows.
    QTest::addColumn<int>("row"); // from 1
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("error");
    // Vehicle v has IN(100+v) and OUT(100+v), so OUT139 is the last of 4 + 80 = 84 fields.
    QTest::newRow("the last column of the last row")
        << 40 << QStringList{"OUT139"} << QStringList{"x"}
        << "поле «OUT139» в строке 40 не число: «x»";
    QTest::newRow("a column far from the record's own")
        << 3 << QStringList{"IN120"} << QStringList{"7a"}
        << "поле «IN120» в строке 3 не число: «7a»";
    // Both fields of record 5 are damaged. OUT102 lies at index 9, to the left of IN130 at index
    // 64, so the leftmost damaged field is named, whatever their order in this list.
    QTest::newRow("two in a row: the first column is named")
        << 5 << QStringList{"IN130", "OUT102"} << QStringList{"b", "c"}
        << "поле «OUT102» в строке 5 не число: «c»";
    // DTSTR comes before IN105 in the layout and is the field named; month 13 makes it invalid.
    QTest::newRow("a count and the moment: the moment comes first")
        << 6 << QStringList{"IN105", "DTSTR"} << QStringList{"d", "19.13.2009 12:00:00"}
        << "поле «DTSTR» в строке 6 не дата и время";
    // Records 1, 3, 5 and 7 carry this DateTime undamaged, yet record 9's copy must still be
    // checked.
    QTest::newRow("a moment read in the rows before, damaged here")
        << 9 << QStringList{"DateTime"} << QStringList{"39952,5;"}
        << "поле «DateTime» в строке 9 не момент интервала";
    // A leading blank and -0 are valid counts, even in columns outside the record's own vehicle
    // pair.
    QTest::newRow("counts in other columns, well formed")
        << 7 << QStringList{"IN111", "OUT139"} << QStringList{" 12", "-0"} << "";
}

void TestResults::damageAmongBlankFieldsIsNamed() {
    QFETCH(int, row);
    QFETCH(QStringList, fields);
    QFETCH(QStringList, values);
    QFETCH(QString, error);
    using namespace kp::localsql;
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("result.dbf"));
    QList<DbfField> columns{dbfCharacter("DateTime", 20), dbfCharacter("DTSTR", 20),
                            dbfCharacter("INKolvo", 10), dbfCharacter("OUTKolvo", 10)};
    QStringList devices;
    // 40 vehicles, numbered 100 to 139, each adding an IN/OUT pair after the four fixed fields.
    for (int v = 0; v < 40; ++v) {
        devices << QString::number(100 + v);
        columns << dbfCharacter("IN" + devices.last(), 10)
                << dbfCharacter("OUT" + devices.last(), 10);
    }
    QList<DbfRow> rows;
    // Record r fills the totals and only vehicle 99+r's pair, with r in and 0 out; odd records
    // fall in the first hour and even ones in the second.
    for (int r = 1; r <= 40; ++r) {
        DbfRow cells(columns.size());
        cells[0] = r % 2 ? "39952,5" : "39952,541666666667";
        cells[1] = r % 2 ? "19.05.2009 12:00:00" : "19.05.2009 13:00:00";
        cells[2] = cells[4 + 2 * (r - 1)] = QString::number(r);
        cells[3] = cells[5 + 2 * (r - 1)] = "0";
        // Only record `row` gets the replacements, each field name being looked up among the
        // columns for its index.
        for (qsizetype i = 0; r == row && i < fields.size(); ++i) {
            const int at =
                int(std::find_if(columns.begin(), columns.end(),
                                 [&](const DbfField &c) { return c.name == fields[i]; }) -
                    columns.begin());
            cells[at] = values[i];
        }
        rows << cells;
    }
    writeDbfTable(path, columns, rows);
    // 40 is the record count expected when the error is empty.
    showOrRefuse(path, devices, 40, error);
}

void TestResults::displayTimeOfEachLocaleReads_data() {
    // A run writes DTSTR in the system's locale; the display reads it back in the same one,
    // whose short date may hold blanks (C: "9 Dec 2026") or whose time a marker (en_US: "AM").
    QTest::addColumn<QString>("locale");
    QTest::addColumn<double>("value");
    // toSerial turns a date and time into the day serial that the results use; the three moments
    // are one before noon, one after noon with seconds, and midnight.
    const double morning = kp::toSerial(QDate(2026, 12, 9), QTime(6, 0));
    const double afternoon = kp::toSerial(QDate(2026, 12, 9), QTime(13, 5, 7));
    const double midnight = kp::toSerial(QDate(2026, 12, 10), QTime(0, 0));
    // Every locale gets all three moments, making 15 rows.
    for (const char *l : {"C", "ru_RU", "en_US", "de_DE", "fr_FR"}) {
        QTest::addRow("%s morning", l) << QString::fromLatin1(l) << morning;
        QTest::addRow("%s afternoon", l) << QString::fromLatin1(l) << afternoon;
        QTest::addRow("%s midnight", l) << QString::fromLatin1(l) << midnight;
    }
}

void TestResults::displayTimeOfEachLocaleReads() {
    QFETCH(QString, locale);
    QFETCH(double, value);
    const QLocale l(locale);
    // The text is produced by dateTimeToStr rather than written by hand, so each locale's own date
    // and time forms are what parseDisplayTime must read.
    const QString text = kp::dateTimeToStr(value, l);
    QVERIFY2(kp::results::parseDisplayTime(text, l), qPrintable(text));
    // The same text with its date damaged is still refused.
    QVERIFY2(!kp::results::parseDisplayTime(QStringLiteral("x") + text, l), qPrintable(text));
}

void TestResults::gridColumns_data() {
    QTest::addColumn<DisplayMode>("mode");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QStringList>("titles");
    // In InOut each vehicle adds two columns, in and out, with the totals first; in Sum each
    // vehicle adds only its IN column, titled as carried.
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
    // Only the fields and titles are compared, in order.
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
    // A leaving sum of -97 is shown as 97.
    QTest::newRow("in/out: leaving made positive")
        << DisplayMode::InOut << QVariant(qlonglong(120)) << QVariant(qlonglong(-97)) << "Входящих:"
        << "120"
        << "97" << true;
    // Null sums show 0.
    QTest::newRow("in/out: null sums show 0")
        << DisplayMode::InOut << QVariant() << QVariant() << "Входящих:"
        << "0"
        << "0" << true;
    // In Sum the out sum is not shown: its text is empty and it is hidden.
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
    // Ten character fields: DateTime, DTSTR, the two totals and an IN/OUT pair for each of
    // vehicles 1, 2 and 3.
    for (const char *name : {"DateTime", "DTSTR"})
        fields << kp::localsql::dbfCharacter(name, 20);
    for (const char *name : {"INKolvo", "OUTKolvo", "IN1", "OUT1", "IN2", "OUT2", "IN3", "OUT3"})
        fields << kp::localsql::dbfCharacter(name, 10);
    // Four moments one hour apart, each 1/24 after the last, with DTSTR texts to match.
    const QStringList at = {"39952,3333333333", "39952,375", "39952,4166666667",
                            "39952,4583333333"};
    const QStringList dtstr = {"19.05.2009 8:00:00", "19.05.2009 9:00:00", "19.05.2009 10:00:00",
                               "19.05.2009 11:00:00"};
    QList<kp::localsql::DbfRow> rows;
    // Each call writes one record: the totals and the named vehicle's pair carry in and out, and
    // the other pairs are blank.
    auto row = [&](int hour, int vehicle, int in, int out) {
        kp::localsql::DbfRow v{at[hour], dtstr[hour], QString::number(in), QString::number(out)};
        for (int n = 1; n <= 3; ++n) {
            v << (n == vehicle ? QVariant(QString::number(in)) : QVariant());
            v << (n == vehicle ? QVariant(QString::number(out)) : QVariant());
        }
        rows << v;
    };
    // Vehicle 1 takes 10 in, then 3 and 4 out, 2 in and 5 out: 12 against 12, balanced. Vehicle 3
    // takes 6 in and 2 out.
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
    // Through the result display, which learns from the run's roles who has a load. Over the
    // whole day each vehicle's rows are one finished service span: 1 is balanced as it is, 3
    // (6 in, 2 out) has its leaving scaled to 6.
    ResultDisplay display(QLocale(QLocale::Russian, QLocale::Russia));
    // Vehicle 2 gets the same text as the carried-only row of whoHasALoad; vehicles 1 and 3 have
    // both an in and an out role.
    display.setInputRoles({{1, kp::config::inputRolesFromStored({2, 3, 0, 0})},
                           {2, kp::config::inputRolesFromStored({4, 0, 0, 0})},
                           {3, kp::config::inputRolesFromStored({0, 2, 3, 0})}});
    // The run covers one whole day of serials with hourly intervals, so each vehicle's rows fall
    // within a single span.
    display.setRunPeriod(39952, 39953, 1.0 / 24);
    // show returns 9, the record count of result.dbf, though the load rows number only 4.
    QCOMPARE(display.show(r, devices, DisplayMode::Load), 9);
    // The chart and the grid must give the same load rows.
    for (const kp::localsql::Query *q : {&display.chartQuery(), &display.gridQuery()}) {
        QStringList got;
        // first and next move the query's cursor, so the const reference is cast; query.first()
        // afterwards leaves each query on its first row again.
        auto &query = const_cast<kp::localsql::Query &>(*q);
        for (query.first(); !query.eof(); query.next())
            got << QStringList{query.fieldByName("DTSTR").toString(),
                               query.fieldByName("INKolvo").toString(),
                               query.fieldByName("OUTKolvo").toString(),
                               query.fieldByName("IN1").toString(),
                               query.fieldByName("IN2").toString(),
                               query.fieldByName("IN3").toString()}
                       .join('|');
        query.first();
        // Vehicle 1: 10-3 = 7, 7-4 = 3, 3+2 = 5, 5-5 = 0. Vehicle 3's 2 out are scaled to 6,
        // giving 0, 6, 6, 0. INKolvo adds the loads: 7, 3+6 = 9, 5+6 = 11, 0. OUTKolvo is 0 in
        // Load.
        QCOMPARE(got, (QStringList{"19.05.2009 8:00:00|7|0|7|только перевезённые|0",
                                   "19.05.2009 9:00:00|9|0|3|только перевезённые|6",
                                   "19.05.2009 10:00:00|11|0|5|только перевезённые|6",
                                   "19.05.2009 11:00:00|0|0|0|только перевезённые|0"}));
    }
    // The highest balanced load of one vehicle, with the vehicle and the moment.
    QCOMPARE(display.totals().caption, QStringLiteral("Наибольшая:"));
    // 7 is vehicle 1's load in the first hour, the highest of all; the second caption gives its
    // vehicle and moment.
    QCOMPARE(display.totals().in, QStringLiteral("7"));
    QCOMPARE(display.totals().secondCaption, QStringLiteral("1 19.05 08:00"));
    QVERIFY(!display.totals().outVisible);
    QCOMPARE(display.chartBinding().firstTitle, QStringLiteral("Наполняемость"));
    QVERIFY(!display.chartBinding().secondActive);
    // Five columns: DTSTR, INKolvo and one per vehicle.
    QCOMPARE(display.gridColumns().size(), 5);
    // result.dbf keeps its layout: the load has a table of its own.
    QCOMPARE(kp::localsql::DbfTable::read(r).fieldCount(), 10);

    // No vehicle with a load: the totals say so.
    display.setInputRoles({{2, kp::config::inputRolesFromStored({4, 0, 0, 0})}});
    // With vehicle 2 alone no vehicle has a load: INKolvo is null and the totals show the no-load
    // text.
    QCOMPARE(display.show(r, {"2"}, DisplayMode::Load), 9);
    QVERIFY(display.chartQuery().fieldByName("INKolvo").isNull());
    QCOMPARE(display.totals().in, QStringLiteral("нет"));
    // The grid's columns in mode Load.
    QStringList titles;
    // Load mode lists one IN field per vehicle, titled as on board.
    for (const GridColumn &c : kp::results::gridColumns(devices, DisplayMode::Load))
        titles << c.field + " " + c.title;
    QCOMPARE(titles, (QStringList{"DTSTR Время", "INKolvo В салоне", "IN1 1(в салоне)",
                                  "IN2 2(в салоне)", "IN3 3(в салоне)"}));
}

namespace {
// Hourly rows of vehicle 1 on day `day` of May 2009 from `hour`: passengers in and out (out
// positive here, stored negative).
QList<kp::results::PassengerRow> hours(int day, int hour, const QList<int> &in,
                                       const QList<int> &out) {
    // Each nonzero entry becomes its own row at hour + i, with out negated to the stored sign; an
    // hour with both in and out gives two rows.
    QList<kp::results::PassengerRow> rows;
    const double d = kp::toSerial(QDate(2009, 5, day), QTime(0, 0));
    for (int i = 0; i < in.size(); ++i) {
        if (in[i]) rows.append({d + (hour + i) / 24.0, 1, in[i], 0});
        if (out[i]) rows.append({d + (hour + i) / 24.0, 1, 0, -out[i]});
    }
    return rows;
}
// The serial of the day's midnight plus hour/24.
double may(int day, int hour = 0) {
    return kp::toSerial(QDate(2009, 5, day), QTime(0, 0)) + hour / 24.0;
}
} // namespace

void TestResults::loadRestartsAtEachServiceSpan_data() {
    using kp::results::PassengerRow;
    QTest::addColumn<QList<PassengerRow>>("rows");
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    // Per span: its state (B balanced, U unfinished, D sensors disagree) and its last load.
    QTest::addColumn<QStringList>("spans");

    // 35 in against 36 out over four hours, which ends balanced at 0.
    QTest::newRow("a complete span ends at 0")
        << hours(19, 6, {10, 20, 5, 0}, {5, 15, 10, 6}) << may(19) << may(20) << QStringList{"B0"};
    // Stops all day, the leaving-door sensor dead on the third day of the week.
    QList<PassengerRow> week;
    // Each day has 15 hours with 10 in (the last hour has none) and 15 with 10 out (the first has
    // none): 150 and 150.
    QList<int> in(16, 10), out(16, 10);
    in[15] = 0;
    out[0] = 0;
    // On day 20, the week's third, every leaving count is 0, so that day is D0 and the other days
    // are B0.
    for (int day = 18; day < 25; ++day)
        week += hours(day, 6, in, day == 20 ? QList<int>(16, 0) : out);
    QTest::newRow("a week with a dead leaving sensor")
        << week << may(18) << may(25) << QStringList{"B0", "B0", "D0", "B0", "B0", "B0", "B0"};
    // A period of hours 8 to 10 only: 10-2 = 8, then 8+5-3 = 10, left unfinished at U10.
    QTest::newRow("cut by the period start and end")
        << hours(19, 8, {10, 5}, {2, 3}) << may(19, 8) << may(19, 10) << QStringList{"U10"};
    // 10 in at hour 6 and 9 out at hour 7, then quiet hours 8 and 9, then 4 in and 4 out: two
    // spans, each balanced to 0.
    QTest::newRow("two quiet hours begin a new span")
        << hours(19, 6, {10, 0, 0, 0, 4, 0}, {0, 9, 0, 0, 0, 4}) << may(19) << may(20)
        << QStringList{"B0", "B0"};
    // 100 in against 80 out gives D0, no load shown.
    QTest::newRow("sensors beyond the limit show no load")
        << hours(19, 6, {60, 40, 0}, {10, 30, 40}) << may(19) << may(20) << QStringList{"D0"};
}

void TestResults::loadRestartsAtEachServiceSpan() {
    using kp::results::LoadStep;
    using kp::results::SpanState;
    QFETCH(QList<kp::results::PassengerRow>, rows);
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(QStringList, spans);
    const auto loads = kp::results::loadOnBoard(
        rows, {{1, kp::config::inputRolesFromStored({2, 3, 0, 0})}}, from, to, 1.0 / 24);
    // Loads come per vehicle id, and the test reads vehicle 1's steps.
    const std::vector<LoadStep> steps = loads.value(1);
    QStringList got;
    // entered adds the entries at each step's moment since the span began, the most that can be on
    // board.
    std::int64_t entered = 0;
    int span = -1;
    for (const LoadStep &s : steps) {
        // A new span number starts a new entry in got; later steps overwrite it, so it ends with
        // the span's last state and load.
        if (s.span != span) {
            span = s.span;
            entered = 0;
            got << QString();
        }
        for (const auto &r : rows)
            if (std::abs(r.moment - s.moment) < 1e-9) entered += r.in;
        // Never more on board than entered during the span, never below zero when balanced.
        if (s.state != SpanState::SensorsDisagree) QVERIFY(s.load <= entered);
        if (s.state == SpanState::Balanced) QVERIFY(s.load >= 0);
        const QString state = s.state == SpanState::Balanced     ? "B"
                              : s.state == SpanState::Unfinished ? "U"
                                                                 : "D";
        got.last() = state + QString::number(s.load);
    }
    QCOMPARE(got, spans);
    // The grid's cells.
    QCOMPARE(kp::results::loadCellText({0, 30, SpanState::Balanced, 0, 0}, 60),
             QStringLiteral("30 (50%)"));
    // An unfinished span shows its load with a note and no share; the seat count here is 0.
    QCOMPARE(kp::results::loadCellText({0, 12, SpanState::Unfinished, 0, 0}, 0),
             QStringLiteral("12, рейс не завершен"));
    // When the sensors disagree the cell shows only the note, without a load.
    QCOMPARE(kp::results::loadCellText({0, 0, SpanState::SensorsDisagree, 0, 0}, 60),
             QStringLiteral("датчики не сходятся"));
}

void TestResults::overloadIsNotedOncePerSpan() {
    // Two days of a vehicle with 20 seats: 35 on board at the peak of the first (175 %), 25 on
    // the second (125 %, within the limit).
    QList<kp::results::PassengerRow> rows = hours(19, 6, {20, 15, 0}, {0, 0, 35});
    rows += hours(20, 6, {25, 0}, {0, 25});
    const auto loads = kp::results::loadOnBoard(
        rows, {{1, kp::config::inputRolesFromStored({2, 3, 0, 0})}}, may(19), may(21), 1.0 / 24);
    // Vehicle 1 has 20 seats; one note comes from the first day, at its peak hour 7, and none for
    // 25 on 20 seats.
    const QList<kp::calc::CheckNote> notes = kp::results::overloadNotes(loads, {{1, 20}});
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes[0].kind, kp::calc::NoteKind::Overload);
    QCOMPARE(notes[0].moment, may(19, 7));
    // The detail holds the count, the seats and 35/20 = 175%.
    QVERIFY2(notes[0].detail.contains("35 пасс. при 20 местах (175%)"),
             qPrintable(notes[0].detail));
    // Without seats nothing is noted.
    QVERIFY(kp::results::overloadNotes(loads, {}).isEmpty());
}

void TestResults::whoHasALoad_data() {
    QTest::addColumn<QList<int>>("roles");
    QTest::addColumn<bool>("load");
    QTest::addColumn<QString>("instead");
    // Each row gives the four stored role codes; noLoadText is checked only when there is no load.
    QTest::newRow("in and out") << QList<int>{2, 3, 0, 0} << true << "";
    QTest::newRow("in, out and carried") << QList<int>{4, 0, 2, 3} << true << "";
    QTest::newRow("carried only") << QList<int>{4, 0, 0, 4} << false << "только перевезённые";
    QTest::newRow("in only") << QList<int>{2, 2, 0, 0} << false << "нет пары вход/выход";
    QTest::newRow("not counted") << QList<int>{0, 0, 0, 0} << false << "нет пары вход/выход";
}

void TestResults::whoHasALoad() {
    QFETCH(QList<int>, roles);
    QFETCH(bool, load);
    QFETCH(QString, instead);
    // The four codes are passed one by one, so every row must hold four.
    const kp::config::InputRoles read =
        kp::config::inputRolesFromStored({roles[0], roles[1], roles[2], roles[3]});
    QCOMPARE(hasLoad(read), load);
    if (!load) QCOMPARE(noLoadText(read), instead);
}

// Builds a main with a QCoreApplication, not a GUI one, and runs every slot.
QTEST_GUILESS_MAIN(TestResults)
#include "TestResults.moc"
