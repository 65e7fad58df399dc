// Helpers of the database layer's tests: folders with awkward names, file snapshots, the
// independent dBASE reader, and a file layer that fails on cue.
#pragma once

#include "platform/localsql/Dbf.h"
#include "platform/localsql/SqlEngine.h"
#include "tests/support/FaultyIo.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

namespace fixtures {

// A folder whose name has a blank, Cyrillic letters and a single quote.
class OddFolder {
public:
    OddFolder();
    QString path(const QString &file) const;
    bool isValid() const { return ok_; }

private:
    QTemporaryDir root_;
    QString dir_;
    bool ok_ = false;
};

// The path as a statement names it: in single quotes, an inner quote doubled.
QString quoted(const QString &path);

QByteArray fileBytes(const QString &path);
void writeBytes(const QString &path, const QByteArray &bytes);

// The scratch table as the monitoring server exports it: TDATETIME N(20,12), then counters.
void writeTempTable(const QString &path, const QList<double> &stamps,
                    const QList<QList<QVariant>> &counters, int counterDecimals = 0,
                    int firstCounter = 1);

// The table as the independent reader (Debian's python3-dbfread) sees it:
// {"version": int, "fields": [{"name","type","length","decimals"}], "records": [{...}]}.
// An empty object with "error" set when the reader failed.
QJsonObject independentRead(const QString &path);

// A file layer whose Nth operation fails (tests/support/FaultyIo.h).
using FailingIo = ::FaultyIo;

// Gives this thread's SQL connection a file seam for the lifetime of the guard; the functions of
// the dBASE layer that the tests call themselves take it as their argument.
struct IoGuard {
    explicit IoGuard(kp::FileIo *io) { kp::localsql::Engine::forThisThread().setFileIo(io); }
    ~IoGuard() { kp::localsql::Engine::forThisThread().setFileIo(nullptr); }
};

} // namespace fixtures

Q_DECLARE_METATYPE(kp::localsql::DbfField)
