// Checks of the counter data, made during the run from what the counting already sees (each
// interval's highest reading, the reading carried from the last interval with data, the row
// written) and from one pass over the times of each export: counter restarts and the daily
// resets, gaps in the records, a doubtful first interval, an input that never counted, the
// in/out balance of a vehicle, a load on board below zero and a vehicle without data. The checks
// explain the numbers; they never change them. The notes reach the operator grouped: one row per
// kind and input with the count and the first and last moments.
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
    CounterFall,   // the reading went down: the counter restarted from zero
    DailyReset,    // the counter fell at midnight: the unit zeroes its counters every day
    Gap,           // a long stretch without records; the next record took its passengers over
    NoData,        // no record of the vehicle inside the period
    FirstInterval, // the first interval counted against zero looks like an old total
    DeadInput,     // a counting input that never rose while the vehicle's other inputs did
    Imbalance,     // passengers in and out of a vehicle differ by more than the sensors explain
    NegativeLoad,  // fewer passengers on board than none
    Overload,      // more passengers on board than the seats allow for
};

// The kind as the operator reads it.
QString noteKindText(NoteKind kind);
// "1 раз", "3 раза", "12 раз": how often something was seen, the word agreeing with the number.
QString timesText(int count);
// An input role as the parameters panel shows it; empty for a role that counts nothing.
QString roleText(InputRole role);

// One finding of a grouped note.
struct NoteOccurrence {
    double moment = std::numeric_limits<double>::quiet_NaN();
    QString detail;
};

// A note, or a group of notes of one kind on one input: `count` of them, the first at `moment`,
// the last at `last`, each one in `occurrences` (empty for a single note).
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
    int count = 1;
    double last = std::numeric_limits<double>::quiet_NaN();
    QList<NoteOccurrence> occurrences;
};

// The notes grouped: one row per kind, vehicle and input, in the order of their first finding,
// counting the findings, from the first moment to the last; a group of one is the note itself.
QList<CheckNote> groupNotes(const QList<CheckNote> &notes);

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
    bool restarted = false;  // the reading fell below the carried one: counted from zero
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
    // A gap between two records is longer than both this many days and `gapRatio` times the
    // vehicle's median spacing.
    double gapMinimumDays = 15.0 / 1440;
    double gapRatio = 10;
};

// A long stretch without records in an export: between the records `before` and `before + 1`.
struct RecordGap {
    std::size_t before = 0;
    double from = 0;
    double to = 0;
};
// The gaps of records at `times` (ascending day numbers), in one pass: each spacing longer than
// the limits' minimum and their ratio times the median spacing.
std::vector<RecordGap> findRecordGaps(const std::vector<double> &times, const CheckLimits &limits);

// What one export holds for the gap check: the records' times and, for each of its two inputs,
// the input, its role (0 when not counted) and the readings of the records.
struct ExportRecords {
    std::vector<double> times;
    int inputs[2] = {0, 0};
    InputRole roles[2] = {InputRole::Unknown, InputRole::Unknown};
    std::vector<double> readings[2];
};

class DataChecks {
public:
    explicit DataChecks(QLocale locale, CheckLimits limits = {});

    // A vehicle's checks begin; a vehicle that was not ended is dropped as a whole.
    void beginVehicle(std::int32_t device);
    // The counting of one input begins; an input of another vehicle than the current one
    // begins that vehicle. `lookBack` is the interval (before the first) whose reading the
    // first interval was counted against; none when the records before the period held none.
    void beginInput(std::int32_t device, int input, InputRole role, const IntervalGrid &grid,
                    std::optional<std::int64_t> lookBack = std::nullopt);
    // The records of one export of the current vehicle, for the gaps and for the data inside
    // the period [periodStart, periodEnd].
    void exportRecords(const ExportRecords &records, double periodStart, double periodEnd);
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
        // The last interval with data (the look-back's before the first); none at first.
        std::int64_t lastData = std::numeric_limits<std::int64_t>::min();
        bool lookedBack = false;      // the first interval counted against the look-back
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
    // The interval's middle falls on another day than that of interval `before`.
    bool otherDay(std::int64_t before, std::int64_t j) const;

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
    bool dataInPeriod_ = false; // a record of the vehicle lies inside the period
    std::vector<std::pair<std::int64_t, std::int64_t>> loadSteps_; // (interval, in + out)
    bool inputOpen_ = false;
};

} // namespace kp::calc
