#include "Counting.h"

#include "Statements.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Variants.h"

#include <cmath>

namespace kp::calc {

namespace {
// Nearest whole number, an exact half going to the even neighbour.
double roundHalfEven(double v) {
    const double f = std::floor(v);
    const double d = v - f;
    if (d < 0.5) return f;
    if (d > 0.5) return f + 1;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}
} // namespace

double readingOf(const QVariant &highest) {
    // Integer division rounds toward zero.
    if (kp::isIntegerVariant(highest)) return static_cast<double>(highest.toLongLong() / 2);
    bool ok = false;
    const double value = highest.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        throw kp::EDatabaseError(QStringLiteral("Значение счетчика не является числом: ") +
                                 highest.toString());
    return value / 2.0;
}

void InputCounter::carryFrom(const QVariant &highest) {
    if (highest.isNull() || !highest.isValid()) return;
    carried_ = roundHalfEven(readingOf(highest));
}

std::optional<RowCounts> InputCounter::next(const QVariant &highest) {
    count_ = 0;
    restarted_ = false;
    if (highest.isNull() || !highest.isValid()) return std::nullopt; // no record: nothing changes
    // An integer reading is whole already; a real one is rounded, and so is its rise.
    const double reading = readingOf(highest);
    std::int64_t count = static_cast<std::int64_t>(roundHalfEven(reading - carried_));
    if (reading < carried_) {
        // The counter fell: the unit started counting again from zero, so everything it shows
        // now was counted since then.
        restarted_ = true;
        count = static_cast<std::int64_t>(roundHalfEven(reading));
    }
    carried_ = roundHalfEven(reading);
    count_ = count;
    if (count <= 0) return std::nullopt; // no rise
    return rowFor(count);
}

std::optional<RowCounts> InputCounter::rowFor(std::int64_t count) {
    switch (role_) {
    case InputRole::Entering:
        return RowCounts{count, 0};
    case InputRole::Leaving:
        return RowCounts{0, -count};
    case InputRole::Carried: {
        // Half in, half out: an odd count is rounded up and down in turn over the run.
        std::int64_t even = count;
        if (even % 2 != 0) {
            splitSign_ = splitSign_ > 0 ? -1 : 1;
            even += splitSign_;
        }
        if (even <= 0) return std::nullopt;
        return RowCounts{even / 2, -(even / 2)};
    }
    case InputRole::NotUsed:
    case InputRole::Unknown:
        break;
    }
    return std::nullopt; // exported and queried, but an unknown role writes nothing
}

} // namespace kp::calc
