// What the report reads of the result display: the named datasets DatasetChart and DatasetGrid
// over the display's two open queries, each field with the caption the grid shows above it, and
// the texts of the report's title (period, interval, vehicles, totals).
#pragma once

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

// Registers "DatasetChart" and "DatasetGrid" over the display's queries, and the title's
// variables "Period", "Interval", "Vehicles" and "Totals" (the totals as the window shows them).
void registerReportData(report::DataRegistry &registry, const ResultDisplay &display,
                        const ReportTitle &title);

// The totals as one line: "Входящих: 120   Выходящих: 80" or "Перевезенных: 200".
QString totalsLine(const TotalsView &totals);

} // namespace kp::results
