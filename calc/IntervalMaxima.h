// The highest counter reading of each interval from one read of temp.dbf: the records' moments
// and readings of one counter, sorted by moment, and for each interval the highest reading of
// the records strictly inside it, as
//   SELECT MAX(COUNTER<i>) as ValueC FROM 'temp.dbf' WHERE (TDATETIME > 'lo') AND (TDATETIME <
//   'hi')
// gives it: a record exactly on a bound belongs to neither interval; null for an interval
// without a reading; the reading in the type the database layer delivers (int when a whole
// number fits 32 bits, qlonglong, or double for a column with decimals).
//
// The statement stays the reference: an export the pass cannot read exactly as the statement
// would (no such column, a moment or reading of bad bytes, a moment that is no number field)
// gives no result, and the run asks the statement interval by interval, which says what is
// wrong.
#pragma once

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

namespace kp::calc {

class IntervalMaxima {
public:
    // Reads the export at `tempPath` for counter `input` (1 to 4); std::nullopt also when the
    // table cannot be read at all.
    static std::optional<IntervalMaxima> read(const QString &tempPath, int input);

    // The highest reading strictly between the bound texts (decimal numbers with a point, as
    // boundText writes them).
    QVariant highest(const QString &lo, const QString &hi) const;
    // The same with the bounds already read as numbers.
    QVariant highest(double lo, double hi) const;

    // The moment of the last record strictly between lo and hi; NaN when there is none.
    double lastMoment(double lo, double hi) const;

    // Records with a moment and a reading.
    std::size_t readings() const { return moments_.size(); }

private:
    IntervalMaxima() = default;
    bool real_ = false;
    std::vector<double> moments_; // ascending
    std::vector<double> reals_;   // the readings, when the column has decimals
    std::vector<qint64> whole_;   // otherwise
};

} // namespace kp::calc
