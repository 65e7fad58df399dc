// Whole-number sums per group from one read of a dBASE table: what
//   SELECT k1, k2, SUM(CAST(f1 as integer)), ... FROM 't' GROUP BY k1, k2 ORDER BY k1, k2
// gives, together with COUNT(*) and the sums over the whole table, without SQLite's sorter and
// without a value for every field of every record. A result table of a large run has a thousand
// fields of which a record fills six: the blank bytes of a record are skipped a word at a time
// and only the fields that hold something are read.
//
// The statements stay the reference: a table the pass cannot answer exactly as they would (a
// field missing, a key that is not a character field, a field of bad bytes, a sum out of the
// 64-bit range) gives no result, and the caller runs the statements, which say what is wrong.
#pragma once

#include "platform/core/FileIo.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>
#include <vector>

namespace kp::localsql {

// CAST(x as integer) of a text, as SQLite makes it: blanks before it skipped, a sign, the
// longest run of digits (none gives 0), clamped to the 64-bit range; the rest ignored.
qint64 castTextToInteger(std::string_view text);

class GroupSums {
public:
    // Reads the table at `path` through `io`, grouping by the fields `keys` and summing every
    // other field (a blank field costs next to nothing). Field names match regardless of case.
    // Throws kp::EDatabaseError when the table cannot be read; std::nullopt when the statements
    // must answer instead (see above).
    static std::optional<GroupSums> read(const QString &path, const QStringList &keys,
                                         FileIo &io = FileIo::system());

    // The summed fields, in table order; -1 for a name that is no summed field.
    int summedIndex(const QString &name) const;

    // The records that are not deleted (COUNT(*)).
    qint64 records() const { return records_; }
    qsizetype groupCount() const { return qsizetype(groupKeys_.size()); }
    // Key k of a group, in the order of the groups: a QString, or null for a blank field.
    const QVariant &key(qsizetype group, int k) const {
        return groupKeys_[size_t(group)][size_t(k)];
    }
    // The sum of summed field s over a group's records; false (SQL's null) when none of them
    // has a value in it.
    bool sum(qsizetype group, int s, qint64 *value) const {
        const size_t i = size_t(group) * size_t(width_) + size_t(s);
        *value = sums_[i];
        return has_[i] != 0;
    }
    // The same over the whole table.
    bool total(int s, qint64 *value) const {
        *value = totals_[size_t(s)];
        return totalHas_[size_t(s)] != 0;
    }
    int summedCount() const { return width_; }
    // The file read, for telling whether a later display reads the same table.
    const FileIdentity &identity() const { return identity_; }

private:
    GroupSums() = default;
    qint64 records_ = 0;
    int width_ = 0;
    QHash<QString, int> summedIndex_;
    std::vector<std::vector<QVariant>> groupKeys_;
    std::vector<qint64> sums_;
    std::vector<unsigned char> has_;
    std::vector<qint64> totals_;
    std::vector<unsigned char> totalHas_;
    FileIdentity identity_;
};

} // namespace kp::localsql
