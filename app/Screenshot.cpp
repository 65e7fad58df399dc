// Developer tool: starts the main window offscreen and writes a picture of it, so that anyone
// can look at the window without a desktop. Usage: kp-screenshot OUTPUT_FOLDER
#include "Application.h"
#include "Mainform.h"
#include "app/CarsTreeView.h"
#include "app/ChecksWindow.h"
#include "platform/report/designer/DesignerCanvas.h"
#include "platform/report/designer/DesignerWindow.h"
#include "platform/report/export/Export.h"
#include "platform/report/preview/PreviewWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <cstdio>

namespace {

bool designerPicture(TForm1 &w, const QString &path) {
    w.N4Click();
    kp::report::DesignerWindow *d = w.designer();
    if (!d) {
        std::fprintf(stderr, "kp-screenshot: the designer did not open\n");
        return false;
    }
    d->resize(1500, 900);
    kp::report::DesignDocument &doc = d->document();
    for (int b = 0; doc.hasPage() && b < doc.page().bands.size(); ++b)
        for (int i = 0; i < doc.page().bands[b].objects.size(); ++i)
            if (doc.page().bands[b].objects[i].kind == kp::report::ObjectKind::Chart)
                doc.select({kp::report::ObjectRef{b, i}});
    if (doc.selection().isEmpty()) {
        std::fprintf(stderr, "kp-screenshot: the template has no chart to select\n");
        return false;
    }
    // The window laid out at its size, then the page at the width of the view.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
    d->canvas()->setZoomPercent(d->canvas()->zoomToFit(d->canvas()->parentWidget()->size(), false));
    QApplication::processEvents();
    return d->grab().save(path);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kp-screenshot OUTPUT_FOLDER\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);
    kp::app::installApplicationFont(app);
    kp::app::installRussianTranslation(app);
    int rc = 1;
    kp::app::runApplication(app, [&](TForm1 &w) {
        w.FormShow();
        QTimer::singleShot(300, &w, [&] {
            rc = w.grab().save(out + QStringLiteral("/main-window.png")) ? 0 : 1;
            if (rc != 0) {
                w.close();
                return;
            }
            // Then the window after a calculation: every vehicle under the first node (the
            // demo fleet, with the wiring of TS/Cars.ini), the previous day in hours.
            auto *tree = w.trvCars;
            tree->selectionModel()->select(tree->model()->index(0, 0),
                                           QItemSelectionModel::ClearAndSelect);
            w.cmbPeriodTime->setCurrentIndex(4); // "За предыдущие сутки"
            w.cmbPeriodTimeChange();
            w.cmbTimeInterval->setCurrentIndex(0);
            w.cmbTimeIntervalChange();
            w.Button1Click();
            auto *poll = new QTimer(&w);
            QObject::connect(poll, &QTimer::timeout, &w, [&w, &rc, &out, poll] {
                // A box at the end of the run (a failure list) is answered, so that the
                // picture shows the window.
                if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
                if (!w.CalcThread.isNull() || !w.Button2->isEnabled()) return;
                poll->stop();
                rc = w.grab().save(out + QStringLiteral("/result.png")) ? 0 : 1;
                // The same result as the load on board, and the run's notes when it has any.
                w.rbtLoad->click();
                if (!w.grab().save(out + QStringLiteral("/result-load.png"))) rc = 1;
                if (w.ChecksWin && w.ChecksWin->isVisible() &&
                    !w.ChecksWin->grab().save(out + QStringLiteral("/checks.png")))
                    rc = 1;
                w.rbtInOut->click();
                // Then the report of that result: its preview, and the PDF (./dev screenshot
                // turns its first pages into pictures).
                QTimer::singleShot(1000, &w, [&rc, &out] {
                    auto *preview = qobject_cast<kp::report::PreviewWindow *>(
                        QApplication::activeModalWidget());
                    if (!preview) {
                        std::fprintf(stderr, "kp-screenshot: the report preview did not open\n");
                        rc = 1;
                        return;
                    }
                    if (!preview->grab().save(out + QStringLiteral("/report-preview.png"))) rc = 1;
                    try {
                        kp::report::exportToFile(
                            *kp::report::findExportFilter(QStringLiteral("pdf")), preview->report(),
                            out + QStringLiteral("/report.pdf"));
                    } catch (const std::exception &e) {
                        std::fprintf(stderr, "kp-screenshot: %s\n", e.what());
                        rc = 1;
                    }
                    preview->accept();
                });
                try {
                    w.Button2Click();
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "kp-screenshot: %s\n", e.what());
                    rc = 1;
                }
                // The designer on the shipped template with the chart selected.
                if (!designerPicture(w, out + QStringLiteral("/designer.png"))) rc = 1;
                w.close();
            });
            poll->start(100);
        });
        // A run that never ends fails the tool instead of hanging it.
        QTimer::singleShot(300000, &w, [&] {
            std::fprintf(stderr, "kp-screenshot: the calculation did not end\n");
            rc = 1;
            w.close();
        });
    });
    return rc;
}
