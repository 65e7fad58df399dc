// What the files of the SQL engine share: the connection's state (Engine::Impl), the state of one
// attached table, the `dbf` module SQLite calls back, and the texts of SQL errors.
#pragma once

#include "platform/localsql/Dbf.h"
#include "platform/localsql/SqlEngine.h"
#include "platform/localsql/SqlText.h"

#include <QHash>
#include <sqlite3.h>
#include <unordered_map>
#include <vector>

namespace kp::localsql {

// Table names as SQLite compares them: ASCII case folded.
QString fold(const QString &name);
// A name as a double-quoted SQL identifier.
std::string quoteIdentifier(const QString &name);

// A sorted index of one numeric column: keys ascending, the record of each key beside it.
// NULL cells are left out (no comparison is ever true for them).
struct RangeIndex {
    std::vector<double> keys;
    std::vector<qint32> records;
};

struct TableState {
    QString name; // the path, as SQLite knows the table
    QByteArray nativeName;
    DbfTable table;
    std::vector<DbfColumnKind> kinds;
    bool stale = false; // read the file again before the next use
    std::vector<std::shared_ptr<const RangeIndex>> indexes;
    std::unique_ptr<DbfAppender> appender;
    QByteArray pending; // records of the running statement, written when it commits
    qint64 pendingCount = 0;

    void reset(const DbfTable &t) {
        table = t;
        kinds.clear();
        for (const DbfField &f : t.fields())
            kinds.push_back(columnKind(f));
        indexes.assign(kinds.size(), nullptr);
        appender.reset();
        pending.clear();
        pendingCount = 0;
        stale = false;
    }
};

struct Engine::Impl {
    sqlite3 *db = nullptr;
    sqlite3 *scratch = nullptr;
    bool indexEnabled = true;
    kp::FileIo *io = &kp::FileIo::system(); // the files of this connection's tables
    qint64 residentLimit = kResidentTableBytes;

    // Authorizer state for the statement being prepared.
    bool authActive = false;
    QStringList authTables;
    bool createSeen = false;
    QString createTarget;
    int deniedAction = 0;

    std::shared_ptr<TableState> attaching; // the table xCreate is to take
    QHash<QString, std::shared_ptr<TableState>> tables;
    QHash<QString, QString> byFolded; // ASCII-folded name -> name

    struct Cached {
        sqlite3_stmt *stmt = nullptr;
        QStringList tables;
        quint64 used = 0;
    };
    std::unordered_map<std::string, Cached> cache;
    quint64 tick = 0;

    ~Impl();
    void open();
    void exec(sqlite3 *on, const std::string &sql, const QString &subject);
    void attach(const QString &name);
    void detach(const QString &name);
    void evictStatementsOf(const QString &name);
    void resolveCaseCollision(const QString &name);
    bool refresh(const QString &name, bool missingIsError = true);
    void createTable(const std::string &sql, const QString &path, bool ifNotExists);
    Cached *prepare(const SqlShape &shape, const std::string &sql, const QString &subject,
                    bool *handled);
    void execute(Cached &c, const SqlShape &shape, ResultSet *rows, bool requireResultSet,
                 const QString &subject);
};

// The virtual-table module every attached table is an instance of (DbfVtab.cpp).
extern sqlite3_module dbfModule;

// A message of SQLite or of ours as the operator reads it, naming `subject` (the statement's
// first table) unless the message names its table already (SqlMessages.cpp).
QString subjectMessage(const QString &subject, const QString &raw);

} // namespace kp::localsql
