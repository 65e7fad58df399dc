// The session of the calculation runs, without a window: what a run is asked for and the
// settings it takes, what it leaves (the list of its device numbers, the notes of its checks,
// the roles of its inputs), and the result display over its table in the chosen mode. The main
// window TForm1 forwards to it; a program without a window drives the same object.
#pragma once

#include "appcore/ReportRequests.h"
#include "calc/Run.h"
#include "results/ReportData.h"
#include "results/ResultDisplay.h"

#include <QList>
#include <QMap>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

namespace kp::appcore {

// What a run is asked for: the window's selection, period box and data source switch, or the
// same given on a command line.
struct RunRequest {
    QList<calc::RunVehicle> vehicles; // the selection, in the order it is processed
    QDate dateBegin;
    QTime timeBegin;
    QDate dateEnd;
    QTime timeEnd;
    double intervalsPerDay = 24;
    QString intervalCaption; // the interval box's item ("1 час"), for the report's title
    bool gsm = true;         // the data source: GSM, or USB when false
    bool checks = true;      // check the counter data while counting
    bool statements = false; // count through the SQL statements (the reference path)
    bool lookBack = true;    // the first interval counts from the reading before the period
    // The folder of result.dbf and temp.dbf; empty: beside the program, as the window has it.
    // A program without a window counts in a folder of its own, so that the operator's result
    // stays as it is.
    QString workDir;
};

// What the run talks to: the monitoring server, Cars.ini, the session-wide run lock.
struct RunCollaborators {
    calc::Calculation::ServerFactory server;
    calc::Calculation::RoleSourceFactory roles;
    calc::Calculation::RunLockFactory lock;
};
// The real ones: the monitoring server's client, TS/Cars.ini, the lock on the session bus.
RunCollaborators realCollaborators();

// The result table beside the program: appDir() + "/result.dbf".
QString defaultResultPath();

// What a run that has ended leaves for the display.
struct RunEnd {
    QList<calc::RunFailure> failures;
    // The run ended before its vehicles (refused, cancelled before it began, no table): the
    // previous table and its display stay as they were, or there is none to show.
    bool nothingToShow = false;
    // The run's notes replaced those of the result before it. A run that ended before it
    // touched the table without a failure (cancelled while it waited for another program's
    // run) leaves the result on screen, and that result's notes with it.
    bool notesReplaced = false;
};

// What the display of the result gives the window.
struct DisplayOutcome {
    enum class Kind {
        Shown,   // rows: the queries are open in the mode; show `totals`, chart and grid
        Cleared, // no result is shown: the totals read 0 (and no moment of a highest load)
        Kept,    // a run refused before it touched anything: the earlier result stays on screen
    };
    Kind kind = Kind::Kept;
    results::TotalsView totals; // for Shown: in mode Load the chart query's highest load
};

class RunSession {
public:
    // `requests` holds CalcStarted and ReportPending; the window shares its own with the names
    // of the old system, a program without a window gives one of its own.
    explicit RunSession(ReportRequests &requests);
    ~RunSession();
    RunSession(const RunSession &) = delete;
    RunSession &operator=(const RunSession &) = delete;

    // A run is started: the settings the calculation takes (the program folder, the system's
    // locale); the period, interval and vehicles are kept as the report's title.
    calc::RunSettings start(const RunRequest &request);

    // The run replaced the list of the selection's device numbers: the display's columns follow
    // exactly the columns the run created.
    void takeSelectedCars(const QStringList &devices);
    // The run is about to replace result.dbf: the display's queries let go of the old table.
    void detachDisplay();
    // The run ended: its notes (failures first) and, when it left a new table, the roles of its
    // inputs; a run that ended before its vehicles leaves the previous result's roles.
    RunEnd takeRunEnd(const calc::Calculation &calculation);
    // The notes of the last run and the roles of its inputs, as they reach the display.
    void takeRunNotes(QList<calc::CheckNote> notes, QMap<std::int32_t, config::InputRoles> roles);
    // Reads the result table's sums on a worker thread, waiting in this thread's event loop, so
    // that a window repaints meanwhile; display() then uses them. Optional: display() reads
    // what it needs itself.
    void readAhead() { Results->readAhead(ResultPath); }

    // The display of the result table in `mode` (the window's ShowResults without its widgets):
    // counts the rows and, when there are any, loads the totals and opens the chart and grid
    // queries. `nothingToShow` comes from takeRunEnd (false when a mode button redisplays).
    // After a run (`afterRun`) the overloads of the table join the run's notes. The seats of the
    // vehicles are read from TS/Cars.ini at each display (the file may have changed since the
    // run): the load's share of the seats and the overloads follow them.
    DisplayOutcome display(results::DisplayMode mode, bool nothingToShow, bool afterRun = false);

    // The whole run on the calling thread, for a program without a window: start, the
    // calculation with `observer` told of its progress, takeRunEnd. Never throws for a failed
    // vehicle (the failures are returned).
    RunEnd runHere(const RunRequest &request, const RunCollaborators &collaborators,
                   calc::RunObserver &observer, std::function<bool()> cancelled = {});

    ReportRequests &reports() { return requests_; }

    // The state of the session, under the names the window has always used for it.
    QString ResultPath;                                   // the result table the display reads
    std::unique_ptr<QStringList> SelectedCars;            // the last run's device numbers
    std::unique_ptr<results::ResultDisplay> Results;      // queries, totals and grid columns
    QList<calc::CheckNote> RunNotes;                      // the last run's failures and findings
    QMap<std::int32_t, config::InputRoles> RunInputRoles; // the roles of its counted inputs
    results::ReportTitle ReportTitle;       // period, interval and vehicles of the run
    QMap<std::int32_t, QString> NoteLabels; // each vehicle of the run as its notes name it
    results::DisplayMode Mode = results::DisplayMode::InOut; // of the last display

private:
    void readSeats();

    ReportRequests &requests_;
    bool displayAttached_ = true; // false from detachDisplay until a result is shown
};

} // namespace kp::appcore
