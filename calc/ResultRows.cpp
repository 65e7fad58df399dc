/*
 * Builds result rows as raw dBase records and passes them to the table's appender in batches. The
 * constructor fixes the record layout and finds the shared columns. Each vehicle's IN/OUT columns
 * are looked up on first use and cached. add encodes one record into a pending buffer; flush hands
 * the whole buffer to the appender at once.
 */
#include "ResultRows.h"

#include "platform/core/Exceptions.h"

namespace kp::calc {

using kp::localsql::DbfField;

ResultRows::ResultRows(const QString &resultPath)
    : appender_(std::make_unique<kp::localsql::DbfAppender>(resultPath)) {
    const QList<DbfField> &fields = appender_->fields();
    // Starts at 1 for the record's leading deletion-flag byte; a blank there marks a live record,
    // and add's offset also starts past it.
    int length = 1;
    for (const DbfField &f : fields)
        length += f.length;
    blank_ = QByteArray(length, ' ');
    // Names match case-insensitively and the first matching column wins; a missing column throws,
    // and the object is then never built.
    const auto index = [&](const QString &name) {
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].name.compare(name, Qt::CaseInsensitive) == 0) return i;
        throw kp::EDatabaseError(
            kp::localsql::tableMessage(resultPath, QStringLiteral("нет столбца %1").arg(name)));
    };
    dateTime_ = index(QStringLiteral("DateTime"));
    dtStr_ = index(QStringLiteral("DTSTR"));
    inKolvo_ = index(QStringLiteral("INKolvo"));
    outKolvo_ = index(QStringLiteral("OUTKolvo"));
}

ResultRows::~ResultRows() = default;

const ResultRows::DeviceFields &ResultRows::fieldsOf(const QString &device) {
    // Each vehicle's column lookup runs only once per run.
    auto it = devices_.constFind(device);
    if (it != devices_.constEnd()) return *it;
    DeviceFields d;
    const QList<DbfField> &fields = appender_->fields();
    const QString in = QStringLiteral("IN") + device, out = QStringLiteral("OUT") + device;
    for (int i = 0; i < fields.size(); ++i) {
        // Only the first column matching each name is kept.
        if (fields[i].name.compare(in, Qt::CaseInsensitive) == 0 && d.in < 0) d.in = i;
        if (fields[i].name.compare(out, Qt::CaseInsensitive) == 0 && d.out < 0) d.out = i;
    }
    if (d.in < 0 || d.out < 0)
        throw kp::EDatabaseError(kp::localsql::tableMessage(
            appender_->path(), QStringLiteral("нет столбца %1").arg(d.in < 0 ? in : out)));
    return *devices_.insert(device, d);
}

void ResultRows::add(const QString &device, const QString &dateTime, const QString &dtStr,
                     std::int64_t in, std::int64_t out) {
    const DeviceFields &d = fieldsOf(device);
    const QList<DbfField> &fields = appender_->fields();
    const QString &path = appender_->path();
    // Encoded into a record of blanks first: a value that does not fit adds nothing.
    QByteArray record = blank_;
    char *p = record.data();
    int offset = 1;
    const QString inText = QString::number(in), outText = QString::number(out);
    for (int i = 0; i < fields.size(); ++i) {
        // Columns not listed keep their blanks, which is the null value.
        const QString *v = i == dateTime_                 ? &dateTime
                           : i == dtStr_                  ? &dtStr
                           : i == inKolvo_ || i == d.in   ? &inText
                           : i == outKolvo_ || i == d.out ? &outText
                                                          : nullptr;
        // Encoding can throw, and the record is still local at that point, so nothing partial
        // reaches pending_.
        if (v) kp::localsql::encodeFieldValue(path, fields[i], *v, p + offset);
        offset += fields[i].length;
    }
    pending_ += record;
    ++pendingCount_;
}

void ResultRows::flush() {
    if (pendingCount_ == 0) return;
    // The buffer and its count are taken and reset before appending, so a throwing append leaves
    // nothing pending and the rows are dropped.
    const QByteArray records = std::move(pending_);
    const std::int64_t count = pendingCount_;
    pending_.clear();
    pendingCount_ = 0;
    appender_->appendEncoded(records, count);
}

} // namespace kp::calc
