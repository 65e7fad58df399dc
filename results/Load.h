// The load on board ("Наполняемость"): how many passengers a vehicle carries after each interval,
// from the run's rows of result.dbf and the roles the run read. The load starts from 0 at each
// service span; a finished span is balanced so that it ends empty, a span whose sensors disagree
// shows no load, and a span cut by the period's start or end is shown as counted.
#pragma once

#include "calc/Checks.h"

#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace kp::results {

// One row of result.dbf: the interval's start, the vehicle, passengers in (>= 0) and out (<= 0).
struct PassengerRow {
    double moment = 0;
    std::int32_t device = 0;
    std::int64_t in = 0;
    std::int64_t out = 0;
};

struct LoadLimits {
    // A span whose passengers in and out differ by more than both of these (the limits of the
    // in/out check) shows no load.
    std::int64_t balanceMinimum = 5;
    double balanceShare = 0.05;
    // A new span begins at midnight and after this long without any row of the vehicle.
    double quietDays = 2.0 / 24;
};

enum class SpanState {
    Balanced, // finished inside the period: leaving scaled so that it ends at 0
    Unfinished, // cut by the period's start or end: shown as counted ("рейс не завершен")
    SensorsDisagree, // in and out too far apart to balance: no load ("датчики не сходятся")
};

// A vehicle's load after one of its intervals with rows.
struct LoadStep {
    double moment = 0;
    std::int64_t load = 0; // meaningless for SensorsDisagree
    SpanState state = SpanState::Balanced;
    int span = 0;       // the vehicle's span, from 0
    double spanEnd = 0; // the start of the span's last interval
};

// The load of every vehicle with an entering and a leaving input (`roles` as the run read them,
// index 0 for input 1), interval by interval. `periodStart` and `periodEnd` are the run's
// period, `intervalDays` its interval length.
QMap<std::int32_t, std::vector<LoadStep>>
loadOnBoard(const QList<PassengerRow> &rows,
            const QMap<std::int32_t, kp::config::InputRoles> &roles, double periodStart,
            double periodEnd, double intervalDays, const LoadLimits &limits = {});

// The step that stands at `moment` (an interval start) for one vehicle: the last one at or before
// it within its span; none between spans or before the first.
std::optional<LoadStep> loadAt(const std::vector<LoadStep> &steps, double moment);

// The highest balanced load of the run, its vehicle and moment.
struct PeakLoad {
    std::int64_t load = 0;
    std::int32_t device = 0;
    double moment = 0;
};
std::optional<PeakLoad> highestBalancedLoad(const QMap<std::int32_t, std::vector<LoadStep>> &loads);

// The grid's cell of one vehicle's load: the number, with its share of the seats when known,
// "рейс не завершен" for a cut span, "датчики не сходятся" instead of a load.
QString loadCellText(const LoadStep &step, int seats);

// The share of the seats above which the load is noted as an overload.
extern const double kOverloadShare;
// One note per span whose load went above that share of the vehicle's seats, at its highest load
// (`labels` name the vehicles as the notes do; the device number when missing).
QList<calc::CheckNote> overloadNotes(const QMap<std::int32_t, std::vector<LoadStep>> &loads,
                                     const QMap<std::int32_t, int> &seats,
                                     const QMap<std::int32_t, QString> &labels = {});

} // namespace kp::results
