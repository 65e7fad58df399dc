// Fuzz target of the SQL layer itself: statements over a fuzzed dBASE table, through the virtual
// table module (attach, reload when the file changes, range index, appends) and the statement
// cache. The input is the table's bytes, then, after a line "--sql--", one literal a line; the
// literals fill a fixed set of statement shapes over the table's own column names, so that the
// same shapes run again and again with other literals, as the run's interval queries do. Every
// failure must be the database layer's error; nothing may crash or leak. Only the fuzzer's own
// scratch folder is written.
#include "platform/core/AtomicFile.h"
#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"
#include "platform/localsql/SqlText.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace {

using kp::localsql::quotedTable;

// The fuzzer's own folder, removed when the process ends.
struct Scratch {
    QString dir;
    Scratch() {
        QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/kp-fuzz-sql-XXXXXX";
        if (::mkdtemp(pattern.data())) dir = QString::fromLocal8Bit(pattern);
    }
    ~Scratch() {
        if (!dir.isEmpty()) QDir(dir).removeRecursively();
    }
};

QString scratchFolder() {
    static const Scratch scratch;
    return scratch.dir;
}

QString identifier(const QString &name) {
    QString n = name;
    n.replace(u'"', QStringLiteral("\"\""));
    return u'"' + n + u'"';
}

QString literal(const QString &text) {
    QString t = text;
    t.replace(u'\'', QStringLiteral("''"));
    return u'\'' + t + u'\'';
}

void run(const QString &sql, bool rows) {
    try {
        kp::localsql::Query q(sql);
        if (rows) {
            q.open();
            for (int i = 0; !q.eof() && i < 64; ++i) {
                for (int c = 0; c < q.fieldNames().size(); ++c)
                    (void)q.value(c);
                q.next();
            }
        } else {
            q.execSql();
        }
    } catch (const kp::Exception &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype cut = input.indexOf("\n--sql--\n");
    const QByteArray table = cut < 0 ? input : input.left(cut);
    QList<QString> literals;
    if (cut >= 0)
        for (const QByteArray &line : input.mid(cut + 9).split('\n'))
            if (literals.size() < 8) literals << QString::fromUtf8(line);
    if (literals.isEmpty()) literals = {QStringLiteral("39952.5"), QStringLiteral("0")};

    if (scratchFolder().isEmpty()) return 0;
    const QString path = scratchFolder() + QStringLiteral("/t.dbf");
    const QString created = scratchFolder() + QStringLiteral("/new.dbf");
    try {
        // A new file each time (a rename gives a new inode): the layer must notice and reload.
        kp::AtomicFile::write(path, table);
    } catch (const kp::Exception &) {
        return 0;
    }
    QStringList columns;
    try {
        const kp::localsql::DbfTable t = kp::localsql::DbfTable::fromBytes(table, path);
        for (int f = 0; f < t.fieldCount() && columns.size() < 6; ++f)
            columns << t.fields()[f].name;
    } catch (const kp::Exception &) {
    }
    if (columns.isEmpty()) columns << QStringLiteral("DateTime");

    const QString T = quotedTable(path);
    run(QStringLiteral("SELECT COUNT(*) as count1 FROM ") + T, true);
    run(QStringLiteral("SELECT * FROM ") + T, true);
    for (qsizetype i = 0; i < literals.size(); ++i) {
        const QString lo = literal(literals[i]);
        const QString hi = literal(literals[(i + 1) % literals.size()]);
        for (const QString &c : columns) {
            const QString C = identifier(c);
            // The interval query and the display's sums, served from the range index and the
            // statement cache.
            run(QStringLiteral("SELECT MAX(%1) as ValueC FROM %2 WHERE (%1 > %3) AND (%1 < %4)")
                    .arg(C, T, lo, hi),
                true);
            run(QStringLiteral("SELECT %1, SUM(CAST(%1 as integer)) as S, COUNT(*) FROM %2 "
                               "WHERE %1 >= %3 GROUP BY %1 ORDER BY %1")
                    .arg(C, T, lo),
                true);
            run(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(T, C, lo), false);
        }
    }
    run(QStringLiteral("SELECT COUNT(*) as count1 FROM ") + T, true);
    QFile::remove(created);
    run(QStringLiteral("CREATE TABLE %1 (%2 VARCHAR(10))")
            .arg(quotedTable(created), identifier(columns.first())),
        false);
    QFile::remove(created);
    return 0;
}
