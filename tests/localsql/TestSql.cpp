// SQL over dBASE files: the statements of the calculation and the result display run as written
// with the results they rely on, tables follow their files on disk, failures name the table and
// change no file, and the index and the statement cache give exactly what a plain run gives.
#include "Fixtures.h"
#include "TestSuites.h"
#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"
#include "platform/localsql/SqlText.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QThread>
#include <QtTest>

using namespace kp::localsql;
using fixtures::quoted;

namespace {

// Stamps are day counts with the time of day as the fraction, so one minute is 1/1440 ≈
// 0.000694444 and one hour 1/24 ≈ 0.0416666667. The interval bounds in the data rows below are
// this value plus or minus such multiples, for example 39952.5416666667 is one hour later.
constexpr double kNoon = 39952.5; // 19.05.2009 12:00

// 120 records, one a minute from 12:00:30: COUNTER1 = 2i, COUNTER2 = i, and one record stamped
// exactly 39952.4 (09:36) with 999 in both.
void writeTemp(const QString &path, int decimals = 0) {
    QList<double> stamps;
    QList<QList<QVariant>> counters;
    for (int i = 0; i < 120; ++i) {
        // The half-minute offset keeps every record strictly between whole-minute bounds. For
        // example, i = 0 gives kNoon + 30/86400 and i = 119 gives kNoon + 7170/86400, so all 120
        // records fall in the two hours after kNoon and none lies on a bound built from whole
        // minutes.
        stamps << kNoon + (i * 60 + 30) / 86400.0;
        counters << QList<QVariant>{2 * i, i};
    }
    // This record lies outside the two hours after noon, so a bound can be put exactly on it. Its
    // value 999 is larger than any counter of the other records, which shows whether it was
    // included.
    stamps << 39952.4;
    counters << QList<QVariant>{999, 999};
    fixtures::writeTempTable(path, stamps, counters, decimals);
}

// The Query is destroyed on return, so the rows are taken out by copying the ResultSet it points
// to.
ResultSet select(const QString &sql) {
    Query q(sql);
    q.open();
    return *q.resultSet();
}

// For statements that return no rows (CREATE TABLE, INSERT), or whose rows the caller does not
// need.
void exec(const QString &sql) {
    Query q(sql);
    q.execSql();
}

// Only kp::EDatabaseError is caught; any other exception leaves the test function and fails it.
// When nothing is thrown, the fixed text is returned, so a check with contains() or startsWith()
// on an expected message fails instead of passing on an empty string.
QString messageOf(const std::function<void()> &fn) {
    try {
        fn();
    } catch (const kp::EDatabaseError &e) {
        return e.message();
    }
    return QStringLiteral("(no error)");
}

// Values compared with their types: an integer must come as an integer, a real as a real.
bool sameValue(const QVariant &a, const QVariant &b) {
    if (a.isValid() != b.isValid()) return false;
    if (!a.isValid()) return true;
    return a.typeId() == b.typeId() && a == b;
}

// Writes a value with its type, for example int(118), so a failure message shows type mismatches
// that look equal as text.
QString show(const QVariant &v) {
    return v.isValid() ? QStringLiteral("%1(%2)").arg(v.typeName(), v.toString())
                       : QStringLiteral("null");
}

// Rows print as bracketed lists separated by spaces, for example "[int(22), int(-2)]", and an
// empty list prints as an empty string.
QString showRows(const QList<QVariantList> &rows) {
    QStringList out;
    for (const QVariantList &r : rows) {
        QStringList cells;
        for (const QVariant &v : r)
            cells << show(v);
        out << u'[' + cells.join(QStringLiteral(", ")) + u']';
    }
    return out.join(u' ');
}

// Row counts, row widths and every cell must agree, each cell compared with sameValue so that
// types count.
bool sameRows(const QList<QVariantList> &a, const QList<QVariantList> &b) {
    if (a.size() != b.size()) return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (int j = 0; j < a[i].size(); ++j)
            if (!sameValue(a[i][j], b[i][j])) return false;
    }
    return true;
}

// Used instead of QCOMPARE because QCOMPARE on QVariant lists would accept an int where a double
// is expected. On failure, both sides are printed with their types.
#define COMPARE_ROWS(actual, expected)                                                             \
    QVERIFY2(sameRows(actual, expected),                                                           \
             qPrintable(                                                                           \
                 QStringLiteral("got %1, expected %2").arg(showRows(actual), showRows(expected))))

// Eight character columns: two of width 20 and six of width 10. IN12/OUT12 and IN345/OUT345 are
// per-vehicle columns, so each insert below fills only some of them and leaves the others blank.
const QString kCreateResult = QStringLiteral(
    "CREATE TABLE %1 (DateTime VARCHAR(20), DTSTR VARCHAR(20), INKolvo VARCHAR(10), OUTKolvo "
    "VARCHAR(10) , IN12 VARCHAR(10), OUT12 VARCHAR(10), IN345 VARCHAR(10), OUT345 VARCHAR(10))");
// Fills the 12 columns and leaves IN345/OUT345 blank. The DateTime text uses a comma, so it is
// stored and grouped as text, never as a number.
const QString kInsert1 = QStringLiteral(
    "INSERT INTO %1 (DateTime, DTSTR, INKolvo, OUTKolvo, IN12, OUT12) VALUES ('39952,5', "
    "'19.05.2009 12:00:00', '20', '0', '20', '0')");
// Fills the 345 columns, with negative OUT values, and leaves IN12/OUT12 blank.
const QString kInsert2 = QStringLiteral(
    "INSERT INTO %1 (DateTime, DTSTR, INKolvo, IN345, OUTKolvo, OUT345) VALUES ('39952,5', "
    "'19.05.2009 12:00:00', '2', '2', '-2', '-2')");
// QString::arg fills the lowest-numbered placeholder first: kMax.arg(1) sets COUNTER%1, and the
// following .arg(T, lo, hi) fills %2, %3 and %4 with the table and the two exclusive bounds.
const QString kMax = QStringLiteral(
    "SELECT MAX(COUNTER%1) as ValueC FROM %2 WHERE (TDATETIME > '%3') AND (TDATETIME < '%4')");
const QString kCount = QStringLiteral("SELECT COUNT(*) as count1 FROM %1");
const QString kTotals = QStringLiteral("SELECT SUM(CAST(INKolvo as integer)) as INKolvo, "
                                       "SUM(CAST(OUTKolvo as integer)) as OUTKolvo FROM %1");
// OUT columns hold non-positive numbers as text, so the query negates each before summing to show
// them as positive counts.
const QString kGridInOut = QStringLiteral(
    "SELECT DateTime, DTSTR, SUM(CAST(INKolvo as integer)) as INKolvo, SUM(-CAST(OUTKolvo as "
    "integer)) as OUTKolvo , SUM(CAST(IN12 as integer)) as IN12, SUM(-CAST(OUT12 as integer)) as "
    "OUT12 FROM %1 GROUP BY DateTime, DTSTR ORDER BY DateTime");
// OUTKolvo is the constant 0, and IN12 becomes the sum of IN12 plus the negated OUT12 sum.
const QString kGridCarried = QStringLiteral(
    "SELECT DateTime, DTSTR, SUM(CAST(INKolvo as integer)) as INKolvo, 0 as OUTKolvo , "
    "SUM(CAST(IN12 as integer)) + SUM(-CAST(OUT12 as integer)) as IN12, SUM(-CAST(OUT12 as "
    "integer)) as OUT12 FROM %1 GROUP BY DateTime, DTSTR ORDER BY DateTime");

} // namespace

class TestSql : public QObject {
    Q_OBJECT
private slots:
    // Each test function and data row ends by closing this thread's engine, so its statement cache
    // and tables do not carry over. The check of cachedStatementCount() == 1 relies on this.
    void cleanup() { Engine::closeForThisThread(); }
    void statementsOfARunAndItsDisplay();
    void highestReadingOfAnInterval_data();
    void highestReadingOfAnInterval();
    void resultTableAggregates_data();
    void resultTableAggregates();
    void indexAndScanGiveTheSameRows();
    void cachedStatementsGiveTheSameResults();
    void statementShapes_data();
    void statementShapes();
    void tablesFollowTheirFiles();
    void pathsDifferingInCaseAreDifferentTables();
    void failuresNameTheTableAndChangeNoFile_data();
    void failuresNameTheTableAndChangeNoFile();
    void largeTableFailingToReadMidScan();
    void insertFailingAtTheNthOperationKeepsTheTable_data();
    void insertFailingAtTheNthOperationKeepsTheTable();
    void resultTableForManyVehicles_data();
    void resultTableForManyVehicles();
    void queryObjectWalksItsRows();
    void eachThreadHasItsOwnConnection();
};

// Runs the run's statements in order against one result table, then reads that table with
// fixtures::independentRead to check the file itself.
void TestSql::statementsOfARunAndItsDisplay() {
    fixtures::OddFolder dir;
    QVERIFY(dir.isValid());
    const QString temp = dir.path(QStringLiteral("temp.dbf"));
    const QString result = dir.path(QStringLiteral("result.dbf"));
    writeTemp(temp);
    const QString R = quoted(result), T = quoted(temp);

    // The created file must exist at once with the declared columns, all of type 'C', and no
    // records: field 1 (DTSTR) has width 20 and field 7 (OUT345) width 10.
    exec(kCreateResult.arg(R));
    const DbfTable created = DbfTable::read(result);
    QCOMPARE(created.fieldCount(), 8);
    QCOMPARE(created.recordCount(), 0);
    for (const DbfField &f : created.fields())
        QCOMPARE(f.type, 'C');
    QCOMPARE(created.fields()[1].length, 20);
    QCOMPARE(created.fields()[7].length, 10);

    exec(kInsert1.arg(R));
    exec(kInsert2.arg(R));
    // Each row is in the file at once.
    QCOMPARE(DbfTable::read(result).recordCount(), 2);

    // First hour after kNoon on temp.dbf: records i = 0..59 are inside, so MAX(COUNTER1) = 2·59 =
    // 118.
    COMPARE_ROWS(select(kMax.arg(1).arg(T, "39952.5", "39952.5416666667")).rows,
                 (QList<QVariantList>{{118}}));
    // The result column takes the alias as written, in its case.
    ResultSet r = select(kCount.arg(R));
    QCOMPARE(r.names, QStringList{"count1"});
    COMPARE_ROWS(r.rows, (QList<QVariantList>{{2}}));
    // Blank fields count as null, so the totals are INKolvo 20 + 2 = 22 and OUTKolvo 0 + (−2) =
    // −2.
    r = select(kTotals.arg(R));
    QCOMPARE(r.names, (QStringList{"INKolvo", "OUTKolvo"}));
    COMPARE_ROWS(r.rows, (QList<QVariantList>{{22, -2}}));
    // Both rows share DateTime and DTSTR, so they form one group. OUTKolvo = −0 + −(−2) = 2, IN12
    // = 20 (the second row's blank is null), and OUT12 = −0 = 0.
    r = select(kGridInOut.arg(R));
    QCOMPARE(r.names, (QStringList{"DateTime", "DTSTR", "INKolvo", "OUTKolvo", "IN12", "OUT12"}));
    COMPARE_ROWS(r.rows,
                 (QList<QVariantList>{{QStringLiteral("39952,5"),
                                       QStringLiteral("19.05.2009 12:00:00"), 22, 2, 20, 0}}));
    // IN12 here is SUM(IN12) + SUM(−OUT12) = 20 + 0 = 20, and OUTKolvo is the constant 0.
    r = select(kGridCarried.arg(R));
    COMPARE_ROWS(r.rows,
                 (QList<QVariantList>{{QStringLiteral("39952,5"),
                                       QStringLiteral("19.05.2009 12:00:00"), 22, 0, 20, 0}}));

    // The independent reader sees the two rows, other vehicles' columns empty.
    const QJsonObject o = fixtures::independentRead(result);
    // independentRead returns a JSON object whose "records" array holds one object per record,
    // keyed by column name.
    const QJsonArray recs = o[QStringLiteral("records")].toArray();
    QCOMPARE(recs.size(), 2);
    QCOMPARE(recs[0].toObject()[QStringLiteral("DateTime")].toString(), QStringLiteral("39952,5"));
    QCOMPARE(recs[0].toObject()[QStringLiteral("IN12")].toString(), QStringLiteral("20"));
    // A column the insert did not name must read back as empty text, not as a default value.
    QCOMPARE(recs[0].toObject()[QStringLiteral("IN345")].toString(), QString());
    QCOMPARE(recs[1].toObject()[QStringLiteral("OUT345")].toString(), QStringLiteral("-2"));
}

// Each row gives the decimals of the counter fields, the counter number, the two exclusive bounds
// as text, and the expected MAX, with an invalid QVariant meaning SQL NULL.
void TestSql::highestReadingOfAnInterval_data() {
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("counter");
    QTest::addColumn<QString>("lo");
    QTest::addColumn<QString>("hi");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("first hour") << 0 << 1 << "39952.5"
                                << "39952.5416666667" << QVariant(118);
    QTest::newRow("second hour, other counter") << 0 << 2 << "39952.5416666667"
                                                << "39952.5833333333" << QVariant(119);
    // 39952.625 is 15:00. The last record is at 13:59:30, so nothing matches and MAX is null.
    QTest::newRow("hour without records is null") << 0 << 1 << "39952.625"
                                                  << "39952.6666666667" << QVariant();
    // Bounds from kNoon + 1 min to kNoon + 2 min. Only i = 1 (at 12:01:30) is inside, so the
    // result is 2·1 = 2.
    QTest::newRow("one minute") << 0 << 1 << "39952.5006944444"
                                << "39952.5013888889" << QVariant(2);
    // 39952.4 is exactly the lone record's stamp. The comparisons are strict, so it belongs to
    // neither interval whose bound it is, and falls only inside the "record inside" interval one
    // minute either side.
    QTest::newRow("record on the lower bound belongs to neither")
        << 0 << 1 << "39952.4"
        << "39952.4006944444" << QVariant();
    QTest::newRow("record on the upper bound belongs to neither") << 0 << 1 << "39952.3993055556"
                                                                  << "39952.4" << QVariant();
    QTest::newRow("record inside") << 0 << 1 << "39952.3993055556"
                                   << "39952.4006944444" << QVariant(999);
    // Compared as text, '39952...' > '9' would be false: the comparison must be numeric.
    QTest::newRow("numeric, not text, comparison") << 0 << 1 << "9"
                                                   << "100000" << QVariant(999);
    // With two decimals the counter fields hold reals, so the same interval must give 118.0 as a
    // double, which sameValue tells apart from int 118.
    QTest::newRow("real counters give a real") << 2 << 1 << "39952.5"
                                               << "39952.5416666667" << QVariant(118.0);
    QTest::newRow("real counters, no rows") << 2 << 1 << "39953"
                                            << "39954" << QVariant();
    // A bound that does not read as a number matches no record here, with the index on and off.
    QTest::newRow("bound that is no number") << 0 << 1 << "abc"
                                             << "abd" << QVariant();
}

// Each data row is checked with the range index on and off, and both must give exactly the
// expected value and type.
void TestSql::highestReadingOfAnInterval() {
    QFETCH(int, decimals);
    QFETCH(int, counter);
    QFETCH(QString, lo);
    QFETCH(QString, hi);
    QFETCH(QVariant, expected);
    QTemporaryDir dir;
    const QString temp = dir.filePath(QStringLiteral("temp.dbf"));
    writeTemp(temp, decimals);
    for (bool indexed : {true, false}) {
        setRangeIndexEnabled(indexed);
        Query q(kMax.arg(counter).arg(quoted(temp), lo, hi));
        q.open();
        // An aggregate over no matching records still returns one row, whose value is null.
        QCOMPARE(q.recordCount(), 1);
        const QVariant v = q.fieldByName(QStringLiteral("ValueC"));
        QVERIFY2(sameValue(v, expected), qPrintable(show(v)));
    }
}

// The rows run against a result table of five records built in resultTableAggregates: two at
// 12:00:00 (kInsert1, kInsert2) and three at 13:00:00.
void TestSql::resultTableAggregates_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QList<QVariantList>>("expected");
    const QString s1 = QStringLiteral("19.05.2009 12:00:00"),
                  s2 = QStringLiteral("19.05.2009 13:00:00");
    // Five records, whatever their blanks.
    QTest::newRow("count") << kCount << QList<QVariantList>{{5}};
    // INKolvo is 20 + 2 + 4 + 3 + 0 = 29 and OUTKolvo is 0 − 2 − 3 − 2 + 0 = −7. Blank fields are
    // null and add nothing.
    QTest::newRow("totals ignore nulls") << kTotals << QList<QVariantList>{{29, -7}};
    // The 13:00 group: INKolvo = 4 + 3 + 0 = 7, OUTKolvo = 3 + 2 − 0 = 5, IN12 = 4, OUT12 = 3.
    // Groups are ordered by the DateTime text.
    QTest::newRow("grid, in and out, groups and orders by text")
        << kGridInOut
        << QList<QVariantList>{{"39952,5", s1, 22, 2, 20, 0}, {"39952,5416666667", s2, 7, 5, 4, 3}};
    // In the carried form, the 13:00 group's IN12 is 4 + 3 = 7.
    QTest::newRow("grid, carried")
        << kGridCarried
        << QList<QVariantList>{{"39952,5", s1, 22, 0, 20, 0}, {"39952,5416666667", s2, 7, 0, 7, 3}};
    // IN777 is added to the table but never filled, so its SUM over five null fields is null, not
    // zero.
    QTest::newRow("vehicle without rows sums to null")
        << QStringLiteral("SELECT SUM(CAST(IN777 as integer)) as IN777 FROM %1")
        << QList<QVariantList>{{QVariant()}};
    // COUNT(IN12) counts only the two records that filled IN12, while COUNT(*) counts all five.
    QTest::newRow("blank field is null")
        << QStringLiteral("SELECT COUNT(IN12) as n, COUNT(*) as m FROM %1")
        << QList<QVariantList>{{2, 5}};
    // INKolvo is text, so ORDER BY sorts "0", "3", "4" as strings.
    QTest::newRow("where on text")
        << QStringLiteral("SELECT INKolvo FROM %1 WHERE DTSTR = '19.05.2009 13:00:00' ORDER BY "
                          "INKolvo")
        << QList<QVariantList>{{"0"}, {"3"}, {"4"}};
}

void TestSql::resultTableAggregates() {
    QFETCH(QString, sql);
    QFETCH(QList<QVariantList>, expected);
    // The table held in memory, and read from its file as the statements go (as a large one is).
    for (const qint64 limit : {kResidentTableBytes, qint64(0)}) {
        // Closing first gives a new engine, so the limit applies before the table is first
        // attached.
        Engine::closeForThisThread();
        Engine::forThisThread().setResidentTableLimit(limit);
        QTemporaryDir dir;
        const QString R = quoted(dir.filePath(QStringLiteral("result.dbf")));
        // Adds an IN777 column after OUT345, one vehicle column that no insert fills.
        exec(kCreateResult.arg(R).replace(QStringLiteral("OUT345 VARCHAR(10)"),
                                          QStringLiteral("OUT345 VARCHAR(10), IN777 VARCHAR(10)")));
        exec(kInsert1.arg(R));
        exec(kInsert2.arg(R));
        const QString row = QStringLiteral("INSERT INTO %1 (DateTime, DTSTR, INKolvo, OUTKolvo, "
                                           "%2, %3) VALUES ('39952,5416666667', "
                                           "'19.05.2009 13:00:00', '%4', '%5', '%4', '%5')");
        // arg(R, "IN12", "OUT12") fills %1 to %3, then .arg(4) fills both %4 and .arg(-3) both %5,
        // so this row has INKolvo = IN12 = '4' and OUTKolvo = OUT12 = '-3'.
        exec(row.arg(R, "IN12", "OUT12").arg(4).arg(-3));
        exec(row.arg(R, "IN345", "OUT345").arg(3).arg(-2));
        // A row with no vehicle column at all, which adds 0 to the counts and leaves every vehicle
        // column null.
        exec(QStringLiteral("INSERT INTO %1 (DateTime, DTSTR, INKolvo, OUTKolvo) VALUES "
                            "('39952,5416666667', '19.05.2009 13:00:00', '0', '0')")
                 .arg(R));
        COMPARE_ROWS(select(sql.arg(R)).rows, expected);
    }
}

// Random tables and statements, with a fixed seed, run with the range index and without it. Every
// statement must give the same rows, with the same types and names, either way.
void TestSql::indexAndScanGiveTheSameRows() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("temp.dbf"));
    // The fixed seed 11 makes the same 3000 rows and 450 statements on every run, so a failure can
    // be repeated.
    QRandomGenerator rng(11);
    QList<DbfRow> rows;
    for (int i = 0; i < 3000; ++i) {
        // About one stamp in 20 is null, and the others are −50..149 plus a quarter step (0, 0.25,
        // 0.5, 0.75), so equal stamps recur and bounds often fall exactly on them.
        QVariant stamp = rng.bounded(20) == 0
                             ? QVariant()
                             : QVariant(int(rng.bounded(200)) - 50 + int(rng.bounded(4)) * 0.25);
        // About one COUNTER1 in 10 is null, and the others are integers from −20 to 79.
        QVariant n = rng.bounded(10) == 0 ? QVariant() : QVariant(int(rng.bounded(100)) - 20);
        rows << DbfRow{stamp, n, rng.bounded(1000) / 10.0};
    }
    writeDbfTable(path,
                  {dbfNumeric("TDATETIME", 20, 12), dbfNumeric("COUNTER1", 10),
                   dbfNumeric("COUNTER2", 10, 1)},
                  rows);
    const QString T = quoted(path);
    QStringList statements;
    const char *ops[] = {">", ">=", "<", "<=", "="};
    for (int k = 0; k < 150; ++k) {
        // The lower bound a ranges from −80 to 179.75 with the same quarter steps, wider than the
        // stamps, so some intervals lie wholly outside the data. b = a + 0..39, so some intervals
        // have equal bounds.
        const double a = int(rng.bounded(260)) - 80 + int(rng.bounded(4)) * 0.25;
        const double b = a + int(rng.bounded(40));
        // op1 is > or >= and op2 is < or <=, so every open and closed end of an interval is tried.
        const char *op1 = ops[rng.bounded(2)];
        const char *op2 = ops[2 + rng.bounded(2)];
        statements << QStringLiteral("SELECT MAX(COUNTER1) as v, COUNT(*) as c FROM %1 WHERE "
                                     "(TDATETIME %2 '%3') AND (TDATETIME %4 '%5')")
                          .arg(T, op1)
                          .arg(a)
                          .arg(op2)
                          .arg(b);
        // Compares COUNTER1 with an integer literal, not a quoted one, under each of the five
        // operators, and returns rowid so that the order and identity of rows are compared too.
        statements << QStringLiteral(
                          "SELECT rowid, TDATETIME, COUNTER2 FROM %1 WHERE COUNTER1 %2 %3")
                          .arg(T, ops[rng.bounded(5)])
                          .arg(int(rng.bounded(100)) - 20);
        // Equality on the stamp combined with a second condition on another column.
        statements << QStringLiteral("SELECT SUM(COUNTER2) FROM %1 WHERE TDATETIME = '%2' AND "
                                     "COUNTER2 > 50.5")
                          .arg(T)
                          .arg(a);
    }
    // Edge bounds: text that is not a number, NULL, a blob literal, the largest 64-bit integer,
    // and a huge negative real. The index must give the same counts as the scan for each.
    statements
        << QStringLiteral("SELECT COUNT(*) FROM %1 WHERE TDATETIME > 'abc'").arg(T)
        << QStringLiteral("SELECT COUNT(*) FROM %1 WHERE TDATETIME < 'abc'").arg(T)
        << QStringLiteral("SELECT COUNT(*) FROM %1 WHERE TDATETIME < NULL").arg(T)
        << QStringLiteral("SELECT COUNT(*) FROM %1 WHERE TDATETIME > x'00'").arg(T)
        << QStringLiteral("SELECT COUNT(*) FROM %1 WHERE COUNTER1 > 9223372036854775807").arg(T)
        << QStringLiteral("SELECT COUNT(*) FROM %1 WHERE COUNTER1 >= -9.5e300").arg(T);
    QList<ResultSet> indexedSets;
    for (const QString &s : statements) {
        setRangeIndexEnabled(true);
        // The switch is set before each select, so both runs of a statement use the same engine
        // and differ only in the index.
        const ResultSet indexed = select(s);
        setRangeIndexEnabled(false);
        const ResultSet scanned = select(s);
        QVERIFY2(sameRows(indexed.rows, scanned.rows),
                 qPrintable(s + QStringLiteral(": ") + showRows(indexed.rows) +
                            QStringLiteral(" / ") + showRows(scanned.rows)));
        QCOMPARE(indexed.names, scanned.names);
        indexedSets << indexed;
    }
    // The same from the file, as a table too large to be held is read.
    setRangeIndexEnabled(true);
    // Limit 0 makes tables be read from their file as the statements go. Every statement must
    // still give the rows the indexed, held run gave.
    Engine::forThisThread().setResidentTableLimit(0);
    for (qsizetype i = 0; i < statements.size(); ++i)
        QVERIFY2(sameRows(indexedSets[i].rows, select(statements[i]).rows),
                 qPrintable(statements[i]));
    // Sets the limit back to kResidentTableBytes, the value resultTableAggregates uses for a table
    // held in memory.
    Engine::forThisThread().setResidentTableLimit(kResidentTableBytes);
}

// Runs one statement shape with 180 different bounds through the cache, then repeats every seventh
// of them on a new engine and compares the results.
void TestSql::cachedStatementsGiveTheSameResults() {
    QTemporaryDir dir;
    const QString temp = dir.filePath(QStringLiteral("temp.dbf"));
    writeTemp(temp);
    const QString T = quoted(temp);
    // The run's statements differ only in their bounds: they share one prepared statement.
    QList<QVariant> cached;
    for (int m = 0; m < 180; ++m) {
        // Intervals of one minute, starting 30 minutes before kNoon. For example, m = 30 gives
        // (kNoon, kNoon + 1 min), which holds only i = 0, so the value is 0. m = 0 lies before
        // every record and gives null. The 'g', 15 format keeps the bound text exact enough to
        // separate minutes.
        const QString lo = QString::number(kNoon + (m - 30) / 1440.0, 'g', 15);
        const QString hi = QString::number(kNoon + (m - 29) / 1440.0, 'g', 15);
        Query q(kMax.arg(1).arg(T, lo, hi));
        q.open();
        cached << q.fieldByName(QStringLiteral("ValueC"));
    }
    // All 180 statements differ only in their bound literals, so they map to one key and one
    // cached prepared statement.
    QCOMPARE(Engine::forThisThread().cachedStatementCount(), 1);
    for (int m = 0; m < 180; m += 7) {
        // Closing the engine before each select drops the cache, so the statement is prepared anew
        // and its result can be compared with the cached one.
        Engine::closeForThisThread();
        const QString lo = QString::number(kNoon + (m - 30) / 1440.0, 'g', 15);
        const QString hi = QString::number(kNoon + (m - 29) / 1440.0, 'g', 15);
        const ResultSet fresh = select(kMax.arg(1).arg(T, lo, hi));
        QVERIFY2(sameValue(fresh.rows[0][0], cached[m]), qPrintable(QString::number(m)));
    }
    // Literals that name result columns stay literals.
    ResultSet r = select(
        QStringLiteral("SELECT '5', MAX(COUNTER1) FROM %1 WHERE TDATETIME > '39952.55'").arg(T));
    // The literal '5' in the select list is not turned into a parameter, so the column keeps its
    // text as name and its text value. The WHERE bound 39952.55 is 72 minutes after noon, which
    // keeps i = 72..119, so MAX is 2·119 = 238.
    QCOMPARE(r.names, (QStringList{"'5'", "MAX(COUNTER1)"}));
    COMPARE_ROWS(r.rows, (QList<QVariantList>{{"5", 238}}));
    // '2' in the select list stays a literal while '3' in WHERE becomes a parameter. COUNTER1 < 3
    // keeps the records with 0 and 2, and the comparison with '2' gives 0 and 1.
    r = select(
        QStringLiteral("SELECT COUNTER1 = '2' AS two FROM %1 WHERE COUNTER1 < '3' ORDER BY 1")
            .arg(T));
    COMPARE_ROWS(r.rows, (QList<QVariantList>{{0}, {1}}));
}

// analyzeSql splits a statement into a key with the parameter literals replaced by ?, the values
// taken out (with '' unescaped to '), and the table names from FROM, INTO and CREATE TABLE,
// unescaped.
void TestSql::statementShapes_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("params");
    QTest::addColumn<QStringList>("tables");
    QTest::newRow("interval maximum")
        << "SELECT MAX(COUNTER1) as ValueC FROM '/d/temp.dbf' WHERE (TDATETIME > '39952.5') AND "
           "(TDATETIME < '39952.5416666667')"
        << "SELECT MAX(COUNTER1) as ValueC FROM '/d/temp.dbf' WHERE (TDATETIME > ?) AND "
           "(TDATETIME < ?)"
        << QStringList{"39952.5", "39952.5416666667"} << QStringList{"/d/temp.dbf"};
    // The doubled quote inside the path and inside the value is unescaped in params and tables,
    // but kept doubled in the key.
    QTest::newRow("insert values") << "INSERT INTO '/d/it''s.dbf' (A, B) VALUES ('x''y', '-2')"
                                   << "INSERT INTO '/d/it''s.dbf' (A, B) VALUES (?, ?)"
                                   << QStringList{"x'y", "-2"} << QStringList{"/d/it's.dbf"};
    // A VALUES entry that is an expression is left in the key, and nothing is taken out.
    QTest::newRow("expression in values stays")
        << "INSERT INTO 't' (A) VALUES ('a' || 'b')"
        << "INSERT INTO 't' (A) VALUES ('a' || 'b')" << QStringList{} << QStringList{"t"};
    // Select-list literals stay in the key. A double-quoted identifier names the table "t x".
    QTest::newRow("select list literal stays")
        << "SELECT 'a' = 'a' FROM \"t x\" WHERE y = 'b'"
        << "SELECT 'a' = 'a' FROM \"t x\" WHERE y = ?" << QStringList{"b"} << QStringList{"t x"};
    // The literal in the subquery's WHERE and the one in the outer WHERE become parameters, while
    // y = '2' in the select list stays. The tables are listed in order of appearance, and the
    // alias q is not a table.
    QTest::newRow("subquery in the where clause")
        << "SELECT (SELECT 1 FROM 'a' WHERE x = '1'), y = '2' FROM 'b', 'c' q WHERE z > '3'"
        << "SELECT (SELECT 1 FROM 'a' WHERE x = ?), y = '2' FROM 'b', 'c' q WHERE z > ?"
        << QStringList{"1", "3"} << QStringList{"a", "b", "c"};
    // A statement that already has its own ? is left whole, with no literal taken out, so its own
    // parameters keep their places.
    QTest::newRow("own parameters: nothing taken out")
        << "SELECT * FROM 't' WHERE a = ? AND b = '1'"
        << "SELECT * FROM 't' WHERE a = ? AND b = '1'" << QStringList{} << QStringList{"t"};
    // A quote inside a -- comment does not start a literal, so the later '1' is still found.
    QTest::newRow("quote in a comment")
        << "SELECT * FROM 't' -- it's\nWHERE a = '1'"
        << "SELECT * FROM 't' -- it's\nWHERE a = ?" << QStringList{"1"} << QStringList{"t"};
    QTest::newRow("create table") << "CREATE TABLE '/d/r.dbf' (DateTime VARCHAR(20))"
                                  << "CREATE TABLE '/d/r.dbf' (DateTime VARCHAR(20))"
                                  << QStringList{} << QStringList{"/d/r.dbf"};
    // A literal without its closing quote leaves the statement unchanged, with no parameters.
    QTest::newRow("unterminated literal")
        << "SELECT * FROM 't' WHERE a = 'x"
        << "SELECT * FROM 't' WHERE a = 'x" << QStringList{} << QStringList{"t"};
}

void TestSql::statementShapes() {
    QFETCH(QString, sql);
    QFETCH(QString, key);
    QFETCH(QStringList, params);
    QFETCH(QStringList, tables);
    // analyzeSql works on std::string, so the Qt strings are converted on the way in and out.
    const SqlShape s = analyzeSql(sql.toStdString());
    QCOMPARE(QString::fromStdString(s.key), key);
    QStringList got;
    for (const std::string &p : s.params)
        got << QString::fromStdString(p);
    QCOMPARE(got, params);
    QCOMPARE(s.tables, tables);
}

// A table follows its file on disk: a rewritten file is read again, a file with other columns
// gives the table its new columns, and a removed file is reported missing and detached.
void TestSql::tablesFollowTheirFiles() {
    fixtures::OddFolder dir;
    const QString temp = dir.path(QStringLiteral("temp.dbf"));
    const QString T = quoted(temp);
    // TDATETIME > '0' matches every record, including the lone 999 one, so the result is the
    // counter's largest value.
    const QString maxAll =
        QStringLiteral("SELECT MAX(COUNTER1) as v FROM %1 WHERE TDATETIME > '0'").arg(T);
    writeTemp(temp);
    COMPARE_ROWS(select(maxAll).rows, (QList<QVariantList>{{999}}));
    // The server rewrites the export: same columns, other values, maybe the same size.
    fixtures::writeTempTable(temp, {kNoon}, {{QVariant(555), QVariant(1)}});
    // The file now has one record with COUNTER1 = 555. A result of 999 would mean the old contents
    // were still used.
    COMPARE_ROWS(select(maxAll).rows, (QList<QVariantList>{{555}}));
    fixtures::writeTempTable(temp, {kNoon}, {{QVariant(556), QVariant(1)}});
    // A rewrite to a file of the same layout that differs only in one value must also be seen.
    COMPARE_ROWS(select(maxAll).rows, (QList<QVariantList>{{556}}));
    // Other columns: the table is declared anew.
    fixtures::writeTempTable(temp, {kNoon}, {{QVariant(7), QVariant(8)}}, 0, 3);
    // After this rewrite the file has a COUNTER4 column holding 8 and no COUNTER1, so the old
    // statement must fail on the missing column.
    COMPARE_ROWS(select(QStringLiteral("SELECT MAX(COUNTER4) as v FROM %1").arg(T)).rows,
                 (QList<QVariantList>{{8}}));
    QVERIFY(messageOf([&] { select(maxAll); }).contains(QStringLiteral("нет столбца COUNTER1")));
    // Gone is "no such table"; back again it is read again.
    QVERIFY(QFile::remove(temp));
    // The message names the path as given, and the engine must keep no table attached for it.
    QCOMPARE(messageOf([&] { select(maxAll); }),
             QStringLiteral("Таблица '%1' не найдена").arg(temp));
    QCOMPARE(Engine::forThisThread().attachedTables(), QStringList{});
    writeTemp(temp);
    // Writing the file back makes it readable again under the same path.
    COMPARE_ROWS(select(maxAll).rows, (QList<QVariantList>{{999}}));

    // A run deletes and recreates result.dbf with other vehicles.
    const QString result = dir.path(QStringLiteral("result.dbf"));
    const QString R = quoted(result);
    // The result table goes through the same cycle: created, filled, removed and then created with
    // other columns.
    exec(kCreateResult.arg(R));
    exec(kInsert1.arg(R));
    COMPARE_ROWS(select(kCount.arg(R)).rows, (QList<QVariantList>{{1}}));
    QVERIFY(QFile::remove(result));
    exec(QStringLiteral("CREATE TABLE %1 (DateTime VARCHAR(20), IN9 VARCHAR(10))").arg(R));
    // The recreated table starts empty, and its new column IN9 can take rows at once.
    COMPARE_ROWS(select(kCount.arg(R)).rows, (QList<QVariantList>{{0}}));
    exec(QStringLiteral("INSERT INTO %1 (DateTime, IN9) VALUES ('1', '2')").arg(R));
    COMPARE_ROWS(select(QStringLiteral("SELECT IN9 FROM %1").arg(R)).rows,
                 (QList<QVariantList>{{"2"}}));
}

// Two files whose paths differ only in case must stay two tables. The second round repeats the
// selects after both have been attached, so a cached table cannot answer for the other path.
void TestSql::pathsDifferingInCaseAreDifferentTables() {
    QTemporaryDir dir;
    const QString lower = dir.filePath(QStringLiteral("temp.dbf"));
    const QString upper = dir.filePath(QStringLiteral("TEMP.DBF"));
    fixtures::writeTempTable(lower, {kNoon}, {{QVariant(1), QVariant(1)}});
    fixtures::writeTempTable(upper, {kNoon}, {{QVariant(2), QVariant(2)}});
    const QString sql = QStringLiteral("SELECT MAX(COUNTER1) as v FROM %1");
    for (int round = 0; round < 2; ++round) {
        COMPARE_ROWS(select(sql.arg(quoted(lower))).rows, (QList<QVariantList>{{1}}));
        COMPARE_ROWS(select(sql.arg(quoted(upper))).rows, (QList<QVariantList>{{2}}));
    }
}

// Each row is a failing statement, whether it is run with open() or execSql(), the table the
// message must begin with, and text the message must contain.
void TestSql::failuresNameTheTableAndChangeNoFile_data() {
    QTest::addColumn<QString>(
        "sql"); // %R result.dbf, %T temp.dbf, %N new.dbf, %X damaged, %B bad numbers
    QTest::addColumn<bool>("open");
    QTest::addColumn<QString>("subject"); // R, T, N, X, B or - for none
    QTest::addColumn<QString>("message");
    QTest::newRow("no such table") << "SELECT COUNT(*) as count1 FROM %N" << true << "N"
                                   << "не найдена";
    QTest::newRow("table already exists") << "CREATE TABLE %R (A VARCHAR(10))" << false << "R"
                                          << "таблица уже существует";
    QTest::newRow("repeated column name")
        << "CREATE TABLE %N (DateTime VARCHAR(20), IN12 VARCHAR(10), OUT12 VARCHAR(10), IN12 "
           "VARCHAR(10))"
        << false << "N"
        << "имя столбца IN12 повторяется";
    QTest::newRow("repeated column name in another case")
        << "CREATE TABLE %N (DateTime VARCHAR(20), datetime VARCHAR(20))" << false << "N"
        << "повторяется";
    QTest::newRow("column name too long")
        << "CREATE TABLE %N (DateTime VARCHAR(20), OUT12345678901234567890123456789 VARCHAR(10))"
        << false << "N"
        << "слишком длинное имя столбца";
    QTest::newRow("negative device number")
        << "CREATE TABLE %N (DateTime VARCHAR(20), IN-517 VARCHAR(10), OUT-517 VARCHAR(10))"
        << false << "N"
        << "синтаксическая ошибка";
    QTest::newRow("character column without length")
        << "CREATE TABLE %N (A VARCHAR)" << false << "N"
        << "укажите длину";
    QTest::newRow("statement SQLite rejects") << "SELEC COUNT(*) FROM %R" << true << "R"
                                              << "синтаксическая ошибка около \"SELEC\"";
    QTest::newRow("no such column") << "SELECT MAX(COUNTER3) as ValueC FROM %T" << true << "T"
                                    << "нет столбца COUNTER3";
    QTest::newRow("insert into unknown column")
        << "INSERT INTO %R (DateTime, IN99) VALUES ('1', '2')" << false << "R"
        << "нет столбца IN99";
    QTest::newRow("value too long")
        << "INSERT INTO %R (DateTime, DTSTR) VALUES ('1', '123456789012345678901')" << false << "R"
        << "значение слишком длинное";
    // A multi-row insert whose second row is too long must write neither row. The file-unchanged
    // check in the test covers this.
    QTest::newRow("second row does not fit: neither is written")
        << "INSERT INTO %R (DateTime) VALUES ('1'), ('123456789012345678901')" << false << "R"
        << "значение слишком длинное";
    // The test changes byte 10 of this file's header, which in the dBASE header is the low byte of
    // the record length.
    QTest::newRow("damaged file") << "SELECT COUNT(*) as count1 FROM %X" << true << "X"
                                  << "длина записи";
    // The test turns the second record's "11" into "1x". The message must give the field, its
    // kind, the record number and the raw bytes.
    QTest::newRow("bad bytes in a numeric field")
        << "SELECT MAX(COUNTER1) FROM %B" << true << "B"
        << "недопустимые байты в поле COUNTER1 (число) записи 2: '1x'";
    // The same bad field met while the range index is built for the WHERE clause must be reported
    // the same way.
    QTest::newRow("bad bytes met by the index")
        << "SELECT MAX(COUNTER2) FROM %B WHERE COUNTER1 > '0'" << true << "B"
        << "недопустимые байты в поле COUNTER1";
    QTest::newRow("update") << "UPDATE %R SET INKolvo = '1'" << false << "R"
                            << "не поддерживается";
    QTest::newRow("delete") << "DELETE FROM %R" << false << "R"
                            << "не поддерживается";
    QTest::newRow("drop") << "DROP TABLE %R" << false << "R"
                          << "не поддерживается";
    QTest::newRow("two statements") << "SELECT COUNT(*) FROM %R; DELETE FROM %R" << false << "R"
                                    << "только один оператор";
    // open() on an INSERT must fail without inserting, and the unchanged result.dbf bytes prove
    // nothing was run.
    QTest::newRow("open of an insert runs nothing")
        << "INSERT INTO %R (DateTime) VALUES ('1')" << true << "R"
        << "не возвращает набор данных";
    // With no table to name, the subject is "-" and only the message text is checked.
    QTest::newRow("empty statement") << "" << false << "-"
                                     << "пустой оператор";
}

// Builds the five files, snapshots their bytes, runs the statement and expects a failure. It then
// checks that the message begins with the table's name, that no file changed, that new.dbf was not
// created, and that the layer still answers a query.
void TestSql::failuresNameTheTableAndChangeNoFile() {
    QFETCH(QString, sql);
    QFETCH(bool, open);
    QFETCH(QString, subject);
    QFETCH(QString, message);
    fixtures::OddFolder dir;
    QMap<QString, QString> paths{{"R", dir.path("result.dbf")},
                                 {"T", dir.path("temp.dbf")},
                                 {"N", dir.path("new.dbf")},
                                 {"X", dir.path("damaged.dbf")},
                                 {"B", dir.path("numbers.dbf")}};
    writeTemp(paths["T"]);
    exec(kCreateResult.arg(quoted(paths["R"])));
    exec(kInsert1.arg(quoted(paths["R"])));
    exec(kInsert2.arg(quoted(paths["R"])));
    // A valid one-record table whose header byte 10 is then increased by one, so the header's
    // record length no longer matches the records.
    fixtures::writeTempTable(paths["X"], {kNoon}, {{QVariant(1), QVariant(1)}});
    QByteArray damaged = fixtures::fileBytes(paths["X"]);
    damaged[10] = char(damaged[10] + 1);
    fixtures::writeBytes(paths["X"], damaged);
    // Two records: COUNTER1 = 1 and then 11. The last "11" in the file is taken to be the second
    // record's COUNTER1, and its second digit becomes 'x'.
    fixtures::writeTempTable(paths["B"], {kNoon, kNoon + 0.001},
                             {{QVariant(1), QVariant(1)}, {QVariant(11), QVariant(2)}});
    QByteArray numbers = fixtures::fileBytes(paths["B"]);
    const int at = numbers.lastIndexOf("11");
    numbers[at + 1] = 'x';
    fixtures::writeBytes(paths["B"], numbers);

    // The bytes are taken after all setup and before the statement, so any write the failing
    // statement makes shows as a difference.
    QMap<QString, QByteArray> before;
    for (auto it = paths.begin(); it != paths.end(); ++it)
        before[it.key()] = fixtures::fileBytes(it.value());
    // Each %R, %T, %N, %X and %B marker is replaced with the quoted path of its file.
    for (auto it = paths.begin(); it != paths.end(); ++it)
        sql.replace("%" + it.key(), quoted(it.value()));

    const QString m = messageOf([&] {
        Query q(sql);
        if (open)
            q.open();
        else
            q.execSql();
    });
    QVERIFY2(m.contains(message), qPrintable(m));
    // The message must start with the table phrase and the path exactly as built in paths.
    if (subject != u"-") {
        const QString prefix = QStringLiteral("Таблица '%1'").arg(paths[subject]);
        QVERIFY2(m.startsWith(prefix), qPrintable(m));
    }
    for (auto it = paths.begin(); it != paths.end(); ++it)
        QVERIFY2(fixtures::fileBytes(it.value()) == before[it.key()], qPrintable(it.key()));
    // A failed CREATE TABLE or SELECT on new.dbf must not leave the file behind.
    QVERIFY(!QFile::exists(paths["N"]));
    // The layer goes on working after the failure.
    COMPARE_ROWS(select(kCount.arg(quoted(paths["R"]))).rows, (QList<QVariantList>{{2}}));
}

void TestSql::largeTableFailingToReadMidScan() {
    // A table read from its file a window at a time, whose file fails at the Nth operation of a
    // statement: the statement fails with the cause (no crash, no partial sum), or, once the
    // failure comes too late to matter, gives the whole sum.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("big.dbf"));
    // Each record of one N(10) field takes 11 bytes with its deletion flag, so this many records
    // span more than two windows and the scan reads the file several times.
    const int records = int(2 * kStreamWindowBytes / 11) + 5; // several reads of the file
    QList<DbfRow> rows;
    for (int i = 0; i < records; ++i)
        rows << DbfRow{i % 7};
    writeDbfTable(path, {dbfNumeric("N", 10)}, rows);
    // The sum of i % 7 over a few thousand records stays well inside 32 bits, so the SUM comes
    // back as int and sameValue accepts the int expected.
    int expected = 0; // a sum that fits 32 bits comes as int
    for (int i = 0; i < records; ++i)
        expected += i % 7;
    // Limit 0 forces the windowed reading from the file, which this test checks.
    Engine::forThisThread().setResidentTableLimit(0);
    const QString sql = QStringLiteral("SELECT SUM(N) FROM %1").arg(quoted(path));
    // First, without faults, to confirm the expected sum.
    COMPARE_ROWS(select(sql).rows, (QList<QVariantList>{{expected}}));
    fixtures::FailingIo io;
    int failures = 0;
    // The nth file operation and every later one fail. n rises until the failure comes too late to
    // affect the statement. The bound of 40 stops the loop if the failure would always come in
    // time.
    for (int n = 1;; ++n) {
        QVERIFY(n < 40);
        fixtures::IoGuard guard(&io);
        io.failAt(n, FaultyIo::FromThenOn);
        QString message;
        QVariant sum;
        try {
            sum = select(sql).rows.value(0).value(0);
        } catch (const kp::EDatabaseError &e) {
            message = e.message();
        }
        // Disarmed before the checks and before the next round, so the select in the next
        // iteration starts without a fault left over.
        io.never();
        // When no fault was hit the statement must give the whole sum. Otherwise it must throw a
        // message naming the table, so a partial sum never comes back.
        if (!io.failed()) {
            QCOMPARE(sum, QVariant(expected));
            break;
        }
        ++failures;
        QVERIFY2(message.startsWith(QStringLiteral("Таблица '%1': не удалось").arg(path)),
                 qPrintable(message));
    }
    // Each of the file check and the windows must have been hit by some failure point, so at least
    // three rounds failed.
    QVERIFY(failures >= 3); // the check of the file, then each of the windows
    // Sets the limit back so that later work on this thread holds tables in memory.
    Engine::forThisThread().setResidentTableLimit(kResidentTableBytes);
}

void TestSql::insertFailingAtTheNthOperationKeepsTheTable_data() {
    QTest::addColumn<bool>("permanent");
    QTest::newRow("one failure") << false;
    QTest::newRow("every operation from then on") << true;
}

// Injects a failure at the nth file operation of one insert, with n rising. Until the insert
// succeeds, each failure must leave the two earlier rows as they were, as read by each reader. The
// test then checks the final totals.
void TestSql::insertFailingAtTheNthOperationKeepsTheTable() {
    QFETCH(bool, permanent);
    QTemporaryDir dir;
    const QString result = dir.filePath(QStringLiteral("result.dbf"));
    const QString R = quoted(result);
    exec(kCreateResult.arg(R));
    exec(kInsert1.arg(R));
    exec(kInsert2.arg(R));
    fixtures::FailingIo io;
    // n is declared outside the loop so the check after it can see how many rounds were needed.
    int n = 1;
    for (;; ++n) {
        QVERIFY(n < 40);
        bool failed = false;
        {
            fixtures::IoGuard guard(&io);
            // permanent selects between a single failed operation and every operation from the nth
            // on.
            io.failAt(n, permanent ? FaultyIo::FromThenOn : FaultyIo::Once);
            try {
                // Replacing every '20' with '7' sets both INKolvo and IN12 to 7, which the final
                // totals check (29 = 20 + 2 + 7).
                exec(kInsert1.arg(R).replace("'20'", "'7'"));
            } catch (const kp::EDatabaseError &e) {
                failed = true;
                QVERIFY2(e.message().contains(result), qPrintable(e.message()));
            }
            io.never();
            // A failure after the count was written (the final fstat) leaves a good insert.
            QVERIFY(!failed || io.failed());
        }
        // The first n at which the insert succeeds ends the loop.
        if (!failed) break;
        // The header's count is unchanged and the table reads with the rows it had, in the
        // independent reader, in ours and through SQL.
        const DbfTable t = DbfTable::read(result);
        QCOMPARE(t.recordCount(), 2);
        // Cell (1, 2) is the second record's INKolvo, written as '2' by kInsert2.
        QCOMPARE(t.value(1, 2).toString(), QStringLiteral("2"));
        // A reader that stops at the end mark agrees, unless the file refused even the end
        // mark's repair (every operation failing).
        if (!permanent) QCOMPARE(fixtures::independentRead(result)["records"].toArray().size(), 2);
        // The SQL layer must also see two rows after the failure.
        COMPARE_ROWS(select(kCount.arg(R)).rows, (QList<QVariantList>{{2}}));
    }
    // At least the first two failure points must have made the insert fail.
    QVERIFY(n > 2);
    // With the insert in, INKolvo is 20 + 2 + 7 = 29 and OUTKolvo is 0 − 2 + 0 = −2.
    COMPARE_ROWS(select(kTotals.arg(R)).rows, (QList<QVariantList>{{29, -2}}));
    QCOMPARE(fixtures::independentRead(result)["records"].toArray().size(), 3);
}

// A row gives a number of vehicles, each adding an INn and OUTn column, the first device number,
// and the expected error, or empty when the table must be created.
void TestSql::resultTableForManyVehicles_data() {
    QTest::addColumn<int>("vehicles");
    QTest::addColumn<qint64>("firstDevice");
    QTest::addColumn<QString>("message"); // empty: created
    // 125 vehicles give 4 + 250 = 254 columns, and the longest name is OUT1000124, of ten
    // characters.
    QTest::newRow("125 vehicles of 7 digits: dBASE III") << 125 << qint64(1000000) << QString();
    // 510 vehicles give 1024 columns with names up to 13 characters (OUT1234567509).
    QTest::newRow("510 vehicles of 10 digits: level 7") << 510 << qint64(1234567000) << QString();
    // One more vehicle, for 1026 columns, must be refused and must leave no file.
    QTest::newRow("511 vehicles") << 511 << qint64(1) << QStringLiteral("слишком много столбцов");
    // firstDevice 0 makes every device number 0, so the second pair repeats IN0 and OUT0.
    QTest::newRow("device number twice")
        << 2 << qint64(0) << QStringLiteral("имя столбца IN0 повторяется");
}

void TestSql::resultTableForManyVehicles() {
    QFETCH(int, vehicles);
    QFETCH(qint64, firstDevice);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString result = dir.filePath(QStringLiteral("result.dbf"));
    const QString R = quoted(result);
    QString columns;
    QList<qint64> devices;
    for (int i = 0; i < vehicles; ++i)
        devices << (firstDevice ? firstDevice + i : 0);
    for (qint64 d : devices)
        columns += QStringLiteral(", IN%1 VARCHAR(10), OUT%1 VARCHAR(10)").arg(d);
    const QString create =
        QStringLiteral("CREATE TABLE %1 (DateTime VARCHAR(20), DTSTR VARCHAR(20), "
                       "INKolvo VARCHAR(10), OUTKolvo VARCHAR(10) %2)")
            .arg(R, columns);
    if (!message.isEmpty()) {
        const QString m = messageOf([&] { exec(create); });
        QVERIFY2(m.contains(message) && m.contains(result), qPrintable(m));
        // A refused CREATE TABLE must create no file.
        QVERIFY(!QFile::exists(result));
        return;
    }
    exec(create);
    const DbfTable t = DbfTable::read(result);
    QCOMPARE(t.fieldCount(), 4 + 2 * vehicles);
    // The test expects the DBase3 layout for up to 125 vehicles and Level7 above that.
    QCOMPARE(t.layout(), vehicles > 125 ? DbfLayout::Level7 : DbfLayout::DBase3);
    const qint64 last = devices.last();
    // Fills only the last vehicle's pair, the last column of the table, to show that it is written
    // and read in the right place.
    exec(QStringLiteral("INSERT INTO %1 (DateTime, DTSTR, INKolvo, OUTKolvo, IN%2, OUT%2) VALUES "
                        "('39952,5', '19.05.2009 12:00:00', '0', '-3', '0', '-3')")
             .arg(R)
             .arg(last));
    // −(−3) summed over the one row gives 3.
    COMPARE_ROWS(
        select(
            QStringLiteral("SELECT SUM(-CAST(OUT%2 as integer)) as OUT%2 FROM %1").arg(R).arg(last))
            .rows,
        (QList<QVariantList>{{3}}));
}

// Walks a Query through its states: empty and closed, executing statements, opening a select,
// moving over rows past the end and back, reading by name and index, and closing while a caller
// still holds the result set.
void TestSql::queryObjectWalksItsRows() {
    QTemporaryDir dir;
    const QString R = quoted(dir.filePath(QStringLiteral("result.dbf")));
    // A Query with no SQL is closed and at eof with no records, and reading a field is an error,
    // not a null value.
    Query q;
    QVERIFY(!q.isOpen());
    QVERIFY(q.eof());
    QCOMPARE(q.recordCount(), 0);
    QVERIFY(messageOf([&] { q.fieldByName("x"); }).contains(QStringLiteral("не открыт")));
    q.setSql(kCreateResult.arg(R));
    q.execSql();
    // clear() empties the SQL text, so the next setSql starts from nothing.
    q.clear();
    QVERIFY(q.sql().isEmpty());
    q.setSql(kInsert1.arg(R));
    q.execSql();
    q.setSql(kInsert2.arg(R));
    q.execSql();
    // INKolvo is text, so DESC puts "20" before "2".
    q.setSql(QStringLiteral("SELECT INKolvo, DTSTR FROM %1 ORDER BY INKolvo DESC").arg(R));
    q.open();
    QVERIFY(q.isOpen());
    QCOMPARE(q.fieldNames(), (QStringList{"INKolvo", "DTSTR"}));
    QCOMPARE(q.recordCount(), 2);
    // Field names match in any case.
    QCOMPARE(q.fieldByName("inkolvo").toString(), QStringLiteral("20")); // any case
    q.next();
    QCOMPARE(q.fieldByName("INKolvo").toString(), QStringLiteral("2"));
    // recNo counts from 0, so after one next() it is 1.
    QCOMPARE(q.recNo(), 1);
    q.next();
    QVERIFY(q.eof());
    // Past the last row, reading a field throws instead of returning the last values.
    QVERIFY(messageOf([&] {
                q.fieldByName("INKolvo");
            }).contains(QStringLiteral("нет текущей строки")));
    // first() returns from eof to row 0, where value(1) is DTSTR by position.
    q.first();
    QVERIFY(!q.eof());
    QCOMPARE(q.value(1).toString(), QStringLiteral("19.05.2009 12:00:00"));
    QCOMPARE(messageOf([&] { q.fieldByName("IN12"); }), QStringLiteral("Поле 'IN12' не найдено"));
    // resultSet() hands out a shared handle. The rows it holds stay readable after clear() closes
    // the query.
    const auto rows = q.resultSet();
    q.clear(); // closes
    QVERIFY(!q.isOpen());
    QCOMPARE(rows->rows.size(), 2); // what was read stays with whoever holds it
    // A statement with a result set may be executed; its rows are dropped.
    q.setSql(kCount.arg(R));
    // Executing a select runs it and keeps no rows, so the query stays closed.
    q.execSql();
    QVERIFY(!q.isOpen());
}

// Two threads each create and fill their own result table while reading temp.dbf at the same time.
// Neither may see an error, and afterwards this thread must see both tables' final counts.
void TestSql::eachThreadHasItsOwnConnection() {
    QTemporaryDir dir;
    const QString temp = dir.filePath(QStringLiteral("temp.dbf"));
    writeTemp(temp);
    QStringList errors;
    // Failures are caught in the worker and stored in strings, which are checked on the test
    // thread once both threads are done.
    auto work = [&](const QString &result, int rows, QString *error) {
        try {
            const QString R = quoted(result);
            exec(kCreateResult.arg(R));
            for (int i = 0; i < rows; ++i) {
                exec(kInsert1.arg(R));
                select(kMax.arg(1).arg(quoted(temp), "39952.5", "39952.5416666667"));
            }
        } catch (const kp::EDatabaseError &e) {
            *error = e.message();
        }
    };
    QString e1, e2;
    const QString r1 = dir.filePath("r1.dbf"), r2 = dir.filePath("r2.dbf");
    // The worker's 300 rows and this thread's 200 differ, so the final counts show that each table
    // got only its own inserts.
    std::unique_ptr<QThread> t(QThread::create([&] { work(r1, 300, &e1); }));
    t->start();
    work(r2, 200, &e2);
    // Waits up to 60 seconds for the worker. A timeout fails the test instead of hanging.
    QVERIFY(t->wait(60000));
    QCOMPARE(e1, QString());
    QCOMPARE(e2, QString());
    // Rows another thread appended are seen here: the file changed, so it is read again.
    COMPARE_ROWS(select(kCount.arg(quoted(r1))).rows, (QList<QVariantList>{{300}}));
    // r2 was written on this thread and must also count its 200 rows.
    COMPARE_ROWS(select(kCount.arg(quoted(r2))).rows, (QList<QVariantList>{{200}}));
}

KP_TEST_SUITE(TestSql)
#include "TestSql.moc"
