/*
 * Loads one counter's readings from the export once, so that each interval's highest reading can
 * be answered without running the statement again. The table is read and each live record with
 * both a moment and a reading is kept. The readings go into one of two parallel vectors, chosen by
 * the column's type. The records are then reordered by moment. Both queries search that order by
 * bisection, so the result of read must exist before either is asked.
 */
#include "IntervalMaxima.h"

#include "platform/core/Exceptions.h"
#include "platform/localsql/Dbf.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <numeric>

namespace kp::calc {

using kp::localsql::DbfTable;

std::optional<IntervalMaxima> IntervalMaxima::read(const QString &tempPath, int input) {
    DbfTable t;
    try {
        // Any platform exception from reading the table ends the pass with no result.
        t = DbfTable::read(tempPath);
    } catch (const kp::Exception &) {
        return std::nullopt; // the statement says what is wrong with the export
    }
    const int timeField = t.fieldIndex(QStringLiteral("TDATETIME"));
    const int counterField = t.fieldIndex(QStringLiteral("COUNTER") + QString::number(input));
    if (timeField < 0 || counterField < 0) return std::nullopt;
    const auto numeric = [&](int f) {
        const char type = t.fields()[f].type;
        return type == 'N' || type == 'F';
    };
    if (!numeric(timeField) || !numeric(counterField)) return std::nullopt;

    IntervalMaxima m;
    // A float column, or a numeric one with decimals, holds reals. This choice decides which
    // vector is filled and which cell kind every reading must have.
    m.real_ = t.fields()[counterField].type == 'F' || t.fields()[counterField].decimals > 0;
    std::vector<double> moments;
    std::vector<double> reals;
    std::vector<qint64> whole;
    for (qint64 r = 0; r < t.recordCount(); ++r) {
        if (t.isDeleted(r)) continue;
        const DbfTable::Cell time = t.cell(r, timeField);
        const DbfTable::Cell value = t.cell(r, counterField);
        // A null moment or null reading is skipped: such a record contributes to no interval's
        // maximum.
        if (time.kind == DbfTable::Cell::Null || value.kind == DbfTable::Cell::Null) continue;
        // Bad bytes, or a reading of another type than its column's: the statement's answer.
        const auto expected = m.real_ ? DbfTable::Cell::Real : DbfTable::Cell::Integer;
        if (value.kind != expected) return std::nullopt;
        if (time.kind != DbfTable::Cell::Real && time.kind != DbfTable::Cell::Integer)
            return std::nullopt;
        moments.push_back(time.kind == DbfTable::Cell::Real ? time.real : double(time.integer));
        if (m.real_)
            reals.push_back(value.real);
        else
            whole.push_back(value.integer);
    }
    // In order of moment; records of one moment keep their order.
    std::vector<std::size_t> order(moments.size());
    // A permutation of record indices is sorted, not the values. The stable sort keeps file order
    // for equal moments, and the same order is then applied to the readings.
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return moments[a] < moments[b]; });
    m.moments_.reserve(order.size());
    for (std::size_t i : order) {
        m.moments_.push_back(moments[i]);
        if (m.real_)
            m.reals_.push_back(reals[i]);
        else
            m.whole_.push_back(whole[i]);
    }
    return m;
}

QVariant IntervalMaxima::highest(const QString &lo, const QString &hi) const {
    return highest(lo.toDouble(), hi.toDouble());
}

QVariant IntervalMaxima::highest(double lo, double hi) const {
    // The first record after lo, then every record before hi.
    auto it = std::upper_bound(moments_.begin(), moments_.end(), lo);
    const auto end = std::lower_bound(it, moments_.end(), hi);
    // This is empty when no record lies strictly inside, including when hi <= lo; the empty
    // QVariant stands for the statement's null.
    if (it >= end) return QVariant();
    const auto from = std::size_t(it - moments_.begin());
    const auto to = std::size_t(end - moments_.begin());
    if (real_)
        return *std::max_element(reals_.begin() + qsizetype(from), reals_.begin() + qsizetype(to));
    const qint64 v =
        *std::max_element(whole_.begin() + qsizetype(from), whole_.begin() + qsizetype(to));
    // A whole maximum such as 3000000000 does not fit 32 bits and is returned as qlonglong.
    if (v >= INT_MIN && v <= INT_MAX) return QVariant(int(v));
    return QVariant(qlonglong(v));
}

double IntervalMaxima::lastMoment(double lo, double hi) const {
    const auto end = std::lower_bound(moments_.begin(), moments_.end(), hi);
    // The record just before the first moment >= hi is the last one below hi. It counts only when
    // it is also above lo.
    if (end == moments_.begin() || !(*(end - 1) > lo))
        return std::numeric_limits<double>::quiet_NaN();
    return *(end - 1);
}

} // namespace kp::calc
