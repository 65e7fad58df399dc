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
    QString period;   // "19.05.2009 – 20.05.2009"
    QString interval; // the interval box's item, "1 час"
    QStringList vehicles;
};

// The notes of the data checks as the window "Проверка данных" lists them, in their given order
// (failures first): fields Vehicle, Input, Kind, Moment and Detail, captioned as the window's
// columns.
std::shared_ptr<const report::Dataset> qualityDataset(const QList<calc::CheckNote> &notes,
                                                      const QLocale &locale);

// Registers "DatasetChart" and "DatasetGrid" over the display's queries, "DatasetQuality" over
// the run's notes (empty when it had none), and the title's variables "Period", "Interval",
// "Vehicles" and "Totals" (the totals as the window shows them).
void registerReportData(report::DataRegistry &registry, const ResultDisplay &display,
                        const ReportTitle &title, const QList<calc::CheckNote> &notes = {});

// The totals as one line: "Входящих: 120   Выходящих: 80" or "Перевезенных: 200".
QString totalsLine(const TotalsView &totals);

} // namespace kp::results
