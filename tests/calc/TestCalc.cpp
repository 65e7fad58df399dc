// The run's interval arithmetic, the counting of one input and the statements it sends.
#include "calc/Counting.h"
#include "calc/Intervals.h"
#include "calc/Statements.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"

#include <QtTest>
#include <memory>

using namespace kp::calc;

// Tests the calculation parts of a run without any server: interval counts and grid alignment on
// serial day numbers, and the texts of bounds. It also tests how InputCounter counts maxima for
// each role with a shared split sign, and the SQL that creates the result table, inserts a row and
// takes an interval's maximum. The counting tests feed one maximum per interval to
// InputCounter::next and turn each answer into in/out text. The statement tests run the SQL
// through the local query layer on dBASE files in temporary folders, then read the files back.
Q_DECLARE_METATYPE(QList<QVariant>)

namespace {
// The serial day number of a date and time: whole days, plus the time as a fraction of a day, so
// 12:00 adds 0.5.
double at(int y, int mo, int d, int h = 0, int mi = 0) {
    return kp::toSerial(QDate(y, mo, d), QTime(h, mi));
}
// One interval per seven days, written as intervals per day.
const double kWeek = 1.0 / 7.0;

// Rows as "in/out" texts, "-" for an interval that writes nothing.
QStringList countRows(InputRole role, const QList<QVariant> &maxima, int &splitSign) {
    InputCounter c(role, splitSign);
    QStringList rows;
    for (const QVariant &v : maxima) {
        auto r = c.next(v);
        rows << (r ? QStringLiteral("%1/%2").arg(r->in).arg(r->out) : QStringLiteral("-"));
    }
    return rows;
}
} // namespace

class TestCalc : public QObject {
    Q_OBJECT
private slots:
    void intervalCount_data();
    void intervalCount();
    void firstIntervalAlignment_data();
    void firstIntervalAlignment();
    void everyWholeMinuteStartsItsOwnInterval();
    void boundTextsUseAPointAndDateTimeTheLocaleSeparator();
    void countedRows_data();
    void countedRows();
    void carriedReadingFollowsTheReadings_data();
    void carriedReadingFollowsTheReadings();
    void splitSignIsSharedByTheInputsOfARun();
    void aCounterValueThatIsNoNumberIsAnError();
    void resultTableAndItsRows_data();
    void resultTableAndItsRows();
    void intervalQueryTakesTheMaximumStrictlyInside();
};

// A partial interval counts as a whole one, so ten days weekly gives 2. The count goes negative
// when end precedes start, as in 20:00 back to 08:00 hourly giving -12.
void TestCalc::intervalCount_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("perDay");
    QTest::addColumn<qint64>("count");
    QTest::newRow("00:00-02:00 hourly is just above 2")
        << at(2009, 5, 19) << at(2009, 5, 19, 2) << 24.0 << qint64(3);
    QTest::newRow("whole-day preset hourly")
        << at(2009, 5, 19) << at(2009, 5, 20) << 24.0 << qint64(24);
    QTest::newRow("yesterday in 2025 hourly")
        << at(2025, 3, 9) << at(2025, 3, 10) << 24.0 << qint64(24);
    QTest::newRow("08:00-20:00 hourly")
        << at(2009, 5, 19, 8) << at(2009, 5, 19, 20) << 24.0 << qint64(12);
    QTest::newRow("10 days weekly") << at(2009, 5, 1) << at(2009, 5, 11) << kWeek << qint64(2);
    QTest::newRow("one week weekly") << at(2009, 5, 11) << at(2009, 5, 18) << kWeek << qint64(1);
    QTest::newRow("one week by the minute")
        << at(2024, 6, 3) << at(2024, 6, 10) << 1440.0 << qint64(10080);
    QTest::newRow("end equals start")
        << at(2009, 5, 19, 8) << at(2009, 5, 19, 8) << 24.0 << qint64(0);
    QTest::newRow("end before start")
        << at(2009, 5, 19, 20) << at(2009, 5, 19, 8) << 24.0 << qint64(-12);
}

void TestCalc::intervalCount() {
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, perDay);
    QFETCH(qint64, count);
    QCOMPARE(kp::calc::intervalCount(start, end, perDay), count);
}

// The first interval starts at the last boundary at or before start, boundaries falling at
// multiples of the interval length. For example, 08:47 with 144 intervals a day (10 minutes) goes
// back to 08:40. Weekly boundaries fall on Saturday midnights.
void TestCalc::firstIntervalAlignment_data() {
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("perDay");
    QTest::addColumn<QDateTime>("first");
    QTest::newRow("08:20 hourly starts at 08:00")
        << at(2009, 5, 19, 8, 20) << 24.0 << QDateTime(QDate(2009, 5, 19), QTime(8, 0));
    QTest::newRow("08:00 hourly") << at(2009, 5, 19, 8) << 24.0
                                  << QDateTime(QDate(2009, 5, 19), QTime(8, 0));
    QTest::newRow("08:47 in 30 minutes")
        << at(2009, 5, 19, 8, 47) << 48.0 << QDateTime(QDate(2009, 5, 19), QTime(8, 30));
    QTest::newRow("08:47 in 10 minutes")
        << at(2009, 5, 19, 8, 47) << 144.0 << QDateTime(QDate(2009, 5, 19), QTime(8, 40));
    QTest::newRow("08:47 in 5 minutes")
        << at(2009, 5, 19, 8, 47) << 288.0 << QDateTime(QDate(2009, 5, 19), QTime(8, 45));
    QTest::newRow("13:00 daily starts at midnight")
        << at(2009, 5, 19, 13) << 1.0 << QDateTime(QDate(2009, 5, 19), QTime(0, 0));
    // 16.05.2009 is a Saturday: its midnight is a day number divisible by 7.
    QTest::newRow("Saturday midnight weekly keeps its own week")
        << at(2009, 5, 16) << kWeek << QDateTime(QDate(2009, 5, 16), QTime(0, 0));
    QTest::newRow("Saturday midnight 2024 weekly")
        << at(2024, 6, 8) << kWeek << QDateTime(QDate(2024, 6, 8), QTime(0, 0));
    QTest::newRow("Wednesday weekly goes back to Saturday")
        << at(2009, 5, 20, 9) << kWeek << QDateTime(QDate(2009, 5, 16), QTime(0, 0));
    QTest::newRow("Friday 23:59 weekly goes back a week")
        << at(2009, 5, 15, 23, 59) << kWeek << QDateTime(QDate(2009, 5, 9), QTime(0, 0));
}

void TestCalc::firstIntervalAlignment() {
    QFETCH(double, start);
    QFETCH(double, perDay);
    QFETCH(QDateTime, first);
    IntervalGrid g(start, perDay);
    QCOMPARE(kp::serialToDateTime(g.start(0)), first);
    QVERIFY(g.start(0) <= start);
    QVERIFY(start < g.end(0));
    // The intervals follow each other without gaps.
    QCOMPARE(g.end(0), g.start(0) + 1.0 / perDay);
    // The second interval starts 86400 / perDay seconds later, rounded to whole seconds, so 3600
    // seconds for hourly and 1800 for 48 a day.
    QCOMPARE(kp::serialToDateTime(g.start(1)), first.addSecs(qint64(86400.0 / perDay + 0.5)));
}

// Checks every third day in the first 40 days of 2024 (14 days) at each of their 1440 minutes:
// 20160 grids in all.
void TestCalc::everyWholeMinuteStartsItsOwnInterval() {
    // Many minutes times 1440 come out a hair below the whole number; the first interval must
    // still start at the period start, or the last minute of the period is never counted.
    for (int day = 0; day < 40; day += 3) {
        const QDate date = QDate(2024, 1, 1).addDays(day);
        for (int minute = 0; minute < 1440; ++minute) {
            const QTime time = QTime(0, 0).addSecs(minute * 60);
            const double start = kp::toSerial(date, time);
            IntervalGrid g(start, 1440.0);
            if (kp::serialToDateTime(g.start(0)) != QDateTime(date, time))
                QFAIL(qPrintable(QStringLiteral("%1 %2").arg(date.toString(), time.toString())));
        }
    }
}

// boundText takes no locale and writes a point with up to ten decimals, which is the form the SQL
// bounds use. dateTimeText follows the locale, so Russian gives a comma. displayText leaves out
// the time when it is midnight.
void TestCalc::boundTextsUseAPointAndDateTimeTheLocaleSeparator() {
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QCOMPARE(boundText(39952.5), QStringLiteral("39952.5"));
    QCOMPARE(dateTimeText(39952.5, ru), QStringLiteral("39952,5"));
    QCOMPARE(boundText(39952.0 + 1.0 / 24.0), QStringLiteral("39952.0416666667"));
    QCOMPARE(displayText(39952.5, ru), QStringLiteral("19.05.2009 12:00:00"));
    QCOMPARE(displayText(39952.0, ru), QStringLiteral("19.05.2009"));
}

// Stored roles: 2 is entering, 3 leaving and 4 carried; the rows with 0 and 7 write nothing. Each
// reading is halved, rounding half to even for real values and toward zero for integers. The
// counter writes the rise over the carried half. A lower reading counts as a restart and counts
// its own half. A count of zero writes nothing.
void TestCalc::countedRows_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<QList<QVariant>>("maxima");
    QTest::addColumn<QStringList>("rows");
    const QVariant none;
    auto ints = [](std::initializer_list<qlonglong> v) {
        QList<QVariant> l;
        for (qlonglong x : v)
            l << QVariant(x);
        return l;
    };
    // The fall to 30 is a restart of the counter: its reading 15 was counted from zero.
    QTest::newRow("entering: none 40 46 46 30 36")
        << 2 << (QList<QVariant>{none} + ints({40, 46, 46, 30, 36}))
        << QStringList{"-", "20/0", "3/0", "-", "15/0", "3/0"};
    // 40 halves to 20 and counts 20 out. 0 is a restart with a half of 0, so it writes nothing. 6
    // then counts 3 from that 0.
    QTest::newRow("leaving: a restart to 0 counts nothing")
        << 3 << ints({40, 0, 6}) << QStringList{"0/-20", "-", "0/-3"};
    QTest::newRow("real column: a restart counts the new reading rounded half-even")
        << 2 << QList<QVariant>{QVariant(60.0), QVariant(5.0), QVariant(9.0)}
        << QStringList{"30/0", "2/0", "2/0"};
    QTest::newRow("entering: 32-bit integers as well")
        << 2 << QList<QVariant>{QVariant(int(9)), QVariant(int(15))} << QStringList{"4/0", "3/0"};
    // The empty intervals leave the carried half at 5, so 20 halves to 10 and counts 5.
    QTest::newRow("an empty interval keeps the carried reading")
        << 2 << QList<QVariant>{QVariant(qlonglong(10)), none, none, QVariant(qlonglong(20))}
        << QStringList{"5/0", "-", "-", "5/0"};
    QTest::newRow("leaving: counts 4 and 2") << 3 << ints({8, 12}) << QStringList{"0/-4", "0/-2"};
    // 6, 16 and 18 halve to 3, 8 and 9, giving counts 3, 5 and 1. For a carried count, in equals
    // minus out, and odd counts round up and down in turn: 2, 2, then 1.
    QTest::newRow("carried: odd 3 5 1 first in the run")
        << 4 << ints({6, 16, 18}) << QStringList{"2/-2", "2/-2", "1/-1"};
    // 2 and 4 halve to 1 and 2, giving counts 1 and 1. The first rounds up to 1; the second rounds
    // down to 0 and writes nothing.
    QTest::newRow("carried: odd 1 and 1") << 4 << ints({2, 4}) << QStringList{"1/-1", "-"};
    QTest::newRow("carried: even counts are halved") << 4 << ints({8}) << QStringList{"2/-2"};
    QTest::newRow("real column: 45 then 47")
        << 2 << QList<QVariant>{QVariant(45.0), QVariant(47.0)} << QStringList{"22/0", "2/0"};
    // The halves 1.5, 2.5 and 3.5 round to 2, 2 and 4, giving counts 2, 0 and 2.
    QTest::newRow("real column: halves round to even")
        << 2 << QList<QVariant>{QVariant(3.0), QVariant(5.0), QVariant(7.0)}
        << QStringList{"2/0", "-", "2/0"};
    QTest::newRow("role 1 and unknown roles write nothing")
        << 0 << ints({40, 60}) << QStringList{"-", "-"};
    QTest::newRow("role 7 writes nothing") << 7 << ints({40}) << QStringList{"-"};
}

void TestCalc::countedRows() {
    QFETCH(int, role);
    QFETCH(QList<QVariant>, maxima);
    QFETCH(QStringList, rows);
    // Starts at 0 for each row, so a row's first odd carried count rounds up.
    int splitSign = 0;
    QCOMPARE(countRows(kp::config::inputRoleFromStored(role), maxima, splitSign), rows);
}

void TestCalc::carriedReadingFollowsTheReadings_data() {
    QTest::addColumn<QList<QVariant>>("maxima");
    QTest::addColumn<double>("carried");
    QTest::newRow("after a restart the lower reading")
        << QList<QVariant>{QVariant(), QVariant(qlonglong(40)), QVariant(qlonglong(46)),
                           QVariant(qlonglong(46)), QVariant(qlonglong(30))}
        << 15.0;
    QTest::newRow("odd integer halves toward zero")
        << QList<QVariant>{QVariant(qlonglong(41))} << 20.0;
    QTest::newRow("22.5 to the even 22") << QList<QVariant>{QVariant(45.0)} << 22.0;
    QTest::newRow("23.5 to the even 24") << QList<QVariant>{QVariant(45.0), QVariant(47.0)} << 24.0;
    QTest::newRow("no data at all") << QList<QVariant>{QVariant(), QVariant()} << 0.0;
}

void TestCalc::carriedReadingFollowsTheReadings() {
    QFETCH(QList<QVariant>, maxima);
    QFETCH(double, carried);
    int splitSign = 0;
    InputCounter c(InputRole::Entering, splitSign);
    for (const QVariant &v : maxima)
        c.next(v);
    // carried() is the half kept after the last interval. 45 then 47 halve to 22.5 and 23.5, which
    // are kept as 22 and then 24.
    QCOMPARE(c.carried(), carried);
}

void TestCalc::splitSignIsSharedByTheInputsOfARun() {
    // One run: the first odd count of the second input is rounded down because the first
    // input's odd count was rounded up.
    int splitSign = 0;
    QCOMPARE(countRows(InputRole::Carried, {QVariant(qlonglong(6))}, splitSign),
             QStringList{"2/-2"});
    // After rounding up, the sign is 1, so the next odd count rounds down and sets it to -1.
    QCOMPARE(splitSign, 1);
    QCOMPARE(countRows(InputRole::Carried, {QVariant(qlonglong(6))}, splitSign),
             QStringList{"1/-1"});
    QCOMPARE(splitSign, -1);
    // Entering and leaving inputs never touch it.
    countRows(InputRole::Entering, {QVariant(qlonglong(6))}, splitSign);
    QCOMPARE(splitSign, -1);
}

void TestCalc::aCounterValueThatIsNoNumberIsAnError() {
    int splitSign = 0;
    InputCounter c(InputRole::Entering, splitSign);
    // A text that is no number throws. A numeric text is read as its number, and 40 counting 20
    // shows that the failed call left the carried reading at 0.
    QVERIFY_THROWS_EXCEPTION(kp::EDatabaseError, c.next(QVariant(QStringLiteral("abc"))));
    QCOMPARE(c.next(QVariant(QStringLiteral("40")))->in, 20);
}

namespace {
// Every record of a table as texts, "-" for a blank field.
QList<QStringList> recordsOf(const QString &path) {
    // Reads the whole table back. Each value becomes its text, and a null field becomes "-".
    const kp::localsql::DbfTable t = kp::localsql::DbfTable::read(path);
    QList<QStringList> rows;
    for (qint64 r = 0; r < t.recordCount(); ++r) {
        QStringList row;
        for (int f = 0; f < t.fieldCount(); ++f) {
            const QVariant v = t.value(r, f);
            row << (v.isNull() ? QStringLiteral("-") : v.toString());
        }
        rows << row;
    }
    return rows;
}
} // namespace

void TestCalc::resultTableAndItsRows_data() {
    QTest::addColumn<int>("role");
    QTest::addColumn<qint64>("in");
    QTest::addColumn<qint64>("out");
    QTest::addColumn<QStringList>("record");
    const QString t = "39952,5", s = "19.05.2009 12:00:00";
    // The other vehicle's columns stay blank; leaving passengers are stored negative.
    QTest::newRow("entering") << int(InputRole::Entering) << qint64(20) << qint64(0)
                              << QStringList{t, s, "20", "0", "-", "-", "20", "0"};
    QTest::newRow("leaving") << int(InputRole::Leaving) << qint64(0) << qint64(-4)
                             << QStringList{t, s, "0", "-4", "-", "-", "0", "-4"};
    QTest::newRow("carried") << int(InputRole::Carried) << qint64(2) << qint64(-2)
                             << QStringList{t, s, "2", "-2", "-", "-", "2", "-2"};
}

// The run's statements, run: the result table it creates (in a folder whose name holds a quote)
// and the row one counted interval writes.
void TestCalc::resultTableAndItsRows() {
    QFETCH(int, role);
    QFETCH(qint64, in);
    QFETCH(qint64, out);
    QFETCH(QStringList, record);
    QTemporaryDir tmp;
    // The quote in the folder name means the statements must carry a path that needs quoting in
    // SQL.
    const QString dir = tmp.filePath(QStringLiteral("o'neil"));
    QVERIFY(QDir().mkpath(dir));
    const QString path = dir + QStringLiteral("/result.dbf");
    // The date, its display text and the totals come first, then one IN/OUT pair per vehicle, in
    // the order given.
    kp::localsql::Query(createResultTableSql(path, {"12", "517"})).execSql();
    const kp::localsql::DbfTable created = kp::localsql::DbfTable::read(path);
    QStringList names;
    for (const kp::localsql::DbfField &f : created.fields()) {
        names << f.name;
        QCOMPARE(f.type, 'C'); // every column is text
    }
    QCOMPARE(names, (QStringList{"DateTime", "DTSTR", "INKolvo", "OUTKolvo", "IN12", "OUT12",
                                 "IN517", "OUT517"}));
    QCOMPARE(created.recordCount(), 0);

    // The date goes in as locale text with a comma, together with its display text, just as the
    // record reads them back.
    kp::localsql::Query(insertRowSql(path, kp::config::inputRoleFromStored(role), "517", "39952,5",
                                     "19.05.2009 12:00:00", in, out))
        .execSql();
    QCOMPARE(recordsOf(path), QList<QStringList>{record});
}

void TestCalc::intervalQueryTakesTheMaximumStrictlyInside() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("temp.dbf"));
    using kp::localsql::DbfRow;
    // Readings at 06:00 (the lower bound itself), 07:12, 09:36 and 12:00 (the upper bound).
    const double lo = 39952.25, hi = 39952.5;
    kp::localsql::writeDbfTable(
        path,
        {kp::localsql::dbfNumeric("TDATETIME", 20, 12), kp::localsql::dbfNumeric("COUNTER1", 10),
         kp::localsql::dbfNumeric("COUNTER2", 10), kp::localsql::dbfNumeric("COUNTER3", 10)},
        {DbfRow{lo, 0, 0, 100}, DbfRow{39952.3, 0, 0, 7}, DbfRow{39952.4, 0, 0, 9},
         DbfRow{hi, 0, 0, 50}});
    auto maxBetween = [&](double from, double to) {
        // Input 3 selects COUNTER3, and the maximum comes back in the field ValueC.
        kp::localsql::Query q(intervalMaxSql(path, 3, boundText(from), boundText(to)));
        q.open();
        return q.fieldByName(QStringLiteral("ValueC"));
    };
    QCOMPARE(maxBetween(lo, hi).toInt(), 9); // both bounds left out
    // Widening the bounds past both ends brings in the 100 read at 06:00.
    QCOMPARE(maxBetween(lo - 0.01, hi + 0.01).toInt(), 100);
    QVERIFY(maxBetween(39952.41, 39952.49).isNull()); // nothing inside
}

// Returns a new TestCalc that the caller owns, for a runner to execute.
std::unique_ptr<QObject> makeTestCalc() { return std::make_unique<TestCalc>(); }

#include "TestCalc.moc"
