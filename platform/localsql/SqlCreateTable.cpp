// CREATE TABLE: SQLite's own schema never sees it. The statement runs on a scratch connection
// only to learn its columns and their declared types, which become the fields of a new dBASE
// file.
#include "SqlEngine_p.h"

#include "platform/core/Exceptions.h"

namespace kp::localsql {

namespace {

// The dBASE field a column of CREATE TABLE becomes.
DbfField fieldFor(const QString &path, const QString &name, const QString &declared) {
    // For example "numeric(10, 2)" gives base NUMERIC and sizes {10, 2}. simplified() collapses
    // inner blanks, so "character  varying" still matches.
    const QString type = declared.trimmed().toUpper();
    QString base = type.section(u'(', 0, 0).simplified();
    QList<int> sizes;
    bool sizesOk = true;
    if (type.contains(u'(')) {
        // This is the text between the first '(' and the next ')'. An empty or non-numeric part,
        // as in "CHAR()", makes sizesOk false.
        const QString inner = type.section(u'(', 1).section(u')', 0, 0);
        for (const QString &part : inner.split(u',')) {
            bool ok = false;
            sizes.append(part.trimmed().toInt(&ok));
            sizesOk = sizesOk && ok;
        }
    }
    // bad always throws; its DbfField return type only lets each branch write `return bad(...)`.
    auto bad = [&](const QString &why) -> DbfField {
        throw kp::EDatabaseError(
            tableMessage(path, QStringLiteral("столбец %1: %2").arg(name, why)));
    };
    if (!sizesOk) return bad(QStringLiteral("неверный размер в типе %1").arg(declared));
    if (base == u"VARCHAR" || base == u"CHAR" || base == u"CHARACTER" ||
        base == u"CHARACTER VARYING" || base == u"NVARCHAR" || base == u"NCHAR") {
        if (sizes.size() != 1) return bad(QStringLiteral("укажите длину в типе %1").arg(declared));
        return dbfCharacter(name, sizes[0]);
    }
    if (base == u"NUMERIC" || base == u"DECIMAL" || base == u"NUMBER") {
        if (sizes.isEmpty() || sizes.size() > 2)
            return bad(QStringLiteral("укажите размер в типе %1").arg(declared));
        // NUMERIC(n) has no decimals.
        return dbfNumeric(name, sizes[0], sizes.value(1, 0));
    }
    if (base == u"FLOAT" || base == u"REAL" || base == u"DOUBLE" || base == u"DOUBLE PRECISION") {
        if (sizes.size() == 2) return dbfFloat(name, sizes[0], sizes[1]);
        // A bare FLOAT or REAL becomes 20 wide with 6 decimals; a single size is refused.
        if (sizes.isEmpty()) return dbfFloat(name, 20, 6);
        return bad(QStringLiteral("укажите размер в типе %1").arg(declared));
    }
    if (base == u"INTEGER" || base == u"INT") return dbfNumeric(name, 11, 0);
    if (base == u"SMALLINT") return dbfNumeric(name, 6, 0);
    if (base == u"DATE") return dbfDate(name);
    if (base == u"BOOLEAN" || base == u"BOOL" || base == u"LOGICAL") return dbfLogical(name);
    return bad(QStringLiteral("неподдерживаемый тип %1")
                   .arg(declared.isEmpty() ? QStringLiteral("(не указан)") : declared));
}

} // namespace

void Engine::Impl::createTable(const std::string &sql, const QString &path, bool ifNotExists) {
    if (path.isEmpty())
        throw kp::EDatabaseError(QStringLiteral("В CREATE TABLE нужен путь к таблице"));
    // A size of -2 means the check failed, with errno carried in inode. A size of 0 or more means
    // the file exists. Only another negative size, no file, goes on to create it.
    const FileIdentity existing = identityOf(*io, path);
    if (existing.size == -2)
        throw kp::EDatabaseError(tableMessage(
            path,
            QStringLiteral("не удалось прочитать файл: %1").arg(errnoText(int(existing.inode)))));
    if (existing.size >= 0) {
        if (ifNotExists) return;
        throw kp::EDatabaseError(tableMessage(path, QStringLiteral("таблица уже существует")));
    }
    // The scratch connection is opened on first use and kept for later CREATE TABLE statements.
    if (!scratch) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(":memory:", &scratch, flags, nullptr) != SQLITE_OK) {
            sqlite3_close_v2(scratch);
            scratch = nullptr;
            throw kp::EDatabaseError(
                tableMessage(path, QStringLiteral("не удалось открыть SQL-движок")));
        }
    }
    exec(scratch, sql, path);
    QList<DbfField> fields;
    sqlite3_stmt *info = nullptr;
    struct Cleanup {
        Impl *self;
        sqlite3_stmt *&info;
        const QString &path;
        ~Cleanup() {
            sqlite3_finalize(info);
            char *err = nullptr;
            const std::string drop = "DROP TABLE " + quoteIdentifier(path);
            sqlite3_exec(self->scratch, drop.c_str(), nullptr, nullptr, &err);
            sqlite3_free(err);
        }
    } cleanup{this, info, path};
    const std::string utf8 = path.toStdString();
    if (sqlite3_prepare_v2(scratch, "SELECT name, type FROM pragma_table_info(?1)", -1, &info,
                           nullptr) != SQLITE_OK)
        throw kp::EDatabaseError(tableMessage(path, QString::fromUtf8(sqlite3_errmsg(scratch))));
    sqlite3_bind_text(info, 1, utf8.data(), int(utf8.size()), SQLITE_STATIC);
    // Each row is one column in declaration order; the fields keep that order.
    while (sqlite3_step(info) == SQLITE_ROW) {
        const QString name =
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info, 0)));
        const QString type =
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(info, 1)));
        fields.append(fieldFor(path, name, type));
    }
    // The new file holds the fields and no records.
    writeDbfTable(path, fields, {}, DbfWriteMode::CreateNew, *io);
    // A table of this name attached before (its file since deleted) is read afresh next time.
    auto it = byFolded.constFind(fold(path));
    if (it != byFolded.constEnd()) detach(*it);
}

} // namespace kp::localsql
