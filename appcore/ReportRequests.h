// When the report opens: "Вывести отчет" before any calculation starts one and leaves the report
// pending until a display of the result finds rows; once a calculation was started the button
// shows the report of the table as it is. The window keeps these two flags under the old names
// CalcStarted and ReportPending.
#pragma once

namespace kp::appcore {

struct ReportRequests {
    bool calcStarted = false;   // "Расчет" was pressed (to start or to cancel) since start-up
    bool reportPending = false; // a report waits for a result with rows

    enum class Action {
        StartCalculation, // start a run as "Расчет" does, then call deferReport()
        ReportIfRows,     // load the template; prepare and show it when the table has rows
    };

    // "Расчет", pressed to start or to cancel a run.
    void calculationPressed() { calcStarted = true; }
    // "Вывести отчет".
    Action reportPressed() const {
        return calcStarted ? Action::ReportIfRows : Action::StartCalculation;
    }
    // The run started for the report: the report waits for its result.
    void deferReport() { reportPending = true; }
    // A display ended with or without rows: true when the pending report is to open now. It is
    // cleared before it opens, so that a template that fails to load does not reopen it after
    // every later display; a display without rows leaves it pending for the next result.
    bool takeDueReport(bool rowsShown) {
        if (!rowsShown || !reportPending) return false;
        reportPending = false;
        return true;
    }
};

} // namespace kp::appcore
