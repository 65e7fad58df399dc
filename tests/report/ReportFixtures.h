// Result tables for the report tests: a result.dbf written with the run's own statements, and
// the result display over it in either mode, registered as the report's data.
#pragma once

#include "calc/Checks.h"
#include "platform/report/model/Dataset.h"
#include "results/ResultDisplay.h"

#include <QStringList>
#include <memory>

namespace kp::test {

// Writes `path` with `intervals` hourly intervals from 19.05.2009 for each device; the counts
// follow a fixed pattern so that sums are known.
void writeResultTable(const QString &path, const QStringList &devices, int intervals);

struct ResultData {
    results::ResultDisplay display{QLocale(QStringLiteral("ru_RU"))};
    report::DataRegistry registry;
};

// Shows the table as the window does and registers the report's datasets (the data checks'
// notes among them) and title texts.
std::unique_ptr<ResultData> resultData(const QString &path, const QStringList &devices,
                                       results::DisplayMode mode,
                                       const QList<calc::CheckNote> &notes = {});

} // namespace kp::test
