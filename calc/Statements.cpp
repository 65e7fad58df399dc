/*
 * Builds the SQL text of each statement of a run by plain string concatenation. Table paths go
 * through quotedTable, while times and bounds are placed between single quotes and numbers are
 * written as decimal digits. Nothing here runs a query: each function only returns the statement.
 */
#include "Statements.h"

#include "platform/localsql/SqlText.h"

namespace kp::calc {

using kp::localsql::quotedTable;

// Each device adds a pair of VARCHAR(10) columns led by a comma, so devices {"5", "7"} give ", IN5
// VARCHAR(10), OUT5 VARCHAR(10), IN7 VARCHAR(10), OUT7 VARCHAR(10)". An empty list leaves only the
// four common columns.
QString createResultTableSql(const QString &resultPath, const QStringList &devices) {
    QString columns;
    for (const QString &n : devices)
        columns += QStringLiteral(", IN") + n + QStringLiteral(" VARCHAR(10), OUT") + n +
                   QStringLiteral(" VARCHAR(10)");
    return QStringLiteral("CREATE TABLE ") + quotedTable(resultPath) +
           QStringLiteral(" (DateTime VARCHAR(20), DTSTR VARCHAR(20), INKolvo VARCHAR(10), "
                          "OUTKolvo VARCHAR(10) ") +
           columns + u')';
}

// Both bounds are exclusive, so a record stamped exactly lo or hi is left out. Input 2 reads the
// column COUNTER2.
QString intervalMaxSql(const QString &tempPath, int input, const QString &lo, const QString &hi) {
    return QStringLiteral("SELECT MAX(COUNTER") + QString::number(input) +
           QStringLiteral(") as ValueC FROM ") + quotedTable(tempPath) +
           QStringLiteral(" WHERE (TDATETIME > '") + lo + QStringLiteral("') AND (TDATETIME < '") +
           hi + QStringLiteral("')");
}

QString lastRecordSql(const QString &tempPath, const QString &lo, const QString &hi) {
    return QStringLiteral("SELECT MAX(TDATETIME) as LastT FROM ") + quotedTable(tempPath) +
           QStringLiteral(" WHERE (TDATETIME > '") + lo + QStringLiteral("') AND (TDATETIME < '") +
           hi + QStringLiteral("')");
}

QString exportSpanSql(const QString &tempPath) {
    return QStringLiteral("SELECT MIN(TDATETIME) as First, MAX(TDATETIME) as Last FROM ") +
           quotedTable(tempPath);
}

QString insertRowSql(const QString &resultPath, InputRole role, const QString &device,
                     const QString &dateTime, const QString &dtStr, std::int64_t in,
                     std::int64_t out) {
    const QString head = QStringLiteral("INSERT INTO ") + quotedTable(resultPath);
    const QString values = QStringLiteral(" VALUES ('") + dateTime + QStringLiteral("', '") +
                           dtStr + QStringLiteral("', '");
    const QString i = QString::number(in);
    const QString o = QString::number(out);
    const QString sep = QStringLiteral("', '");
    // Only the order of the column list differs between the branches, and the values follow that
    // order. Either way INKolvo and IN<device> get `in`, and OUTKolvo and OUT<device> get `out`:
    // in 3 and out -2 put 3, 3, -2, -2 into those four columns.
    if (role == InputRole::Carried)
        return head + QStringLiteral(" (DateTime, DTSTR, INKolvo, IN") + device +
               QStringLiteral(", OUTKolvo, OUT") + device + u')' + values + i + sep + i + sep + o +
               sep + o + QStringLiteral("')");
    return head + QStringLiteral(" (DateTime, DTSTR, INKolvo, OUTKolvo, IN") + device +
           QStringLiteral(", OUT") + device + u')' + values + i + sep + o + sep + i + sep + o +
           QStringLiteral("')");
}

} // namespace kp::calc
