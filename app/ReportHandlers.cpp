// The main window's report output: "Вывести отчет", which loads trans.fr3, counts the rows of
// the result table and shows the prepared report in the preview, and the pending report that
// the result display opens when "Вывести отчет" had to start a calculation first.
#include "Mainform.h"
#include "app/ExportChoicesFile.h"
#include "mail/MailDialog.h"

#include "config/ConfigFiles.h"
#include "config/IniFile.h"
#include "platform/report/preview/PreviewWindow.h"
#include "platform/ui/MessageBoxes.h"

#include <QAction>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <malloc.h>

bool &ReportPending = WindowReports.reportPending;

namespace {

// The report's own options, kept between sessions.
QString reportSettingsPath() { return kp::config::configDir() + QStringLiteral("/Report.ini"); }
const QString kReportSection = QStringLiteral("Report");
const QString kNotesPageKey = QStringLiteral("NotesPage");

} // namespace

void TForm1::buildReportOptions() {
    // On the button's context menu: whether the report ends with the page of the data checks'
    // notes. A week by the minute can have hundreds of them, which not every reader wants.
    auto *notes = new QAction(QStringLiteral("Страница «Проверка данных» в отчете"), Button2);
    notes->setObjectName(QStringLiteral("actReportNotesPage"));
    notes->setCheckable(true);
    notes->setChecked(
        kp::config::IniFile(reportSettingsPath()).readInteger(kReportSection, kNotesPageKey, 1) !=
        0);
    Session.ReportTitle.notesPage = notes->isChecked();
    Button2->setContextMenuPolicy(Qt::ActionsContextMenu);
    Button2->addAction(notes);
    Button2->setToolTip(QStringLiteral("Показать отчет. Правый щелчок: страница «Проверка "
                                       "данных» в отчете или без нее"));
    connect(notes, &QAction::toggled, this, [this, notes](bool on) {
        kp::ui::runGuarded(this, [&] {
            kp::config::IniFile ini(reportSettingsPath());
            try {
                ini.writeInteger(kReportSection, kNotesPageKey, on ? 1 : 0);
            } catch (...) {
                // Not remembered: the choice shown stays the one that holds.
                const QSignalBlocker block(notes);
                notes->setChecked(!on);
                throw;
            }
            Session.ReportTitle.notesPage = on;
        });
    });
}

kp::report::Preparation TForm1::PrepareReport() { return ReportCmd.prepare(); }

void TForm1::previewReport() {
    // The prepared pages go at the end of this block; glibc keeps freed blocks unless asked.
    const auto giveBack = qScopeGuard([] { malloc_trim(0); });
    const kp::report::Preparation p = PrepareReport();
    // Page setup in the preview prepares a copy of the report as it is now with the new pages.
    const kp::report::Report base = Report;
    auto reprepare = [this, base](const kp::report::PageSettings &s) {
        return ReportCmd.prepare(base, s);
    };
    // Above the engine: sending by e-mail, and the export choices kept in TS/Export.ini.
    const kp::report::PreviewServices services{kp::mail::sendReportByMail,
                                               kp::app::exportChoicesStore()};
    kp::report::showPreparedReport(p, Report.preview, this, reprepare,
                                   kp::appcore::pageSettingsOf(Report), services);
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
