// The main window's report output: "Вывести отчет", which loads trans.fr3, counts the rows of
// the result table and shows the prepared report in the preview, and the pending report that
// the result display opens when "Вывести отчет" had to start a calculation first.
#include "Mainform.h"

#include "platform/chart/ReportChart.h"
#include "platform/core/AppDir.h"
#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Query.h"
#include "platform/report/preview/PreviewWindow.h"
#include "platform/report/template/TemplateFile.h"
#include "results/ResultDisplay.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QScopeGuard>
#include <malloc.h>

bool ReportPending = false;

namespace {

kp::report::PageSettings pageSettingsOf(const kp::report::Report &r) {
    kp::report::PageSettings s;
    if (r.pages.isEmpty()) return s;
    const kp::report::Page &p = r.pages.first();
    s.paperWidth = std::min(p.paperWidth, p.paperHeight);
    s.paperHeight = std::max(p.paperWidth, p.paperHeight);
    s.landscape = p.landscape;
    s.left = p.leftMargin;
    s.top = p.topMargin;
    s.right = p.rightMargin;
    s.bottom = p.bottomMargin;
    return s;
}

} // namespace

void TForm1::takeReportTitle(const kp::calc::RunSettings &s) {
    const QLocale locale = QLocale::system();
    reportTitle_.period = kp::dateTimeToStr(kp::toSerial(s.dateBegin, s.timeBegin), locale) +
                          QStringLiteral(" – ") +
                          kp::dateTimeToStr(kp::toSerial(s.dateEnd, s.timeEnd), locale);
    reportTitle_.interval = cmbTimeInterval->currentText();
    reportTitle_.vehicles.clear();
    for (const kp::calc::RunVehicle &v : s.vehicles)
        reportTitle_.vehicles << kp::calc::vehicleLabel(v) + QStringLiteral(" (") +
                                     QString::number(v.device) + u')';
}

kp::report::Preparation TForm1::PrepareReport() {
    auto registry = std::make_shared<kp::report::DataRegistry>();
    kp::results::registerReportData(*registry, *Results, reportTitle_, RunNotes);
    kp::report::PrepareOptions options;
    options.chartPainter = kp::chart::paintReportChart;
    return kp::report::prepareReport(Report, *registry, options);
}

void TForm1::previewReport() {
    // The prepared pages go at the end of this block; glibc keeps freed blocks unless asked.
    const auto giveBack = qScopeGuard([] { malloc_trim(0); });
    const kp::report::Preparation p = PrepareReport();
    // Page setup in the preview prepares a copy of the report with the new pages.
    const kp::report::Report base = Report;
    auto reprepare = [this, base](const kp::report::PageSettings &s) {
        kp::report::Report changed = base;
        for (kp::report::Page &page : changed.pages) {
            page.landscape = s.landscape;
            page.paperWidth = s.landscape ? s.paperHeight : s.paperWidth;
            page.paperHeight = s.landscape ? s.paperWidth : s.paperHeight;
            page.leftMargin = s.left;
            page.topMargin = s.top;
            page.rightMargin = s.right;
            page.bottomMargin = s.bottom;
        }
        std::swap(Report, changed);
        kp::report::Preparation again = PrepareReport();
        std::swap(Report, changed);
        return again;
    };
    kp::report::showPreparedReport(p, Report.preview, this, reprepare, pageSettingsOf(Report));
}

void TForm1::Button2Click() {
    if (!CalcStarted) {
        Button1Click();
        ReportPending = true;
        return;
    }
    loadReportTemplate();
    if (Results->countRows(ResultPath) > 0) previewReport();
}

void TForm1::ShowPendingReport() {
    loadReportTemplate();
    previewReport();
}
