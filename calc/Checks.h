// Checks of the counter data, made during the run from what the counting already sees (each
// interval's highest reading, the reading carried from the last interval with data, the row
// written): counter falls, gaps in the records, a doubtful first interval, an input that never
// counted, the in/out balance of a vehicle and a load on board below zero. The checks explain
// the numbers; they never change them.
#pragma once

#include "calc/Intervals.h"
#include "config/InputRole.h"

#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace kp::calc {

using kp::config::InputRole;
using kp::config::InputRoles;

enum class NoteKind {
    Failure,       // a vehicle's work or the run ended with an error
    CounterFall,   // the reading went down: the drop is not counted
    Gap,           // intervals without records; the next interval with data took their count
    FirstInterval, // the first interval counted against zero looks like an old total
    DeadInput,     // a counting input that never rose while the vehicle's other inputs did
    Imbalance,     // passengers in and out of a vehicle differ by more than the sensors explain
    NegativeLoad,  // fewer passengers on board than none
};

// The kind as the operator reads it.
QString noteKindText(NoteKind kind);
// An input role as the parameters panel shows it; empty for a role that counts nothing.
QString roleText(InputRole role);

struct CheckNote {
    NoteKind kind = NoteKind::Failure;
    QString vehicle;         // the vehicle label of the status line; empty for the run itself
    std::int32_t device = 0; // 0 when the note concerns no vehicle
    int input = 0;           // 1 to 4; 0 for the whole vehicle
    // The role the run read for the input; Unknown for the whole vehicle.
    InputRole role = InputRole::Unknown;
    // Start of the interval concerned (day number); NaN when the note concerns the period.
    double moment = std::numeric_limits<double>::quiet_NaN();
    QString detail; // what was found, with its numbers
};

// The note as the operator reads it, in the order vehicle, input, kind, moment, detail: the
// window "Проверка данных" and the report show these same texts.
enum NoteColumn { NoteVehicle, NoteInput, NoteKindColumn, NoteMoment, NoteDetail, NoteColumns };
QString noteText(const CheckNote &note, int column, const QLocale &locale);

struct RunFailure;
// The notes of a run as the operator gets them: the failures first, then the findings.
QList<CheckNote> notesWithFailuresFirst(const QList<RunFailure> &failures,
                                        const QList<CheckNote> &notes);

// What the counting saw in one interval of one input.
struct IntervalSeen {
    bool hasData = false;    // a record lay inside the interval
    double before = 0;       // the carried reading before the interval
    double after = 0;        // the carried reading after it
    std::int64_t count = 0;  // reading minus carried reading (0 without data)
    std::int64_t rowIn = 0;  // the row written: passengers in (0 when none)
    std::int64_t rowOut = 0; // passengers out, negative (0 when none)
};

// The thresholds of the checks.
struct CheckLimits {
    // The first interval of an input is doubtful above this count and above `firstRatio`
    // times the median of the input's other positive counts.
    std::int64_t firstMinimum = 50;
    double firstRatio = 10;
    // In and out differ by more than this many passengers and this share of the larger total.
    std::int64_t balanceMinimum = 5;
    double balanceShare = 0.05;
};

class DataChecks {
public:
    explicit DataChecks(QLocale locale, CheckLimits limits = {});

    // The counting of one input begins; an input of another vehicle than the current one
    // begins that vehicle.
    void beginInput(std::int32_t device, int input, InputRole role, const IntervalGrid &grid);
    // Interval j of the current input, in order.
    void interval(std::int64_t j, const IntervalSeen &seen) {
        if (!inputOpen_) return;
        if (seen.hasData || seen.rowIn != 0 || seen.rowOut != 0) record(j, seen);
    }
    // The input was counted to its last interval.
    void endInput();
    // The current vehicle's work ended: `complete` when it ended normally (not cancelled, no
    // failure). Only a complete vehicle is judged as a whole (balance, dead inputs, load).
    void endVehicle(const QString &label, bool complete);

    const QList<CheckNote> &notes() const { return notes_; }
    // The roles of the counted inputs of every vehicle the run counted (index 0 for input 1;
    // Unknown for an input that was not counted).
    const QMap<std::int32_t, InputRoles> &roles() const { return roles_; }

private:
    struct InputState {
        int input = 0;
        InputRole role = InputRole::Unknown;
        std::int64_t lastData = -1;   // the last interval with data
        std::int64_t firstIndex = -1; // the first interval with data
        std::int64_t firstCount = 0;
        std::vector<std::int64_t> rises; // the positive counts after the first interval
        bool rose = false;
        bool complete = false;
    };
    void record(std::int64_t j, const IntervalSeen &seen);
    void add(NoteKind kind, int input, InputRole role, double moment, const QString &detail);
    QString at(std::int64_t j) const;
    QString number(double reading) const;

    QLocale locale_;
    CheckLimits limits_;
    std::optional<IntervalGrid> grid_;
    QList<CheckNote> notes_;
    QMap<std::int32_t, InputRoles> roles_;

    // The current vehicle.
    bool vehicleOpen_ = false;
    std::int32_t device_ = 0;
    qsizetype firstNote_ = 0; // its first note
    QList<InputState> inputs_;
    std::int64_t entering_ = 0; // rows of entering inputs
    std::int64_t leaving_ = 0;  // rows of leaving inputs, positive
    std::vector<std::pair<std::int64_t, std::int64_t>> loadSteps_; // (interval, in + out)
    bool inputOpen_ = false;
};

} // namespace kp::calc
