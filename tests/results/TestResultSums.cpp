// The result display's one pass against its statements: random result tables (vehicles, blank
// fields, negative counts, odd times, texts CAST makes something of, deleted records) displayed
// both ways in every mode, every cell compared with its type; the integer cast against SQLite's
// own; the tables the one pass leaves to the statements.
#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/GroupSums.h"
#include "platform/localsql/Query.h"
#include "results/ResultDisplay.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace kp::results;
using kp::localsql::DbfField;
using kp::localsql::DbfRow;

// Each private slot runs as its own Qt Test case, and each slot ending in _data feeds rows to the
// slot of the same name without that suffix.
class TestResultSums : public QObject {
    Q_OBJECT
private slots:
    void castAsSqliteDoes_data();
    void castAsSqliteDoes();
    void onePassGivesTheStatementsResults();
    void tablesLeftToTheStatements_data();
    void tablesLeftToTheStatements();
    void changedTableIsReadAgain();
};

// The texts cover signs, leading blanks and zeros, fractions, exponents, trailing junk, hex, and
// values at and just past both 64-bit limits; each text also names its row.
void TestResultSums::castAsSqliteDoes_data() {
    QTest::addColumn<QString>("text");
    const char *texts[] = {"0",
                           "12",
                           "-7",
                           "+5",
                           "  42",
                           "\t\n 9",
                           "007",
                           "-0",
                           "1.9",
                           "-2.5",
                           "1e3",
                           "12abc",
                           "abc",
                           "- 3",
                           "+-3",
                           "0x1F",
                           "9223372036854775807",
                           "9223372036854775808",
                           "-9223372036854775808",
                           "-9223372036854775809",
                           "99999999999999999999",
                           "00000000000000000000000012",
                           "1234567890123456789012"};
    for (const char *t : texts)
        QTest::newRow(t) << QString::fromLatin1(t);
}

void TestResultSums::castAsSqliteDoes() {
    QFETCH(QString, text);
    QString quoted = text;
    // Single quotes are doubled so the text stays one SQL string literal; no current row holds a
    // quote, but an added row might.
    quoted.replace(u'\'', QStringLiteral("''"));
    // The same text goes through the query's CAST, and castTextToInteger must give the same 64-bit
    // value for every row, including the ones that overflow.
    kp::localsql::Query q(QStringLiteral("SELECT CAST('") + quoted +
                          QStringLiteral("' as integer) as v"));
    q.open();
    QCOMPARE(kp::localsql::castTextToInteger(text.toStdString()),
             q.fieldByName(QStringLiteral("v")).toLongLong());
}

namespace {

using Rows = QList<QVariantList>;

// Values with their type: the database layer's int and qlonglong are different answers.
QString described(const QVariant &v) {
    // Null is checked first, so a null cell and an empty string read differently ("null" against
    // "QString:").
    if (v.isNull()) return QStringLiteral("null");
    return QString::fromLatin1(v.typeName()) + u':' + v.toString();
}

void compareQueries(const kp::localsql::Query &onePass, const kp::localsql::Query &statements,
                    const QString &what) {
    // A failed check in this helper returns from the helper only; the calling test is already
    // marked failed and goes on.
    QVERIFY2(onePass.isOpen() && statements.isOpen(), qPrintable(what));
    QCOMPARE(onePass.fieldNames(), statements.fieldNames());
    const Rows &a = onePass.resultSet()->rows;
    const Rows &b = statements.resultSet()->rows;
    // Row counts are compared before any indexing, so a[r] and b[r] both exist in the loop.
    QCOMPARE(a.size(), b.size());
    for (qsizetype r = 0; r < a.size(); ++r) {
        QCOMPARE(a[r].size(), b[r].size());
        // Column names in the message come from the statements query; the names check above makes
        // them the one-pass names too.
        for (qsizetype c = 0; c < a[r].size(); ++c)
            QVERIFY2(described(a[r][c]) == described(b[r][c]),
                     qPrintable(QStringLiteral("%1, row %2, column %3: %4 against %5")
                                    .arg(what)
                                    .arg(r)
                                    .arg(statements.fieldNames().at(c), described(a[r][c]),
                                         described(b[r][c]))));
    }
}

QString pick(QRandomGenerator &g, const QStringList &from) {
    return from.at(qsizetype(g.bounded(quint32(from.size()))));
}

// A count as the run writes it, or one of the texts a damaged or foreign table may hold.
QString randomCount(QRandomGenerator &g) {
    static const QStringList odd{"",           " ",          "0",          "-0",   " 12",
                                 "+5",         "1.9",        "-2.5",       "abc",  "12abc",
                                 "1e3",        "007",        "тест",       "- 3",  "\t4",
                                 "2147483648", "-999999999", "9999999999", "99999"};
    // One in four gives an empty count, one in four an odd text, and the other half a plain number
    // from -40 to 59.
    switch (g.bounded(4)) {
    case 0:
        return QString();
    case 1:
        return pick(g, odd);
    default:
        return QString::number(int(g.bounded(-40, 60)));
    }
}

// Device numbers are kept as text for the column names, and their input roles are keyed by the
// same number as an int.
struct RandomTable {
    QString path;
    QStringList devices;
    QMap<std::int32_t, kp::config::InputRoles> roles;
};

RandomTable writeRandomTable(QRandomGenerator &g, const QString &path) {
    RandomTable t;
    t.path = path;
    // Zero to four vehicles, so some tables have only the four fixed columns.
    const int vehicles = int(g.bounded(0, 5));
    QList<DbfField> fields{
        kp::localsql::dbfCharacter("DateTime", 20), kp::localsql::dbfCharacter("DTSTR", 20),
        kp::localsql::dbfCharacter("INKolvo", 10), kp::localsql::dbfCharacter("OUTKolvo", 10)};
    // A number drawn twice is drawn again, so no IN/OUT column pair is written twice; device v's
    // pair ends up at columns 4+2v and 5+2v.
    while (t.devices.size() < vehicles) {
        const QString n = QString::number(g.bounded(1, 70000));
        if (t.devices.contains(n)) continue;
        t.devices << n;
        fields << kp::localsql::dbfCharacter("IN" + n, 10)
               << kp::localsql::dbfCharacter("OUT" + n, 10);
        // Entering, leaving, carried or none on four inputs: some vehicles have a load.
        kp::config::InputRoles roles;
        for (kp::config::InputRole &r : roles)
            r = kp::config::inputRoleFromStored(int(g.bounded(0, 5)));
        t.roles.insert(n.toInt(), roles);
    }
    // A few moments, some written twice with another display text, some odd.
    const QStringList times{"39952,5",  "39952,541666666667",
                            "39952,5",  "39953",
                            "39952,45", "39952,458333333333",
                            " 39952,5", "abc",
                            "",         "39952.5",
                            "Ёлка",     "100000"};
    const QStringList texts{
        "19.05.2009 12:00:00", "19.05.2009 13:00:00", "20.05.2009", "", "ёж", "Я"};
    QList<DbfRow> rows;
    // Zero to 59 records, so a table can be empty and yield no rows.
    const int count = int(g.bounded(0, 60));
    for (int r = 0; r < count; ++r) {
        DbfRow row(fields.size());
        row[0] = pick(g, times);
        // Three times in four, DTSTR is one of the first two texts; otherwise it is any of the
        // six, empty and non-Latin ones included.
        row[1] = g.bounded(4) == 0 ? pick(g, texts) : texts.at(int(g.bounded(2)));
        row[2] = randomCount(g);
        row[3] = randomCount(g);
        if (vehicles > 0) {
            const int v = int(g.bounded(vehicles));
            // Only one vehicle per record gets counts here; the other vehicles' cells stay as the
            // row was built.
            row[4 + 2 * v] = randomCount(g);
            row[5 + 2 * v] = randomCount(g);
            // Now and then a second vehicle in the same record, as a foreign table may have.
            if (g.bounded(8) == 0) row[4 + 2 * int(g.bounded(vehicles))] = randomCount(g);
        }
        rows << row;
    }
    kp::localsql::writeDbfTable(path, fields, rows);
    // Some records deleted, as another program may leave them.
    if (count > 0 && g.bounded(3) == 0) {
        const kp::localsql::DbfTable table = kp::localsql::DbfTable::read(path);
        QFile f(path);
        if (f.open(QIODevice::ReadWrite)) {
            for (int i = 0; i < 3; ++i) {
                // Header length plus record index times record length is the first byte of that
                // record, its deletion flag; a '*' there marks it deleted. The three picks may
                // repeat, so one to three records are deleted. If the file fails to open, the
                // table stays undamaged.
                f.seek(table.headerLength() + qint64(g.bounded(count)) * table.recordLength());
                f.write("*", 1);
            }
        }
    }
    return t;
}

} // namespace

void TestResultSums::onePassGivesTheStatementsResults() {
    QTemporaryDir tmp;
    // A fixed seed gives the same 60 tables on every run, so a failure can be reproduced from its
    // round number.
    QRandomGenerator g(20091905);
    int tables = 0;
    // Sixty rounds in two modes give at most 120 comparisons. The final check needs more than 100
    // of them with rows, so no more than 19 may come out empty.
    for (int round = 0; round < 60; ++round) {
        const QString path = tmp.filePath(QStringLiteral("result%1.dbf").arg(round));
        const RandomTable t = writeRandomTable(g, path);
        // Mode Load reads a load table of its own (results/Load.h), not the sums.
        for (DisplayMode mode : {DisplayMode::InOut, DisplayMode::Sum}) {
            // Both displays get the same locale, so their formatted texts can be compared as they
            // are.
            const QLocale ru(QLocale::Russian, QLocale::Russia);
            ResultDisplay onePass(ru, Aggregation::OnePass);
            ResultDisplay statements(ru, Aggregation::Statements);
            onePass.setInputRoles(t.roles);
            statements.setInputRoles(t.roles);
            // The tables are damaged on purpose: the two sums are compared, not refused.
            onePass.setFieldCheck(false);
            statements.setFieldCheck(false);
            const QString what = QStringLiteral("table %1, mode %2").arg(round).arg(int(mode));
            // The statements' row count is the reference, and the one-pass display must return the
            // same count.
            const qlonglong rows = statements.show(path, t.devices, mode);
            QCOMPARE(onePass.show(path, t.devices, mode), rows);
            QCOMPARE(described(onePass.rowCountQuery().fieldByName("count1")),
                     described(statements.rowCountQuery().fieldByName("count1")));
            // With no rows there is nothing more to compare, and whether one pass was used is not
            // checked.
            if (rows == 0) continue;
            // One pass must really run on every table with rows; otherwise this would compare the
            // statements with themselves.
            QVERIFY2(onePass.usedOnePass(), qPrintable(what));
            QVERIFY(!statements.usedOnePass());
            QCOMPARE(onePass.totals(), statements.totals());
            compareQueries(onePass.chartQuery(), statements.chartQuery(), what + " chart");
            compareQueries(onePass.gridQuery(), statements.gridQuery(), what + " grid");
            ++tables;
        }
    }
    // The random tables must have given something to compare.
    QVERIFY2(tables > 100, qPrintable(QString::number(tables)));
}

void TestResultSums::tablesLeftToTheStatements_data() {
    QTest::addColumn<QList<DbfField>>("fields");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<DbfRow>("row");
    QTest::addColumn<QByteArray>("countBytes"); // written over INKolvo's bytes
    QTest::addColumn<bool>("fails");
    const QList<DbfField> plain{
        kp::localsql::dbfCharacter("DateTime", 20), kp::localsql::dbfCharacter("DTSTR", 20),
        kp::localsql::dbfCharacter("INKolvo", 10), kp::localsql::dbfCharacter("OUTKolvo", 10)};
    // Device 12 is listed, but the table has no IN12 or OUT12 columns, so both displays must fail
    // with the same message.
    QTest::newRow("a device without its columns")
        << plain << QStringList{"12"} << DbfRow{"39952,5", "19.05.2009 12:00:00", "1", "-1"}
        << QByteArray() << true;
    QList<DbfField> numericKey = plain;
    numericKey[0] = kp::localsql::dbfNumeric("DateTime", 12, 4);
    QTest::newRow("a numeric moment")
        << numericKey << QStringList{} << DbfRow{39952.5, "19.05.2009 12:00:00", "1", "-1"}
        << QByteArray() << false;
    // A numeric INKolvo is written as 2.75, and then its first bytes are overwritten with text
    // that is not a number; both displays must fail alike.
    QList<DbfField> numericCount = plain;
    numericCount[2] = kp::localsql::dbfNumeric("INKolvo", 10, 2);
    QTest::newRow("a count of bad bytes")
        << numericCount << QStringList{} << DbfRow{"39952,5", "19.05.2009 12:00:00", 2.75, "-1"}
        << QByteArray("12x4") << true;
}

void TestResultSums::tablesLeftToTheStatements() {
    QFETCH(QList<DbfField>, fields);
    QFETCH(QStringList, devices);
    QFETCH(DbfRow, row);
    QFETCH(QByteArray, countBytes);
    QFETCH(bool, fails);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("result.dbf"));
    kp::localsql::writeDbfTable(path, fields, {row});
    if (!countBytes.isEmpty()) {
        const kp::localsql::DbfTable t = kp::localsql::DbfTable::read(path);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Seeks to where INKolvo's bytes begin in the single record, using the table's own field
        // offset.
        QVERIFY(f.seek(t.headerLength() + t.fieldOffset(2)));
        QCOMPARE(f.write(countBytes), countBytes.size());
    }
    // onePass uses ResultDisplay's defaults, while statements is forced to
    // Aggregation::Statements.
    ResultDisplay onePass, statements(QLocale::system(), Aggregation::Statements);
    QString onePassError, statementsError;
    // Each display is tried on its own, so the second still runs when the first throws; any other
    // exception type fails the test.
    try {
        statements.show(path, devices, DisplayMode::InOut);
    } catch (const kp::EDatabaseError &e) {
        statementsError = e.message();
    }
    try {
        onePass.show(path, devices, DisplayMode::InOut);
    } catch (const kp::EDatabaseError &e) {
        onePassError = e.message();
    }
    QCOMPARE(onePassError.isEmpty(), !fails);
    // The messages must match exactly, which also covers both being empty.
    QCOMPARE(onePassError, statementsError);
    // In every row the table is handed to the statements, so one pass must not have been used.
    QVERIFY(!onePass.usedOnePass());
    if (!fails) compareQueries(onePass.gridQuery(), statements.gridQuery(), "grid");
}

// The same display object shows the same path twice, and the second show must pick up the appended
// record rather than reuse the first read.
void TestResultSums::changedTableIsReadAgain() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("result.dbf"));
    const QList<DbfField> fields{
        kp::localsql::dbfCharacter("DateTime", 20), kp::localsql::dbfCharacter("DTSTR", 20),
        kp::localsql::dbfCharacter("INKolvo", 10), kp::localsql::dbfCharacter("OUTKolvo", 10)};
    kp::localsql::writeDbfTable(path, fields, {{"39952,5", "19.05.2009 12:00:00", "3", "-1"}});
    ResultDisplay display;
    QCOMPARE(display.show(path, {}, DisplayMode::InOut), qlonglong(1));
    QCOMPARE(display.totals().in, QStringLiteral("3"));
    kp::localsql::DbfAppender(path).append({{"39952,5", "19.05.2009 12:00:00", "4", "-1"}});
    QCOMPARE(display.show(path, {}, DisplayMode::InOut), qlonglong(2));
    // After the append the totals are 3 + 4 = 7, as text.
    QCOMPARE(display.totals().in, QStringLiteral("7"));
    // Both records carry the same DateTime and DTSTR, and the grid must show them as a single row.
    QCOMPARE(display.gridQuery().resultSet()->rows.size(), 1);
}

// The tests run under a core application with no GUI.
QTEST_GUILESS_MAIN(TestResultSums)
#include "TestResultSums.moc"
