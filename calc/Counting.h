// Passengers of one counted input, interval by interval: a reading is half the highest counter
// value of the interval (each passenger gives two pulses), and the rise of the reading over the
// last interval with data is the interval's count. A reading below the carried one means the
// unit's counter started again from zero: the interval then counts the new reading itself.
#pragma once

#include "config/InputRole.h"

#include <QVariant>
#include <cstdint>
#include <optional>

namespace kp::calc {

using kp::config::InputRole;

// What one interval writes: passengers in (>= 0) and out (<= 0).
struct RowCounts {
    std::int64_t in = 0;
    std::int64_t out = 0;
    bool operator==(const RowCounts &) const = default;
};

// The reading of a highest counter value: an integer halved toward zero, any other number halved
// and rounded to the nearest whole number (an exact half to the even one). A value that is not a
// number raises kp::EDatabaseError.
double readingOf(const QVariant &highest);

class InputCounter {
public:
    // `splitSign` is the run's alternation state for odd carried counts, shared by all
    // vehicles and inputs of the run; it starts at 0.
    InputCounter(InputRole role, int &splitSign) : role_(role), splitSign_(splitSign) {}

    // Takes the highest counter value of the next interval (null when the interval has no
    // record) and returns the row to write, if any. A value that is not a number raises
    // kp::EDatabaseError.
    std::optional<RowCounts> next(const QVariant &highest);
    // Takes the highest counter value of the last interval with data before the first one (the
    // look-back) as the carried reading, so that the first interval counts only its own rise.
    void carryFrom(const QVariant &highest);

    // The last interval's reading was below the carried one: the counter had restarted.
    bool restarted() const { return restarted_; }
    // The reading of the last interval that had data (0 before the first).
    double carried() const { return carried_; }
    // The count of the last interval: the rise of the reading, the new reading after a restart,
    // 0 for an interval without a record.
    std::int64_t lastCount() const { return count_; }

private:
    std::optional<RowCounts> rowFor(std::int64_t count);

    InputRole role_;
    int &splitSign_;
    double carried_ = 0;
    std::int64_t count_ = 0;
    bool restarted_ = false;
};

} // namespace kp::calc
