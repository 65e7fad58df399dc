// The per-thread connection around the `dbf` virtual-table module.
//
// Usage (what Query does): Engine::forThisThread().run("SELECT ... FROM '/path/t.dbf'", &rows).
// A statement names each table by its full path in single quotes, which SQLite takes as an
// identifier in table position. Preparing fails with "no such table: PATH" the first time; the
// engine then reads the file and declares it as the virtual table temp."PATH" and prepares again.
// CREATE TABLE never reaches SQLite's own schema: the authorizer denies it, and the statement is
// run on a scratch connection only to learn its columns, which become a new dBASE file.
//
// This file holds the connection and its cache of prepared statements; the module is in
// DbfVtab.cpp, CREATE TABLE in SqlCreateTable.cpp and the texts of errors in SqlMessages.cpp.
#include "SqlEngine_p.h"

#include "platform/core/Exceptions.h"

#include <cstring>

namespace kp::localsql {

QString fold(const QString &name) {
    QString out = name;
    for (QChar &c : out)
        if (c >= u'A' && c <= u'Z') c = QChar(c.unicode() + 32);
    return out;
}

std::string quoteIdentifier(const QString &name) {
    std::string s = name.toStdString();
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

namespace {

int authorize(void *aux, int action, const char *a1, const char *, const char *dbName,
              const char *) {
    auto *e = static_cast<Engine::Impl *>(aux);
    if (!e->authActive) return SQLITE_OK;
    switch (action) {
    case SQLITE_READ:
    case SQLITE_INSERT:
        // COUNT(*) reads no column and names no schema: every attached table counts.
        if (a1 && (!dbName || std::strcmp(dbName, "temp") == 0)) {
            const QString name = QString::fromUtf8(a1);
            if (e->tables.contains(name) && !e->authTables.contains(name))
                e->authTables.append(name);
        }
        return SQLITE_OK;
    case SQLITE_SELECT:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
        if (!e->createSeen) {
            e->createSeen = true;
            e->createTarget = QString::fromUtf8(a1 ? a1 : "");
        }
        return SQLITE_DENY;
    default:
        if (!e->deniedAction) e->deniedAction = action;
        return SQLITE_DENY;
    }
}

QVariant columnValue(sqlite3_stmt *stmt, int i) {
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER: {
        const qint64 v = sqlite3_column_int64(stmt, i);
        if (v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max())
            return QVariant(int(v));
        return QVariant(qlonglong(v));
    }
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, i));
    case SQLITE_TEXT:
        return QVariant(
            QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)),
                              sqlite3_column_bytes(stmt, i)));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, i)),
                                   sqlite3_column_bytes(stmt, i)));
    default:
        return QVariant();
    }
}

thread_local std::unique_ptr<Engine> tlsEngine;

} // namespace

// ---- the connection -----------------------------------------------------------------------

Engine::Impl::~Impl() {
    for (auto &[key, c] : cache)
        sqlite3_finalize(c.stmt);
    cache.clear();
    if (db) sqlite3_close_v2(db);
    if (scratch) sqlite3_close_v2(scratch);
}

void Engine::Impl::open() {
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(":memory:", &db, flags, nullptr) != SQLITE_OK)
        throw kp::EDatabaseError(QStringLiteral("не удалось открыть SQL-движок: %1")
                                     .arg(QString::fromUtf8(sqlite3_errmsg(db))));
    exec(db, "PRAGMA temp_store = MEMORY", {});
    if (sqlite3_create_module_v2(db, "dbf", &dbfModule, this, nullptr) != SQLITE_OK)
        throw kp::EDatabaseError(QStringLiteral("не удалось зарегистрировать модуль таблиц dBASE"));
    sqlite3_set_authorizer(db, authorize, this);
}

void Engine::Impl::exec(sqlite3 *on, const std::string &sql, const QString &subject) {
    char *err = nullptr;
    const bool wasActive = authActive;
    authActive = false;
    const int rc = sqlite3_exec(on, sql.c_str(), nullptr, nullptr, &err);
    authActive = wasActive;
    if (rc != SQLITE_OK) {
        const QString msg = QString::fromUtf8(err ? err : sqlite3_errmsg(on));
        sqlite3_free(err);
        throw kp::EDatabaseError(subjectMessage(subject, msg));
    }
}

void Engine::Impl::evictStatementsOf(const QString &name) {
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second.tables.contains(name)) {
            sqlite3_finalize(it->second.stmt);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

void Engine::Impl::detach(const QString &name) {
    evictStatementsOf(name);
    if (!tables.contains(name)) return;
    try {
        exec(db, "DROP TABLE temp." + quoteIdentifier(name), name);
    } catch (...) {
        // The table stays declared but is forgotten here; a later attach of the same name
        // would fail, so keep the state until the drop succeeds.
        return;
    }
    tables.remove(name);
    byFolded.remove(fold(name));
}

// SQLite folds ASCII case in table names, so two paths that differ only in case would meet in
// one table: the one attached before goes first.
void Engine::Impl::resolveCaseCollision(const QString &name) {
    auto it = byFolded.constFind(fold(name));
    if (it != byFolded.constEnd() && *it != name) detach(*it);
}

void Engine::Impl::attach(const QString &name) {
    resolveCaseCollision(name);
    if (tables.contains(name)) return;
    auto state = std::make_shared<TableState>();
    state->name = name;
    state->nativeName = nativePath(name);
    state->reset(DbfTable::read(name, *io, residentLimit));
    attaching = state;
    try {
        exec(db, "CREATE VIRTUAL TABLE temp." + quoteIdentifier(name) + " USING dbf", name);
    } catch (...) {
        attaching.reset();
        throw;
    }
    attaching.reset();
    tables.insert(name, state);
    byFolded.insert(fold(name), name);
}

// Before a statement uses a table: read the file again when it changed on disk. Returns false
// when the table had to be dropped (its columns changed), so the statement is prepared anew.
bool Engine::Impl::refresh(const QString &name, bool missingIsError) {
    auto it = tables.find(name);
    if (it == tables.end()) return false;
    std::shared_ptr<TableState> state = *it;
    const FileIdentity id = identityOfNative(*io, state->nativeName);
    if (id.size == -2)
        throw kp::EDatabaseError(tableMessage(
            name, QStringLiteral("не удалось прочитать файл: %1").arg(errnoText(int(id.inode)))));
    if (id.size < 0) {
        detach(name);
        if (!missingIsError) return false;
        throw kp::EDatabaseError(noSuchTableMessage(name), kp::ErrorPlace{QString(), name});
    }
    if (!state->stale && id == state->table.identity()) return true;
    if (!state->stale && state->table.identity().isOwnWriteOf(id)) {
        state->table.setIdentity(id);
        return true;
    }
    DbfTable fresh;
    try {
        fresh = DbfTable::read(name, *io, residentLimit);
    } catch (...) {
        detach(name);
        throw;
    }
    if (fresh.fields() == state->table.fields()) {
        state->reset(fresh);
        return true;
    }
    detach(name);
    return false;
}

Engine::Impl::Cached *Engine::Impl::prepare(const SqlShape &shape, const std::string &sql,
                                            const QString &subject, bool *handled) {
    *handled = false;
    for (int attempt = 0; attempt < 64; ++attempt) {
        authActive = true;
        authTables.clear();
        createSeen = false;
        createTarget.clear();
        deniedAction = 0;
        sqlite3_stmt *stmt = nullptr;
        const int rc = sqlite3_prepare_v3(db, shape.key.data(), int(shape.key.size()),
                                          SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
        authActive = false;
        if (createSeen) {
            sqlite3_finalize(stmt);
            createTable(sql, createTarget, shape.ifNotExists);
            *handled = true;
            return nullptr;
        }
        if (rc != SQLITE_OK) {
            const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
            sqlite3_finalize(stmt);
            static const QString noTable = QStringLiteral("no such table: ");
            if (msg.startsWith(noTable) && !tables.contains(msg.mid(noTable.size()))) {
                attach(msg.mid(noTable.size()));
                continue;
            }
            if (deniedAction)
                throw kp::EDatabaseError(subjectMessage(
                    subject, QStringLiteral("оператор не поддерживается (поддерживаются только "
                                            "SELECT, INSERT и CREATE TABLE)")));
            throw kp::EDatabaseError(subjectMessage(subject, msg));
        }
        if (!stmt) throw kp::EDatabaseError(QStringLiteral("пустой оператор SQL"));
        if (cache.size() >= size_t(kStatementCacheSize)) {
            auto oldest = cache.begin();
            for (auto it = cache.begin(); it != cache.end(); ++it)
                if (it->second.used < oldest->second.used) oldest = it;
            sqlite3_finalize(oldest->second.stmt);
            cache.erase(oldest);
        }
        Cached &c = cache[shape.key];
        c.stmt = stmt;
        c.tables = authTables;
        for (const QString &t : shape.tables)
            if (tables.contains(t) && !c.tables.contains(t)) c.tables.append(t);
        c.used = ++tick;
        return &c;
    }
    throw kp::EDatabaseError(subjectMessage(subject, QStringLiteral("слишком много таблиц")));
}

void Engine::Impl::execute(Cached &c, const SqlShape &shape, ResultSet *rows, bool requireResultSet,
                           const QString &subject) {
    sqlite3_stmt *stmt = c.stmt;
    const int columns = sqlite3_column_count(stmt);
    if (requireResultSet && columns == 0)
        throw kp::EDatabaseError(
            subjectMessage(subject, QStringLiteral("оператор не возвращает набор данных")));
    struct Reset {
        sqlite3_stmt *stmt;
        ~Reset() {
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    } reset{stmt};
    for (size_t i = 0; i < shape.params.size(); ++i)
        sqlite3_bind_text(stmt, int(i + 1), shape.params[i].data(), int(shape.params[i].size()),
                          SQLITE_STATIC);
    if (rows) {
        rows->names.clear();
        rows->rows.clear();
        for (int i = 0; i < columns; ++i)
            rows->names.append(QString::fromUtf8(sqlite3_column_name(stmt, i)));
    }
    while (true) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_ROW) {
            if (rows) {
                QVariantList row;
                row.reserve(columns);
                for (int i = 0; i < columns; ++i)
                    row.append(columnValue(stmt, i));
                rows->rows.append(std::move(row));
            }
            continue;
        }
        const QString msg = QString::fromUtf8(sqlite3_errmsg(db));
        throw kp::EDatabaseError(subjectMessage(subject, msg));
    }
}

// ---- Engine -------------------------------------------------------------------------------

Engine::Engine() : d_(std::make_unique<Impl>()) { d_->open(); }
Engine::~Engine() = default;

Engine &Engine::forThisThread() {
    if (!tlsEngine) tlsEngine.reset(new Engine);
    return *tlsEngine;
}

void Engine::closeForThisThread() { tlsEngine.reset(); }

void Engine::run(const QString &sql, ResultSet *rows, bool requireResultSet) {
    const std::string utf8 = sql.toStdString();
    const SqlShape shape = analyzeSql(utf8);
    const QString subject = shape.tables.value(0);
    if (shape.severalStatements)
        throw kp::EDatabaseError(
            subjectMessage(subject, QStringLiteral("можно выполнить только один оператор за раз")));
    for (const QString &t : shape.tables)
        d_->resolveCaseCollision(t);
    // Tables the text names are checked before preparing, so a stale declaration never decides
    // what the statement means.
    for (const QString &t : shape.tables)
        if (d_->tables.contains(t)) d_->refresh(t, false);
    for (int attempt = 0; attempt < 8; ++attempt) {
        Impl::Cached *c = nullptr;
        auto it = d_->cache.find(shape.key);
        if (it != d_->cache.end()) {
            c = &it->second;
        } else {
            bool handled = false;
            c = d_->prepare(shape, utf8, subject, &handled);
            if (handled) return;
        }
        c->used = ++d_->tick;
        const QStringList used = c->tables;
        bool fresh = true;
        for (const QString &t : used)
            if ((attempt > 0 || !shape.tables.contains(t)) && !d_->refresh(t)) fresh = false;
        if (!fresh) continue;
        it = d_->cache.find(shape.key);
        if (it == d_->cache.end()) continue;
        d_->execute(it->second, shape, rows, requireResultSet, subject);
        return;
    }
    throw kp::EDatabaseError(subjectMessage(subject, QStringLiteral("таблица все время меняется")));
}

void Engine::setRangeIndexEnabled(bool enabled) {
    if (d_->indexEnabled == enabled) return;
    d_->indexEnabled = enabled;
    for (auto &[key, c] : d_->cache)
        sqlite3_finalize(c.stmt);
    d_->cache.clear();
}

bool Engine::rangeIndexEnabled() const { return d_->indexEnabled; }

void Engine::setFileIo(kp::FileIo *io) {
    d_->io = io ? io : &kp::FileIo::system();
    // A table and its appender keep their file open through the seam they were opened with,
    // which may not outlive them: every table is let go and attached again, through this seam,
    // at its next use.
    const QStringList attached = d_->tables.keys();
    for (const QString &name : attached)
        d_->detach(name);
}
kp::FileIo &Engine::fileIo() const { return *d_->io; }

void Engine::setResidentTableLimit(qint64 bytes) {
    d_->residentLimit = bytes;
    // Tables read under the old limit are read again at their next use.
    for (const auto &state : std::as_const(d_->tables))
        state->stale = true;
}
int Engine::cachedStatementCount() const { return int(d_->cache.size()); }
QStringList Engine::attachedTables() const { return d_->tables.keys(); }

} // namespace kp::localsql
