/*
 * Builds the files and folders the database tests work against: an awkward folder inside a
 * temporary directory, SQL-quoted paths, raw byte snapshots and rewrites of files, a scratch table
 * shaped like the server export, and a second reading of a table by a Python dbfread script run in
 * a child process. The helpers share no state, and each call opens and closes its own file or
 * process.
 */
#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <cerrno>

namespace fixtures {

OddFolder::OddFolder() {
    // The folder sits under root_, so it is removed with the temporary directory when the object
    // goes away.
    dir_ = root_.path() + QStringLiteral("/Данные за 'май' 2009");
    // ok_ stays false if either the temporary directory or the nested folder could not be made,
    // and tests check isValid before using path.
    ok_ = root_.isValid() && QDir().mkpath(dir_);
}

QString OddFolder::path(const QString &file) const { return dir_ + u'/' + file; }

QString quoted(const QString &path) {
    QString p = path;
    // The copy p is needed because replace works in place and path is const; for example /tmp/a'b
    // becomes '/tmp/a''b'.
    return u'\'' + p.replace(u'\'', QStringLiteral("''")) + u'\'';
}

QByteArray fileBytes(const QString &path) {
    QFile f(path);
    // A missing or unreadable file gives an empty array, which looks the same as an empty file.
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    // Truncate makes the file hold exactly bytes, even when it was longer before.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

void writeTempTable(const QString &path, const QList<double> &stamps,
                    const QList<QList<QVariant>> &counters, int counterDecimals, int firstCounter) {
    using namespace kp::localsql;
    QList<DbfField> fields{dbfNumeric(QStringLiteral("TDATETIME"), 20, 12)};
    // The first counter row sets the number of counter fields, so {i, 2*i} gives COUNTER1 and
    // COUNTER2 when firstCounter is 1; with no rows, two counter fields are still declared.
    const int n = counters.isEmpty() ? 2 : int(counters.first().size());
    for (int i = 0; i < n; ++i)
        fields << dbfNumeric(QStringLiteral("COUNTER%1").arg(firstCounter + i),
                             counterDecimals ? 14 : 10, counterDecimals);
    QList<DbfRow> rows;
    for (int r = 0; r < stamps.size(); ++r) {
        DbfRow row{stamps[r]};
        // QList::value returns an empty list when counters has fewer rows than stamps, so such a
        // record carries only the stamp.
        row += counters.value(r);
        rows << row;
    }
    writeDbfTable(path, fields, rows);
}

QJsonObject independentRead(const QString &path) {
    static const char *script = R"PY(
import json, sys, dbfread, datetime, decimal
t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')
def plain(v):
    if isinstance(v, (datetime.date, datetime.datetime)): return v.isoformat()
    if isinstance(v, decimal.Decimal): return float(v)
    return v
out = {'version': t.header.dbversion, 'encoding': t.encoding,
       'fields': [{'name': f.name, 'type': f.type, 'length': f.length, 'decimals': f.decimal_count}
                  for f in t.fields],
       'records': [{k: plain(v) for k, v in r.items()} for r in t]}
sys.stdout.write(json.dumps(out, ensure_ascii=False))
)PY";
    QProcess p;
    // The script goes in through -c, and the table path becomes its sys.argv[1].
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromUtf8(script), path});
    QJsonObject failed;
    // A process that fails to start, runs longer than 60 seconds or exits nonzero yields an object
    // whose only key is error, holding its standard error.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        failed[QStringLiteral("error")] = QString::fromUtf8(p.readAllStandardError());
        return failed;
    }
    // Output that is not a JSON object gives an empty object, without the error key.
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace fixtures
