// The report of a session's result, without a window: the template trans.fr3 beside the
// program loaded into the report object, the datasets and title texts of the result as it is
// displayed, the page settings of the template and the preparation, also with other pages
// (page setup in the preview prepares a copy, the loaded report stays as it was).
#pragma once

#include "appcore/RunSession.h"
#include "platform/report/model/Report.h"
#include "platform/report/prepare/Prepare.h"

namespace kp::appcore {

// appDir() + "/trans.fr3", formed anew at each use.
QString templatePath();

// The paper (portrait sizes), orientation and margins of the report's first page.
report::PageSettings pageSettingsOf(const report::Report &report);
// The report with every page set to `settings`.
report::Report withPageSettings(report::Report report, const report::PageSettings &settings);

class ReportCommand {
public:
    explicit ReportCommand(const RunSession &session) : session_(session) {}

    // Every use loads the template first, which replaces everything the report held; a missing
    // template leaves it empty. A broken one raises the error with its line.
    void load() { loadInto(Report); }
    void loadInto(report::Report &report) const;

    // The rows of the session's result table (the display's row count query).
    qlonglong rowCount() const;

    // Prepares `report` (Report by default) over the session's display as it is now open:
    // "DatasetChart", "DatasetGrid", "DatasetQuality" and the title's period, interval,
    // vehicles and totals.
    report::Preparation prepare() const { return prepare(Report); }
    report::Preparation prepare(const report::Report &report) const;
    // The same with every page of `base` set to `settings`.
    report::Preparation prepare(const report::Report &base,
                                const report::PageSettings &settings) const {
        return prepare(withPageSettings(base, settings));
    }

    // How charts are painted (the window gives the chart library's painter); without one a
    // chart is an empty framed box.
    report::ChartPainter chartPainter;
    // The report component: one report object, used by the preview, the designer and the
    // pending report.
    report::Report Report;

private:
    const RunSession &session_;
};

} // namespace kp::appcore
