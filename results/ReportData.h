// What the report reads of the result display: the named datasets DatasetChart and DatasetGrid
// over the display's two open queries, each field with the caption the grid shows above it, and
// the texts of the report's title (period, interval, vehicles, totals).
#pragma once

#include "calc/Checks.h"
#include "platform/localsql/Query.h"
#include "platform/report/model/Dataset.h"
#include "results/ResultDisplay.h"

#include <memory>

namespace kp::results {

// The rows of an open query as a report dataset. The rows are shared with the query, which
// stays open; fields that the grid shows carry its caption.
std::shared_ptr<const report::Dataset> queryDataset(const localsql::Query &query,
                                                    const QList<GridColumn> &columns);

struct ReportTitle {
    QString period;   // "19.05.2009 0:00 – 20.05.2009 0:00": periodText
    QString interval; // the interval box's item, "1 час"
    QStringList vehicles;
    // The page "Проверка данных" with the run's notes; the operator may leave it out.
    bool notesPage = true;
};

// The period as the title shows it: both ends with their times, so that a day reads as one
// day ("11.12.2026 0:00 – 12.12.2026 0:00"), in the locale's short date form.
QString periodText(double begin, double end, const QLocale &locale);

// The display mode as the mode box names it: "Вход./Выход.", "Перевезенные", "Наполняемость".
QString modeText(DisplayMode mode);

// The notes of the data checks as the window "Проверка данных" lists them, in their given order
// (failures first): fields Vehicle, Input, Kind, Moment and Detail, captioned as the window's
// columns. A moment always shows its time, midnight too ("19.05.2009 0:00").
std::shared_ptr<const report::Dataset> qualityDataset(const QList<calc::CheckNote> &notes,
                                                      const QLocale &locale);

// Registers "DatasetChart" and "DatasetGrid" over the display's queries, "DatasetQuality" over
// the run's notes (empty when it had none or the title leaves the notes page out), and the
// title's variables "Period", "Interval", "Vehicles", "Mode" and "Totals" (the totals as the
// window shows them, in mode "Наполняемость" with the moment of the highest load), and the
// chart's series titles for the mode, "InTitle" and "OutTitle", and the prepared report's own
// title "DocumentTitle" (the report's title with the period). In the grid's dataset the
// moment's text "DTSTR" stands for the moment itself (its typed value is a date and time).
void registerReportData(report::DataRegistry &registry, const ResultDisplay &display,
                        const ReportTitle &title, const QList<calc::CheckNote> &notes = {});

// The totals as one line: "Входящих: 120   Выходящих: 80", "Перевезенных: 200" or
// "Наибольшая: 42 (11.12 08:00)".
QString totalsLine(const TotalsView &totals);

} // namespace kp::results
