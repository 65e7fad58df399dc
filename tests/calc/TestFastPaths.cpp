// The run's ways around SQL text against the statements they stand for: the interval maxima from
// one read of temp.dbf against one SELECT MAX per interval (strict bounds, types, random exports),
// and the rows appended through the table's own appender against the INSERT statements, byte for
// byte.
#include "calc/IntervalMaxima.h"
#include "calc/Intervals.h"
#include "calc/ResultRows.h"
#include "calc/Statements.h"
#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace kp::calc;
using kp::localsql::DbfField;
using kp::localsql::DbfRow;

namespace {

// Runs the SQL statement that intervalMaxSql builds for this file, input and pair of bound texts,
// and returns its ValueC field. This is the reference that the one-pass reader must match.
QVariant statementMax(const QString &path, int input, const QString &lo, const QString &hi) {
    kp::localsql::Query q(intervalMaxSql(path, input, lo, hi));
    q.open();
    return q.fieldByName(QStringLiteral("ValueC"));
}

// Gives "type:text", or "null" for a null value, so a comparison fails on a type mismatch as well
// as a value mismatch. A null never equals zero or empty text.
QString described(const QVariant &v) {
    if (v.isNull()) return QStringLiteral("null");
    return QString::fromLatin1(v.typeName()) + u':' + v.toString();
}

} // namespace

class TestFastPaths : public QObject {
    Q_OBJECT
private slots:
    void maximaKeepTheStrictBounds_data();
    void maximaKeepTheStrictBounds();
    void maximaOfRandomExports();
    void boundTextsReadAsSqlReadsThem();
    void exportsLeftToTheStatement_data();
    void exportsLeftToTheStatement();
    void appendedRowsAreTheInsertedBytes();
    void rowsAreWrittenOnTheWayOut();
    void rowThatDoesNotFitAddsNothing();
};

// The four records sit at 39952.25, .3, .4 and .5, with COUNTER3 readings 100, 7, 9 and 50. Bounds
// are strict, so (.25, .5) holds only .3 and .4, and the highest is 9.
void TestFastPaths::maximaKeepTheStrictBounds_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<QVariant>("highest");
    // Readings at 06:00 (the lower bound itself), 07:12, 09:36 and 12:00 (the upper bound).
    QTest::newRow("both bounds left out") << 39952.25 << 39952.5 << QVariant(9);
    // Moving each bound out by 0.01 takes in 100 at .25 and 50 at .5, so the highest is 100.
    QTest::newRow("bounds just outside") << 39952.24 << 39952.51 << QVariant(100);
    // No record lies between .41 and .49, so the result is null rather than zero.
    QTest::newRow("nothing inside") << 39952.41 << 39952.49 << QVariant();
    // The record at .5 is the upper bound itself and stays out, so the interval is empty.
    QTest::newRow("only the upper bound's record") << 39952.45 << 39952.5 << QVariant();
    // With the upper bound at .55, the record at .5 is inside and is the only reading.
    QTest::newRow("the upper bound's record inside") << 39952.45 << 39952.55 << QVariant(50);
    // Equal bounds leave no room, even though .3 is a record's moment.
    QTest::newRow("empty interval") << 39952.3 << 39952.3 << QVariant();
}

// Both the one-pass reader and the SQL statement get the bounds as boundText renders them, so they
// judge strictness on the same text.
void TestFastPaths::maximaKeepTheStrictBounds() {
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(QVariant, highest);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("temp.dbf"));
    kp::localsql::writeDbfTable(
        path,
        {kp::localsql::dbfNumeric("TDATETIME", 20, 12), kp::localsql::dbfNumeric("COUNTER1", 10),
         kp::localsql::dbfNumeric("COUNTER2", 10), kp::localsql::dbfNumeric("COUNTER3", 10)},
        {DbfRow{39952.25, 0, 0, 100}, DbfRow{39952.3, 0, 0, 7}, DbfRow{39952.4, 0, 0, 9},
         DbfRow{39952.5, 0, 0, 50}});
    const std::optional<IntervalMaxima> maxima = IntervalMaxima::read(path, 3);
    QVERIFY(maxima.has_value());
    // Each of the four records has a moment, so all four count as readings.
    QCOMPARE(maxima->readings(), std::size_t(4));
    const QString lo = boundText(from), hi = boundText(to);
    QCOMPARE(described(maxima->highest(lo, hi)), described(highest));
    QCOMPARE(described(statementMax(path, 3, lo, hi)), described(highest));
}

void TestFastPaths::maximaOfRandomExports() {
    QTemporaryDir tmp;
    // The fixed seed makes every round reproducible when a comparison fails.
    QRandomGenerator g(517);
    int compared = 0;
    for (int round = 0; round < 12; ++round) {
        const QString path = tmp.filePath(QStringLiteral("temp%1.dbf").arg(round));
        // Rounds cycle through one-minute, five-minute, hourly and quarter-hour intervals.
        const double perDay = QList<double>{1440, 288, 24, 96}.at(round % 4);
        const IntervalGrid grid(39952.25, perDay);
        const int intervals = 40;
        // Whole readings beyond 32 bits in one round, readings with decimals in another.
        const bool real = round % 3 == 1;
        // Round numbers 2, 5, 8 and 11 scale the whole readings by 2^33, so values run up to about
        // 1000·2^33. Rounds 1, 4, 7 and 10 write one decimal. The rest write small whole numbers.
        const qint64 scale = round % 3 == 2 ? qint64(1) << 33 : 1;
        QList<DbfField> fields{kp::localsql::dbfNumeric("TDATETIME", 20, 12)};
        for (int i = 1; i <= 4; ++i)
            fields << (real ? kp::localsql::dbfNumeric("COUNTER" + QString::number(i), 14, 1)
                            : kp::localsql::dbfNumeric("COUNTER" + QString::number(i), 14));
        QList<DbfRow> rows;
        for (int r = 0; r < 300; ++r) {
            // The interval index ranges from -1 to 40. Records therefore also fall just before
            // interval 0 and in interval 40, which sit outside the compared intervals 0..39.
            const double j = g.bounded(intervals + 2) - 1;
            // On a bound (as the bound text reads), or anywhere in the interval.
            const double t = g.bounded(4) == 0
                                 ? boundText(grid.start(qint64(j))).toDouble()
                                 : grid.start(qint64(j)) + g.generateDouble() / perDay;
            DbfRow row{t};
            for (int i = 0; i < 4; ++i) {
                // One reading in five is left blank. Blank readings must not count toward a
                // maximum.
                if (g.bounded(5) == 0) {
                    row << QVariant(); // a blank reading
                } else if (real) {
                    row << double(g.bounded(0, 1000)) / 10.0;
                } else {
                    row << qlonglong(g.bounded(-5, 1000)) * scale;
                }
            }
            // One record in twenty loses its moment. Such a record belongs to no interval.
            if (g.bounded(20) == 0) row[0] = QVariant(); // a record without a moment
            rows << row;
        }
        kp::localsql::writeDbfTable(path, fields, rows);
        for (int input = 1; input <= 4; ++input) {
            const std::optional<IntervalMaxima> maxima = IntervalMaxima::read(path, input);
            QVERIFY(maxima.has_value());
            for (qint64 j = 0; j < intervals; ++j) {
                const QString lo = boundText(grid.start(j)), hi = boundText(grid.end(j));
                const QVariant expected = statementMax(path, input, lo, hi);
                QVERIFY2(
                    described(maxima->highest(lo, hi)) == described(expected),
                    qPrintable(QStringLiteral("round %1, input %2, interval %3: %4 against %5")
                                   .arg(round)
                                   .arg(input)
                                   .arg(j)
                                   .arg(described(maxima->highest(lo, hi)), described(expected))));
                // Only non-null maxima count toward the total.
                if (!expected.isNull()) ++compared;
            }
        }
    }
    // Of at most 12·4·40 = 1920 comparisons, over a thousand must have a value. Otherwise the test
    // could pass on nulls alone.
    QVERIFY2(compared > 1000, qPrintable(QString::number(compared)));
}

// The pass reads the bound texts itself; SQL reads them with its own conversion. They must agree
// on every bound a run of a week forms, at every interval length.
void TestFastPaths::boundTextsReadAsSqlReadsThem() {
    int checked = 0;
    // Interval lengths run from one minute to one week.
    for (const double perDay : {1440.0, 288.0, 144.0, 48.0, 24.0, 1.0, 1.0 / 7.0}) {
        const IntervalGrid grid(45998.0, perDay);
        // The count is one week of bounds plus the closing one. For example, 1440·7+1 = 10081,
        // while 1/7 per day gives 1+1 = 2.
        const qint64 n = qint64(perDay * 7) + 1;
        // Casts go 400 to a SELECT to keep each statement short.
        for (qint64 from = 0; from < n; from += 400) {
            QStringList casts, texts;
            for (qint64 j = from; j < std::min(n, from + 400); ++j) {
                texts << boundText(grid.start(j));
                casts << QStringLiteral("CAST('%1' AS REAL)").arg(texts.last());
            }
            kp::localsql::Query q(QStringLiteral("SELECT ") + casts.join(u','));
            q.open();
            for (int i = 0; i < texts.size(); ++i) {
                QCOMPARE(q.value(i).toDouble(), texts[i].toDouble());
                // The pass reads them without the text, to the last bit.
                QVERIFY(boundValue(grid.start(from + i)) == texts[i].toDouble());
                ++checked;
            }
        }
    }
    // The total is 10081+2017+1009+337+169+8+2 = 13623, so every length was checked.
    QVERIFY(checked > 10000);
}

// Each row describes a table that the one-pass reader must decline, leaving the maxima to the SQL
// statement.
void TestFastPaths::exportsLeftToTheStatement_data() {
    QTest::addColumn<QList<DbfField>>("fields");
    QTest::addColumn<QByteArray>("timeBytes"); // written over the first moment's bytes
    const QList<DbfField> plain{kp::localsql::dbfNumeric("TDATETIME", 20, 12),
                                kp::localsql::dbfNumeric("COUNTER1", 10)};
    // Only the moment column exists, with no COUNTER1.
    QTest::newRow("no such counter") << QList<DbfField>{plain[0]} << QByteArray();
    // "4x" overwrites the start of the first record's moment field, so the number cannot be
    // parsed.
    QTest::newRow("a moment of bad bytes") << plain << QByteArray("4x");
    // The moment is stored as a character column instead of a numeric one.
    QTest::newRow("a moment as text")
        << QList<DbfField>{kp::localsql::dbfCharacter("TDATETIME", 20), plain[1]} << QByteArray();
}

void TestFastPaths::exportsLeftToTheStatement() {
    QFETCH(QList<DbfField>, fields);
    QFETCH(QByteArray, timeBytes);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("temp.dbf"));
    // A character moment gets the comma-decimal text, and a numeric one gets the number.
    DbfRow row{fields[0].type == 'C' ? QVariant("39952,3") : QVariant(39952.3)};
    // A counter value is given only when the table has the COUNTER1 column.
    if (fields.size() > 1) row << 12;
    kp::localsql::writeDbfTable(path, fields, {row});
    if (!timeBytes.isEmpty()) {
        const kp::localsql::DbfTable t = kp::localsql::DbfTable::read(path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // The position is the header length plus the offset the table reports for field 0, i.e.
        // where the first record's moment lies.
        QVERIFY(f.seek(t.headerLength() + t.fieldOffset(0)));
        QCOMPARE(f.write(timeBytes), timeBytes.size());
    }
    QVERIFY(!IntervalMaxima::read(path, 1).has_value());
}

namespace {

// One result row to write both ways: its role, device, day serial, and entering and leaving
// counts.
struct RowCase {
    InputRole role;
    QString device;
    double day;
    std::int64_t in, out;
};

// The rows include a midnight moment and a device beyond 32 bits, whose counts fill most of a
// ten-digit column.
QList<RowCase> someRows() {
    return {{InputRole::Entering, "517", 39952.333333333333, 20, 0},
            {InputRole::Entering, "517", 39952.375, 3, 0},
            {InputRole::Leaving, "517", 39952.333333333333, 0, -4},
            {InputRole::Carried, "12", 39952.5, 2, -2},
            {InputRole::Carried, "12", 39953, 1, -1}, // midnight: the date alone
            {InputRole::Entering, "4000000000", 39952.541666666667, 1234567890, 0},
            {InputRole::Leaving, "4000000000", 39952.541666666667, 0, -999999999}};
}

// These device columns are created in every result table of these tests.
const QStringList kDevices{"517", "12", "4000000000"};

QString createTable(const QString &path) {
    kp::localsql::Query(createResultTableSql(path, kDevices)).execSql();
    return path;
}

// An unreadable file gives empty bytes, which then fail the byte-for-byte comparison.
QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Three tables are created alike. One is filled by INSERT statements, one by a single flush, and
// one by a flush after the third row plus a final flush. All three must end with identical bytes.
void TestFastPaths::appendedRowsAreTheInsertedBytes() {
    QTemporaryDir tmp;
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    const QString inserted = createTable(tmp.filePath(QStringLiteral("inserted.dbf")));
    const QString appended = createTable(tmp.filePath(QStringLiteral("appended.dbf")));
    const QString twice = createTable(tmp.filePath(QStringLiteral("twice.dbf")));
    ResultRows rows(appended), inTwoFlushes(twice);
    int n = 0;
    for (const RowCase &r : someRows()) {
        // Both texts are formatted with the Russian locale, as they are for the INSERT statement.
        const QString t = dateTimeText(r.day, ru), s = displayText(r.day, ru);
        kp::localsql::Query(insertRowSql(inserted, r.role, r.device, t, s, r.in, r.out)).execSql();
        rows.add(r.device, t, s, r.in, r.out);
        inTwoFlushes.add(r.device, t, s, r.in, r.out);
        if (++n == 3) inTwoFlushes.flush();
    }
    // Every added row is still pending; none has been written.
    QCOMPARE(rows.pending(), std::int64_t(someRows().size()));
    // Nothing reaches the file before the flush.
    QCOMPARE(kp::localsql::DbfTable::read(appended).recordCount(), 0);
    rows.flush();
    inTwoFlushes.flush();
    QCOMPARE(rows.pending(), std::int64_t(0));
    const QByteArray expected = bytesOf(inserted);
    QCOMPARE(kp::localsql::DbfTable::read(inserted).recordCount(), someRows().size());
    QCOMPARE(bytesOf(appended), expected);
    QCOMPARE(bytesOf(twice), expected);
}

// FlushOnExit writes the pending rows when it goes out of scope, whether by an exception, an early
// return or a normal end.
void TestFastPaths::rowsAreWrittenOnTheWayOut() {
    QTemporaryDir tmp;
    const QString path = createTable(tmp.filePath(QStringLiteral("result.dbf")));
    ResultRows rows(path);
    // An input whose counting fails after two rows.
    try {
        FlushOnExit flush(&rows);
        rows.add("517", "39952,5", "x", 1, 0);
        rows.add("517", "39952,6", "y", 2, 0);
        throw std::runtime_error("the export went bad");
    } catch (const std::runtime_error &) {
    }
    // The destructor ran during unwinding and wrote both rows.
    QCOMPARE(kp::localsql::DbfTable::read(path).recordCount(), 2);
    // A cancelled one: the early return flushes too; an input that ends flushes once.
    {
        FlushOnExit flush(&rows);
        rows.add("12", "39952,7", "z", 3, -3);
    }
    {
        FlushOnExit flush(&rows);
        rows.add("12", "39952,8", "w", 1, -1);
        // flushNow writes at once, bringing the count to 4. The destructor that follows finds
        // nothing left, so the count stays 4.
        flush.flushNow();
        QCOMPARE(kp::localsql::DbfTable::read(path).recordCount(), 4);
    }
    QCOMPARE(kp::localsql::DbfTable::read(path).recordCount(), 4);
}

// A row the table cannot take is refused when added, and rows already pending are kept.
void TestFastPaths::rowThatDoesNotFitAddsNothing() {
    QTemporaryDir tmp;
    const QString path = createTable(tmp.filePath(QStringLiteral("result.dbf")));
    ResultRows rows(path);
    rows.add("517", "39952,5", "x", 1, 0);
    // 11 characters in a column of 10, as the INSERT statement refuses them; and a device the
    // table has no column for.
    QVERIFY_THROWS_EXCEPTION(kp::EDatabaseError, rows.add("517", "39952,5", "x", 12345678901, 0));
    // Device 99 has no column in the table.
    QVERIFY_THROWS_EXCEPTION(kp::EDatabaseError, rows.add("99", "39952,5", "x", 1, 0));
    // The INSERT statement refuses the same row, so both ways agree on what fits.
    QVERIFY_THROWS_EXCEPTION(kp::EDatabaseError,
                             kp::localsql::Query(insertRowSql(path, InputRole::Entering, "517",
                                                              "39952,5", "x", 12345678901, 0))
                                 .execSql());
    // Neither refused row was added to the pending count.
    QCOMPARE(rows.pending(), std::int64_t(1));
    rows.flush();
    QCOMPARE(kp::localsql::DbfTable::read(path).recordCount(), 1);
}

QTEST_GUILESS_MAIN(TestFastPaths)
#include "TestFastPaths.moc"
