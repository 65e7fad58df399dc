/*
 * Loads trans.fr3, counts the session's result rows and prepares the report over a new data
 * registry filled from the session's display, title and notes. Page settings are read from the
 * first page as portrait sizes plus orientation, and written back to every page.
 */
#include "ReportCommand.h"

#include "platform/core/AppDir.h"
#include "platform/report/template/TemplateFile.h"

#include <algorithm>

namespace kp::appcore {

QString templatePath() { return kp::appDir() + QStringLiteral("/trans.fr3"); }

report::PageSettings pageSettingsOf(const report::Report &r) {
    report::PageSettings s;
    // A report without pages gives default-constructed settings.
    if (r.pages.isEmpty()) return s;
    const report::Page &p = r.pages.first();
    // Stored as portrait sizes: a page 297 wide and 210 high gives width 210 and height 297.
    s.paperWidth = std::min(p.paperWidth, p.paperHeight);
    s.paperHeight = std::max(p.paperWidth, p.paperHeight);
    s.landscape = p.landscape;
    s.left = p.leftMargin;
    s.top = p.topMargin;
    s.right = p.rightMargin;
    s.bottom = p.bottomMargin;
    return s;
}

report::Report withPageSettings(report::Report changed, const report::PageSettings &s) {
    for (report::Page &page : changed.pages) {
        page.landscape = s.landscape;
        // Landscape swaps them back: width 210 and height 297 give a page 297 wide and 210 high.
        page.paperWidth = s.landscape ? s.paperHeight : s.paperWidth;
        page.paperHeight = s.landscape ? s.paperWidth : s.paperHeight;
        page.leftMargin = s.left;
        page.topMargin = s.top;
        page.rightMargin = s.right;
        page.bottomMargin = s.bottom;
    }
    return changed;
}

void ReportCommand::loadInto(report::Report &report) const {
    report::loadTemplate(templatePath(), report);
}

qlonglong ReportCommand::rowCount() const {
    return session_.Results->countRows(session_.ResultPath);
}

report::Preparation ReportCommand::prepare(const report::Report &report) const {
    auto registry = std::make_shared<report::DataRegistry>();
    results::registerReportData(*registry, *session_.Results, session_.ReportTitle,
                                session_.RunNotes);
    report::PrepareOptions options;
    options.chartPainter = chartPainter;
    return report::prepareReport(report, *registry, options);
}

} // namespace kp::appcore
