// The run's rows of result.dbf without SQL text: each row encoded as the INSERT statement of the
// row would store it (the same bytes) and appended through the table's own appender, held until
// flush. The run hands a vehicle's rows over when its work has ended and its exports passed
// their checks, and flushes them in batches, so the table holds exactly the rows of the
// intervals counted.
#pragma once

#include "platform/localsql/Dbf.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <memory>

namespace kp::calc {

class ResultRows {
public:
    // Opens the table (created by the run just before). Throws kp::EDatabaseError.
    explicit ResultRows(const QString &resultPath);
    ~ResultRows();
    ResultRows(const ResultRows &) = delete;
    ResultRows &operator=(const ResultRows &) = delete;

    // The row of one interval of vehicle `device`, as insertRowSql writes it for every role:
    // DateTime, DTSTR, INKolvo = IN<device> = in, OUTKolvo = OUT<device> = out. Throws
    // kp::EDatabaseError for a device without its columns or a value that does not fit (the
    // row is then not added).
    void add(const QString &device, const QString &dateTime, const QString &dtStr, std::int64_t in,
             std::int64_t out);
    // Writes the rows added since the last flush. Throws kp::EDatabaseError; the rows are
    // dropped either way, and the table keeps the rows it had (see DbfAppender).
    void flush();
    std::int64_t pending() const { return pendingCount_; }

private:
    struct DeviceFields {
        int in = -1;
        int out = -1;
    };
    const DeviceFields &fieldsOf(const QString &device);
    std::unique_ptr<kp::localsql::DbfAppender> appender_;
    QByteArray blank_; // a record of blanks: every field null
    QByteArray pending_;
    std::int64_t pendingCount_ = 0;
    int dateTime_ = -1, dtStr_ = -1, inKolvo_ = -1, outKolvo_ = -1;
    QHash<QString, DeviceFields> devices_;
};

// Flushes the rows on every way out of an input's counting: at its end explicitly (a failure
// then ends the vehicle's work), on a cancel or a failure on the way out of the scope (a
// failure to write is then dropped for the error already on its way).
class FlushOnExit {
public:
    explicit FlushOnExit(ResultRows *rows) : rows_(rows) {}
    ~FlushOnExit() {
        if (!rows_) return;
        try {
            rows_->flush();
        } catch (...) {
        }
    }
    void flushNow() {
        ResultRows *r = rows_;
        rows_ = nullptr;
        if (r) r->flush();
    }
    FlushOnExit(const FlushOnExit &) = delete;
    FlushOnExit &operator=(const FlushOnExit &) = delete;

private:
    ResultRows *rows_;
};

} // namespace kp::calc
