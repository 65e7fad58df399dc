// "Редактирование шаблона": the report designer on trans.fr3, and what an open designer means
// for the report. The designer works on a copy; while it holds unsaved changes to trans.fr3,
// "Вывести отчет" and the pending report print that state and leave the file alone, so that
// neither loses the operator's work nor reloads over it.
#include "Mainform.h"

#include "platform/chart/ReportChart.h"
#include "platform/core/AppDir.h"
#include "platform/report/designer/DesignerWindow.h"
#include "platform/report/template/TemplateFile.h"
#include "results/ReportData.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>

namespace {

QString designerTemplatePath() { return kp::appDir() + QStringLiteral("/trans.fr3"); }

bool sameFile(const QString &a, const QString &b) {
    return !a.isEmpty() && QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

} // namespace

std::shared_ptr<const kp::report::DataRegistry> TForm1::designerData() const {
    auto registry = std::make_shared<kp::report::DataRegistry>();
    kp::results::registerReportData(*registry, *Results, Session.ReportTitle, RunNotes);
    // Before the first run the queries have no fields yet: the designer still lists those
    // every result has, captioned as the grid captions them.
    const kp::report::Dataset *chart = registry->dataset(QStringLiteral("DatasetChart"));
    if (chart && chart->fieldNames().isEmpty()) {
        QStringList names{QStringLiteral("DateTime")}, captions{QString()};
        for (const kp::results::GridColumn &c :
             kp::results::gridColumns({}, kp::results::DisplayMode::InOut)) {
            names << c.field;
            captions << c.title;
        }
        for (const char *name : {"DatasetChart", "DatasetGrid"})
            registry->setDataset(
                QString::fromLatin1(name),
                std::make_shared<kp::report::TableDataset>(names, captions, QList<QVariantList>()));
    }
    return registry;
}

void TForm1::N4Click() {
    // A second "Редактирование шаблона" brings the open designer forward and never reloads.
    if (Designer) {
        Designer->showNormal();
        Designer->raise();
        Designer->activateWindow();
        return;
    }
    try {
        kp::report::loadTemplate(designerTemplatePath(), Report);
    } catch (const kp::report::ReportError &e) {
        // The broken file stays as it is: the designer opens an empty report without a file
        // name, so that saving asks where and never replaces the file unasked.
        QMessageBox::warning(this, QStringLiteral("Редактирование шаблона"),
                             e.details().text() +
                                 QStringLiteral("\nДизайнер откроется на пустом отчете."));
        kp::report::loadTemplate(QString(), Report);
    }
    kp::report::DesignerHooks hooks;
    hooks.data = [this] { return designerData(); };
    hooks.chartPainter = kp::chart::paintReportChart;
    hooks.suggestedPath = designerTemplatePath();
    hooks.preview = [this](const kp::report::Report &r) -> QString {
        if (CalcThread)
            return QStringLiteral("Идет расчет: просмотр отчета будет доступен после его "
                                  "окончания. Дождитесь конца расчета и нажмите F9 еще раз.");
        Report = r;
        previewReport();
        return {};
    };
    // A window of its own (its own taskbar entry), not modal, not a child of this one.
    Designer = new kp::report::DesignerWindow(std::move(hooks), nullptr);
    Designer->open(Report, Report.fileName);
    Designer->show();
}

void TForm1::loadReportTemplate() {
    const QString path = designerTemplatePath();
    if (Designer && Designer->isModified() && sameFile(Designer->fileName(), path)) {
        Report = Designer->report();
        return;
    }
    ReportCmd.load();
}

bool TForm1::closeDesigner() {
    if (!Designer) return true;
    if (!Designer->maybeSave()) return false;
    delete Designer.data();
    return true;
}

kp::report::DesignerWindow *TForm1::designer() const { return Designer; }
