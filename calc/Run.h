// One calculation run without its thread: the result table, the walk over the run's vehicles,
// the per-vehicle work with the monitoring server and the counting of each input. It reads
// nothing of the window: what it needs is copied into RunSettings when the run is started, and
// every change it makes to the window goes through RunObserver, in the order it makes them.
#pragma once

#include "calc/Checks.h"
#include "calc/IntervalMaxima.h"
#include "calc/ResultRows.h"

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>

#include "platform/core/Exceptions.h"
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace kp::calc {

// What the run uses of a vehicle node's record.
struct RunVehicle {
    std::int32_t device = 0;
    QString model;
    QString number;
    QString groupFileName;
};

// The vehicle label of the status line: the model, " - " and the number when there is one;
// the device number when both are empty.
QString vehicleLabel(const RunVehicle &v);
// The vehicle as a note of the data checks names it, as the grid does: the device number, then
// the model when there is one.
QString noteVehicleLabel(const RunVehicle &v);

// How far before its first interval a run reads the records, for the reading the first interval
// is counted against: a day, shortened so that the whole request stays within the server's
// longest period.
extern const double kLookBackDays;
extern const double kServerMaxPeriodDays;
// The start of the look-back; none fits when it is not before the first interval's start.
double lookBackStart(double firstIntervalStart, double periodEnd);

// What the run takes from the window when it is started.
struct RunSettings {
    QDate dateBegin;
    QTime timeBegin;
    QDate dateEnd;
    QTime timeEnd;
    double intervalsPerDay = 24;
    QString channel = QStringLiteral("GSM"); // "GSM" or "USB"
    QList<RunVehicle> vehicles;              // the vehicles of the selection, in order
    QString workDir;                         // beside the executable, no trailing separator
    QLocale locale;                          // decimal separator, date and time formats
    bool checks = true;                      // check the counter data while counting
    // Count the first interval against the last reading before it (the benchmarks compare
    // the run without).
    bool lookBack = true;
    // A vehicle whose computation another program's work took over is computed again, this
    // many times in all with a pause of `retryWaitMs` before each repeat, and then listed as
    // failed.
    int vehicleAttempts = 3;
    int retryWaitMs = 300;
    // The reference path: one SELECT per interval and one INSERT statement per row, instead of
    // one read of each export and rows appended without SQL text (the benchmarks compare both).
    bool statements = false;
};

// The changes the run makes to the window. The thread hands each one to the main thread.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void statusMessage(const QString &text) = 0;
    virtual void progressRange(std::int64_t maximum) = 0; // range 0..maximum, position kept
    virtual void progressPosition(std::int64_t position) = 0;
    // One counted interval: the bar at k and the detail line "(k/total)".
    virtual void intervalProgress(std::int64_t k, std::int64_t total) = 0;
    // Chart series and grid detached from their queries.
    virtual void detachDisplay() = 0;
    // The run has replaced the list of the selection's device numbers.
    virtual void selectionTaken(const QStringList &devices) = 0;
};

// The monitoring server operations of the per-vehicle work, named after the interface entries.
// Writes and methods return the entry's HRESULT. A read that failed raises an error (its value
// would not be data).
class CounterServer {
public:
    virtual ~CounterServer() = default;
    virtual kp::HResult SetGroupIndexByFileName(const QString &groupFileName) = 0;
    virtual kp::HResult StartComputing(const QString &groupFileName, std::int32_t device,
                                       const QString &start, const QString &end,
                                       const QString &channel, std::int32_t flags) = 0;
    virtual int get_ComputingBusy() = 0;
    virtual int get_ComputingPercents() = 0;
    virtual int get_TripsNum() = 0;
    // The vehicle whose computation the server holds, the one an export writes.
    virtual int get_CurrentCarDevice() = 0;
    virtual kp::HResult set_TripIndex(int index) = 0;
    virtual kp::HResult ExportListToFile(const QString &path, const QString &list,
                                         const QString &kind, std::int32_t a, std::int32_t b) = 0;
    // The server's own reason for the last write or method that failed, in the operator's
    // words; empty when it gave none.
    virtual QString lastFailureText() { return {}; }
};

// The monitoring server is one object shared by every program of the session: a run holds this
// lock from its first server call to its last, so that two runs never interleave their
// computations and exports.
class RunLock {
public:
    enum class State { Acquired, Busy };
    virtual ~RunLock() = default;
    // One attempt, without waiting. Raises kp::Exception when the lock cannot be asked for.
    virtual State tryAcquire() = 0;
    // Lets go; also done by the destructor.
    virtual void release() = 0;
};

// The status text while a run waits for another program's run.
QString waitingForOtherRunMessage();

// The input roles of Cars.ini, read from the file at each call (Unknown when missing).
class RoleSource {
public:
    virtual ~RoleSource() = default;
    virtual InputRole role(std::int32_t device, int input) = 0;
};

// A vehicle whose work ended with an error, or the table that could not be created (empty
// vehicle label).
struct RunFailure {
    QString vehicle;
    QString message;
};

// Another program's computation took the server over during this vehicle's work: the server
// holds another vehicle, computes again, or exported records outside the period it was asked
// for. The vehicle's work is repeated; nothing of the attempt is kept.
class ServerInterference : public kp::Exception {
public:
    using kp::Exception::Exception;
};

// The failure of a vehicle whose every attempt was taken over, with the last attempt's reason.
QString interferenceFailureMessage(int attempts, const QString &reason);

// The text a vehicle without any counted input gets in the failure list.
QString noCountedInputMessage();

// The most vehicles one result table holds: its four common columns and two per vehicle fill at
// most the 1,024 fields of the widest dBASE layout.
extern const int kMaxRunVehicles;
// The run-level failure of a selection with more vehicles than that.
QString tooManyVehiclesMessage(qsizetype vehicles);

// True when the run ended before its vehicles (the result table was not created, or the run
// refused to start): the list then holds an entry with an empty vehicle label.
bool runFailedBeforeVehicles(const QList<RunFailure> &failures);

// Where the time of a run went, for the benchmarks: the calls of the monitoring server (its wait
// included), the interval queries on temp.dbf, the rows written to result.dbf, the control
// changes handed to the window, CountInput as a whole (with the gap check of each export), and the
// run thread's CPU time.
struct RunTimings {
    std::int64_t serverNs = 0;
    std::int64_t queryNs = 0;
    std::int64_t insertNs = 0;
    std::int64_t updateNs = 0;
    std::int64_t countingNs = 0;
    // The CPU time of the thread that ran the whole run.
    std::int64_t threadCpuNs = 0;
};

class Calculation {
public:
    using ServerFactory = std::function<std::unique_ptr<CounterServer>()>;
    using RoleSourceFactory = std::function<std::unique_ptr<RoleSource>(const QString &carsIni)>;
    using RunLockFactory = std::function<std::unique_ptr<RunLock>()>;

    // Without a lock factory the run takes no lock.
    Calculation(RunSettings settings, RunObserver &observer, std::function<bool()> cancelled,
                ServerFactory server, RoleSourceFactory roles, RunLockFactory lock = {});
    ~Calculation();

    // The whole run. Never throws: failures end the run or one vehicle's work and are listed.
    void RunCalculation();

    // Per-vehicle work; ends early when the run is cancelled. The rows it counts wait in the
    // run until the vehicle's work ends (writePendingRows), so that an attempt another program
    // took over leaves nothing in the table.
    void ProcessCar(const RunVehicle &vehicle, std::int64_t intervals, double periodStart,
                    double periodEnd);
    // One counted input after its export; advances k by one per interval. Returns false when the
    // run was cancelled.
    bool CountInput(std::int32_t device, int input, InputRole role, std::int64_t &k,
                    std::int64_t total, std::int64_t intervals, double periodStart);

    const QList<RunFailure> &failures() const { return failures_; }
    const RunTimings &timings() const { return timings_; }
    // What the checks of the counter data found, and the roles of the counted inputs.
    const DataChecks &checks() const { return checks_; }
    const QString &resultPath() const { return resultPath_; }
    // True once the run has deleted the previous result table: what was shown of it is gone.
    bool replacedTable() const { return replacedTable_; }
    const QString &tempPath() const { return tempPath_; }
    // The run's period as day numbers (0 before the run has read it).
    double periodStart() const { return periodStart_; }
    double periodEnd() const { return periodEnd_; }

    // Members of the run, as the thread declares them.
    int SplitSign = 0;
    QStringList CarList;
    double IntervalsPerDay = 24;
    std::unique_ptr<CounterServer> Automation;

private:
    bool cancelled() const { return cancelled_(); }
    // Waits for the run lock, polling, until it is ours or the run is cancelled (false).
    bool acquireRunLock();
    // Raises ServerInterference when the server does not hold this vehicle's finished
    // computation.
    void checkServerVehicle(std::int32_t device);
    // Raises ServerInterference when temp.dbf holds a record outside the period the server was
    // asked to compute.
    void checkExportPeriod(double askedStart, double askedEnd);
    // One vehicle, computed again while another program's work takes the server over.
    void processVehicle(const RunVehicle &v, std::int64_t intervals, double periodStart,
                        double periodEnd);
    // Removes the previous export; raises an error saying why when temp.dbf cannot go.
    void removeTempTable();
    // After a failed export: raises an error when the program's folder cannot be written.
    void checkTempTableFolder();
    // A pause before the next attempt; false when the run was cancelled meanwhile.
    bool pauseBeforeRetry();
    // Writes the rows counted so far for the current vehicle, and forgets them.
    void writePendingRows();
    // The carried reading of the first interval from the records before it: the highest value
    // of the last look-back interval with data (null when the look-back holds no record) and
    // that interval's index.
    QVariant lookBackReading(int input, const IntervalGrid &grid,
                             const std::optional<IntervalMaxima> &maxima, std::int64_t *interval);
    // One pass over the export just written: its times and the readings of its inputs, for the
    // gap check.
    void checkExport(int firstInput, const InputRole roles[4], double periodStart,
                     double periodEnd);

    // One counted interval of the current vehicle, not yet in result.dbf.
    struct PendingRow {
        std::int32_t device;
        InputRole role;
        double moment;
        std::int64_t in;
        std::int64_t out;
    };
    std::vector<PendingRow> pending_;

    RunSettings settings_;
    RunObserver &observer_;
    std::function<bool()> cancelled_;
    ServerFactory makeServer_;
    RoleSourceFactory makeRoles_;
    RunLockFactory makeLock_;
    std::unique_ptr<RunLock> lock_;
    QString resultPath_;
    QString tempPath_;
    bool replacedTable_ = false;
    QList<RunFailure> failures_;
    RunTimings timings_;
    DataChecks checks_;
    double periodStart_ = 0;
    double periodEnd_ = 0;
    // The start of the look-back of the vehicle being counted; NaN without one.
    double lookBackFrom_ = std::numeric_limits<double>::quiet_NaN();
    std::unique_ptr<ResultRows> rows_; // null on the reference path
};

} // namespace kp::calc
