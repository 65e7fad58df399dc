// The main window's report output: "Вывести отчет", which loads trans.fr3, counts the rows of
// the result table and shows the prepared report in the preview, and the pending report that
// the result display opens when "Вывести отчет" had to start a calculation first.
#include "Mainform.h"

#include "platform/report/preview/PreviewWindow.h"

bool &ReportPending = WindowReports.reportPending;

kp::report::Preparation TForm1::PrepareReport() { return ReportCmd.prepare(); }

void TForm1::previewReport() {
    const kp::report::Preparation p = PrepareReport();
    // Page setup in the preview prepares a copy of the report as it is now with the new pages.
    const kp::report::Report base = Report;
    auto reprepare = [this, base](const kp::report::PageSettings &s) {
        return ReportCmd.prepare(base, s);
    };
    kp::report::showPreparedReport(p, Report.preview, this, reprepare,
                                   kp::appcore::pageSettingsOf(Report));
}

void TForm1::Button2Click() {
    if (WindowReports.reportPressed() == kp::appcore::ReportRequests::Action::StartCalculation) {
        Button1Click();
        WindowReports.deferReport();
        return;
    }
    loadReportTemplate();
    if (ReportCmd.rowCount() > 0) previewReport();
}

void TForm1::ShowPendingReport() {
    loadReportTemplate();
    previewReport();
}
