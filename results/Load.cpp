/*
 * Works out how many passengers are on board each vehicle over time from counted entries and
 * exits, then answers questions about that load: at a moment, at its peak, and where it exceeds
 * the seats. loadOnBoard groups one device's intervals into spans, each a run of intervals on one
 * day with no long quiet gap, and spanSteps turns each span into steps whose load is the running
 * entered minus left. A span's state says whether that load is balanced, unfinished at the
 * period's edge, or unusable because the sensors disagree. loadAt, highestBalancedLoad,
 * overloadNotes and loadCellText read the step lists that loadOnBoard returns, ordered by moment
 * within each device.
 */
#include "results/Load.h"

#include "results/ResultStatements.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kp::results {

// A step must carry more than 1.5 times the seats to count as an overload: with 40 seats, more
// than 60 passengers.
const double kOverloadShare = 1.5;

namespace {
// A moment's calendar day; a hair of tolerance keeps an interval start computed a hair below
// midnight on its own day.
double dayOf(double moment) { return std::floor(moment + 1e-9); }

// One counting interval of one device, with the rows at the same moment added together.
struct Interval {
    double moment = 0;
    std::int64_t in = 0;
    std::int64_t out = 0; // positive
};

// Lays out one span's steps: balanced, shown as counted, or without a load.
void spanSteps(const std::vector<Interval> &span, int index, bool cut, const LoadLimits &limits,
               std::vector<LoadStep> &steps) {
    // Span totals come first, because the balance check and the scaling both need the whole span.
    std::int64_t entered = 0;
    std::int64_t left = 0;
    for (const Interval &i : span) {
        entered += i.in;
        left += i.out;
    }
    const std::int64_t diff = entered > left ? entered - left : left - entered;
    // The tolerance is the larger of a fixed count and a share of the bigger total: with a share
    // of 0.1 and a minimum of 5, 200 in and 190 out allow 20, so a difference of 10 is balanced.
    const double allowed = std::max(double(limits.balanceMinimum),
                                    limits.balanceShare * double(std::max(entered, left)));
    SpanState state = SpanState::Balanced;
    // A cut span is unfinished whatever its totals, so its counts are shown without scaling.
    if (cut)
        state = SpanState::Unfinished;
    else if (double(diff) > allowed)
        state = SpanState::SensorsDisagree;
    // Leaving passengers scaled by entered/left, rounded on the running sum, so that the span's
    // scaled leaving adds up to exactly what entered: the usual correction for door sensors that
    // miss a few percent.
    const bool scale = state == SpanState::Balanced && left > 0;
    // With left at 0 there is no scaling, which would divide by zero. For example, 10 in and 8 out
    // as 3 then 5 scale to 3 × 10/8 = 3.75, rounded to 4, then 8 × 10/8 = 10, so the last step's
    // load is 10 − 10 = 0.
    std::int64_t in = 0;
    std::int64_t out = 0;
    for (const Interval &i : span) {
        in += i.in;
        out += i.out;
        const std::int64_t scaledOut =
            scale ? std::llround(double(out) * double(entered) / double(left)) : out;
        LoadStep step;
        step.moment = i.moment;
        // Steps of a disagreeing span carry load 0; their state tells readers the load is unknown.
        step.load = state == SpanState::SensorsDisagree ? 0 : in - scaledOut;
        step.state = state;
        step.span = index;
        // Every step of the span carries the span's last interval moment, which loadAt uses to
        // tell when the span is over.
        step.spanEnd = span.back().moment;
        steps.push_back(step);
    }
}
} // namespace

QMap<std::int32_t, std::vector<LoadStep>>
loadOnBoard(const QList<PassengerRow> &rows,
            const QMap<std::int32_t, kp::config::InputRoles> &roles, double periodStart,
            double periodEnd, double intervalDays, const LoadLimits &limits) {
    std::map<std::int32_t, std::map<double, Interval>> byVehicle;
    for (const PassengerRow &r : rows) {
        // Devices without a load role are left out, so they get no steps at all.
        if (!hasLoad(roles.value(r.device))) continue;
        Interval &i = byVehicle[r.device][r.moment];
        i.moment = r.moment;
        i.in += r.in;
        // Rows at the same moment of a device add into one interval; out is subtracted so that it
        // comes out positive.
        i.out -= r.out;
    }
    const double eps = 1e-9;
    QMap<std::int32_t, std::vector<LoadStep>> out;
    for (const auto &[device, intervals] : byVehicle) {
        std::vector<std::vector<Interval>> spans;
        double previous = 0;
        for (const auto &[moment, interval] : intervals) {
            // A new span begins at the first interval, on a new calendar day, or after a quiet
            // gap: with hourly intervals and quietDays of 2 hours, an interval at 13:00 after one
            // at 10:00 follows a 2-hour gap from 11:00 and starts a span.
            const bool begins = spans.empty() || dayOf(moment) != dayOf(previous) ||
                                moment - (previous + intervalDays) >= limits.quietDays - eps;
            if (begins) spans.emplace_back();
            spans.back().push_back(interval);
            previous = moment;
        }
        std::vector<LoadStep> &steps = out[device];
        for (std::size_t s = 0; s < spans.size(); ++s) {
            const double first = spans[s].front().moment;
            const double lastEnd = spans[s].back().moment + intervalDays;
            // The first span began inside the period when a midnight or a quiet stretch lies
            // between the period start and it; the last one ended when one lies after it.
            const bool cutAtStart = s == 0 && first - periodStart < limits.quietDays - eps &&
                                    !(dayOf(first) != dayOf(periodStart) ||
                                      std::abs(periodStart - dayOf(periodStart)) < eps);
            // Only the last span can be cut at the end: it ends within the quiet stretch before
            // the period end, on the same day as its last interval.
            const bool cutAtEnd = s + 1 == spans.size() &&
                                  periodEnd - lastEnd < limits.quietDays - eps &&
                                  dayOf(periodEnd) == dayOf(spans[s].back().moment);
            spanSteps(spans[s], int(s), cutAtStart || cutAtEnd, limits, steps);
        }
    }
    return out;
}

std::optional<LoadStep> loadAt(const std::vector<LoadStep> &steps, double moment) {
    // The steps must be ordered by moment; the one taken is the last step at or before `moment`,
    // with 1e-9 tolerance, and there is none before the first step.
    auto it = std::upper_bound(steps.begin(), steps.end(), moment + 1e-9,
                               [](double m, const LoadStep &s) { return m < s.moment; });
    if (it == steps.begin()) return std::nullopt;
    const LoadStep &s = *(it - 1);
    // After its last interval a span is over: the vehicle is empty, or its load unknown.
    if (moment > s.spanEnd + 1e-9) return std::nullopt;
    return s;
}

std::optional<PeakLoad>
highestBalancedLoad(const QMap<std::int32_t, std::vector<LoadStep>> &loads) {
    std::optional<PeakLoad> peak;
    for (auto it = loads.begin(); it != loads.end(); ++it) {
        for (const LoadStep &s : it.value()) {
            if (s.state != SpanState::Balanced) continue;
            // Ties in load go to the earlier moment; with equal load and moment, the device met
            // first, the lower key, is kept.
            if (!peak || s.load > peak->load || (s.load == peak->load && s.moment < peak->moment))
                peak = PeakLoad{s.load, it.key(), s.moment};
        }
    }
    return peak;
}

QList<calc::CheckNote> overloadNotes(const QMap<std::int32_t, std::vector<LoadStep>> &loads,
                                     const QMap<std::int32_t, int> &seats,
                                     const QMap<std::int32_t, QString> &labels) {
    QList<calc::CheckNote> notes;
    for (auto it = loads.begin(); it != loads.end(); ++it) {
        const int n = seats.value(it.key());
        // A device with no seat count, or one missing from `seats`, gets no notes.
        if (n <= 0) continue;
        const LoadStep *peak = nullptr;
        // Emits one note for the highest overloaded step of the span just read, so each span
        // yields at most one note.
        auto flush = [&] {
            if (!peak) return;
            calc::CheckNote note;
            note.kind = calc::NoteKind::Overload;
            note.device = it.key();
            note.vehicle = labels.value(it.key(), QString::number(it.key()));
            note.moment = peak->moment;
            // The share is rounded: 65 passengers at 40 seats is 162.5%, shown as 163%.
            note.detail = QStringLiteral("В салоне %1 пасс. при %2 местах (%3%): больше, чем "
                                         "салон вмещает. Проверьте число мест (ключ Seats в "
                                         "TS/Cars.ini) и датчики дверей.")
                              .arg(peak->load)
                              .arg(n)
                              .arg(std::llround(100.0 * double(peak->load) / n));
            notes.append(note);
            peak = nullptr;
        };
        int span = -1;
        for (const LoadStep &s : it.value()) {
            if (s.span != span) {
                flush();
                span = s.span;
            }
            if (s.state == SpanState::SensorsDisagree) continue;
            // Only a strictly higher load replaces the peak, so the earliest of equal peaks is
            // reported; steps of unfinished spans can be noted too.
            if (double(s.load) > kOverloadShare * n && (!peak || s.load > peak->load)) peak = &s;
        }
        flush();
    }
    return notes;
}

// 30 passengers at 40 seats read "30 (75%)", with ", рейс не завершен" added for an unfinished
// span; with no seat count, no percentage is shown.
QString loadCellText(const LoadStep &step, int seats) {
    if (step.state == SpanState::SensorsDisagree) return QStringLiteral("датчики не сходятся");
    QString text = QString::number(step.load);
    if (seats > 0)
        text += QStringLiteral(" (%1%)").arg(std::llround(100.0 * double(step.load) / seats));
    if (step.state == SpanState::Unfinished) text += QStringLiteral(", рейс не завершен");
    return text;
}

} // namespace kp::results
