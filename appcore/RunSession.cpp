#include "RunSession.h"

#include "calc/Thread.h"
#include "config/ConfigFiles.h"
#include "platform/core/AppDir.h"
#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"
#include "platform/localsql/SqlEngine.h"
#include "results/PeriodBox.h"

namespace kp::appcore {

RunCollaborators realCollaborators() {
    return {[] { return calc::makeMonitoringServer(); },
            [](const QString &path) { return calc::makeCarsIniRoles(path); },
            [] { return calc::makeSessionRunLock(); }};
}

QString defaultResultPath() { return kp::appDir() + QStringLiteral("/result.dbf"); }

RunSession::RunSession(ReportRequests &requests)
    : Results(std::make_unique<results::ResultDisplay>()), requests_(requests) {}

RunSession::~RunSession() = default;

calc::RunSettings RunSession::start(const RunRequest &request) {
    calc::RunSettings s;
    s.dateBegin = request.dateBegin;
    s.timeBegin = request.timeBegin;
    s.dateEnd = request.dateEnd;
    s.timeEnd = request.timeEnd;
    s.intervalsPerDay = request.intervalsPerDay;
    s.channel = results::dataSource(request.gsm);
    s.vehicles = request.vehicles;
    s.workDir = request.workDir.isEmpty() ? kp::appDir() : request.workDir;
    s.locale = QLocale::system();
    s.checks = request.checks;
    s.statements = request.statements;
    s.lookBack = request.lookBack;

    // The report's title: the period as the system writes moments, the interval box's item, and
    // each vehicle as the status line names it, with its device number.
    const QLocale locale = QLocale::system();
    ReportTitle.period = results::periodText(kp::toSerial(s.dateBegin, s.timeBegin),
                                             kp::toSerial(s.dateEnd, s.timeEnd), locale);
    ReportTitle.interval = request.intervalCaption;
    ReportTitle.vehicles.clear();
    NoteLabels.clear();
    for (const calc::RunVehicle &v : s.vehicles) {
        ReportTitle.vehicles << calc::vehicleLabel(v) + QStringLiteral(" (") +
                                    QString::number(v.device) + u')';
        NoteLabels.insert(v.device, calc::noteVehicleLabel(v));
    }
    return s;
}

void RunSession::readSeats() {
    QMap<std::int32_t, int> seats;
    const config::CarsFile cars(kp::appDir() + QStringLiteral("/TS/Cars.ini"));
    for (auto it = RunInputRoles.begin(); it != RunInputRoles.end(); ++it)
        if (const int n = cars.seats(it.key())) seats.insert(it.key(), n);
    Results->setSeats(std::move(seats));
}

void RunSession::takeSelectedCars(const QStringList &devices) {
    SelectedCars = std::make_unique<QStringList>(devices);
}

void RunSession::detachDisplay() {
    displayAttached_ = false;
    // The run replaces result.dbf: the display queries let go of the old table.
    Results->release();
    // A large table is read from its open file: let go of it too, so that its disk space goes
    // when the run deletes it.
    kp::localsql::Engine::closeForThisThread();
}

RunEnd RunSession::takeRunEnd(const calc::Calculation &calculation) {
    RunEnd end;
    end.failures = calculation.failures();
    end.nothingToShow = calc::runFailedBeforeVehicles(end.failures);
    end.notesReplaced = calculation.replacedTable() || !end.failures.isEmpty();
    if (!end.notesReplaced) return end;
    // What the run left beside the table, taken before the display reads the input roles. The
    // roles go with the table: a run that ended before its vehicles (cancelled before it began,
    // refused) leaves the previous result and its roles.
    const calc::Calculation &c = calculation;
    takeRunNotes(calc::notesWithFailuresFirst(end.failures, calc::groupNotes(c.checks().notes())),
                 end.nothingToShow || c.resultPath().isEmpty() ? RunInputRoles
                                                               : c.checks().roles());
    // The load's service spans need the period and the interval of the table shown.
    if (!end.nothingToShow && !c.resultPath().isEmpty() && c.IntervalsPerDay > 0)
        Results->setRunPeriod(c.periodStart(), c.periodEnd(), 1.0 / c.IntervalsPerDay);
    return end;
}

void RunSession::takeRunNotes(QList<calc::CheckNote> notes,
                              QMap<std::int32_t, config::InputRoles> roles) {
    RunNotes = std::move(notes);
    RunInputRoles = std::move(roles);
    Results->setInputRoles(RunInputRoles);
}

DisplayOutcome RunSession::display(results::DisplayMode mode, bool nothingToShow, bool afterRun) {
    Mode = mode;
    DisplayOutcome out;
    const QStringList cars = SelectedCars ? *SelectedCars : QStringList();
    readSeats();
    results::ResultDisplay &d = *Results;
    // The row count first: an empty or missing result shows nothing.
    if (!nothingToShow && d.countRows(ResultPath) > 0) {
        // A run's overloads join its notes (the seats come from Cars.ini, not from the run).
        if (afterRun) RunNotes += calc::groupNotes(d.overloads(ResultPath, cars, NoteLabels));
        // The totals; in mode "Наполняемость" they come from the chart query, below.
        out.totals = d.loadTotals(ResultPath, mode);
        // The chart and grid queries of the run's vehicles in the mode.
        d.openQueries(ResultPath, cars, mode);
        if (mode == results::DisplayMode::Load) out.totals = d.totals();
        out.kind = DisplayOutcome::Kind::Shown;
        displayAttached_ = true;
    } else if (!nothingToShow || !displayAttached_) {
        // Totals of an earlier run would belong to nothing on screen. (A run refused before it
        // touched anything leaves the earlier result on screen, its totals included.)
        out.kind = DisplayOutcome::Kind::Cleared;
    }
    return out;
}

namespace {
// Hands the run's changes to the caller's observer, and keeps what the session must know.
class SessionObserver final : public calc::RunObserver {
public:
    SessionObserver(RunSession &session, calc::RunObserver &next)
        : session_(session), next_(next) {}
    void statusMessage(const QString &text) override { next_.statusMessage(text); }
    void progressRange(std::int64_t maximum) override { next_.progressRange(maximum); }
    void progressPosition(std::int64_t position) override { next_.progressPosition(position); }
    void intervalProgress(std::int64_t k, std::int64_t total) override {
        next_.intervalProgress(k, total);
    }
    void detachDisplay() override {
        session_.detachDisplay();
        next_.detachDisplay();
    }
    void selectionTaken(const QStringList &devices) override {
        session_.takeSelectedCars(devices);
        next_.selectionTaken(devices);
    }

private:
    RunSession &session_;
    calc::RunObserver &next_;
};
} // namespace

RunEnd RunSession::runHere(const RunRequest &request, const RunCollaborators &collaborators,
                           calc::RunObserver &observer, std::function<bool()> cancelled) {
    requests_.calculationPressed();
    if (!request.workDir.isEmpty())
        ResultPath = request.workDir + QStringLiteral("/result.dbf");
    else if (ResultPath.isEmpty())
        ResultPath = defaultResultPath();
    SessionObserver relay(*this, observer);
    if (!cancelled) cancelled = [] { return false; };
    calc::Calculation calculation(start(request), relay, std::move(cancelled), collaborators.server,
                                  collaborators.roles, collaborators.lock);
    calculation.RunCalculation();
    return takeRunEnd(calculation);
}

} // namespace kp::appcore
