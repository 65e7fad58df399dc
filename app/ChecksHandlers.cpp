// The main window's side of the data checks: what the last run found, the count on the detail
// line, and the non-modal window "Проверка данных" that replaces the old end-of-run failure box.
#include "Mainform.h"

#include "app/ChecksWindow.h"
#include "results/ResultDisplay.h"

#include "platform/chart/DbChart.h"

#include <QAction>
#include <QLabel>
#include <QScreen>
#include <QTableView>

#include <algorithm>

namespace {
// Beside the main window where the screen has room, otherwise at the screen's right edge, over
// the grid rather than the tree on the window's left.
void placeBeside(QWidget &w, const QWidget &main) {
    const QRect frame = main.frameGeometry();
    const QSize size = w.frameGeometry().size();
    const QScreen *screen = main.screen();
    const QRect room = screen ? screen->availableGeometry() : QRect();
    QPoint at(frame.right() + 1, frame.top());
    if (room.isValid() && at.x() + size.width() - 1 > room.right()) {
        at.setX(frame.left() - size.width());
        if (at.x() < room.left()) at.setX(room.right() - size.width() + 1);
    }
    if (room.isValid()) at.setY(std::clamp(at.y(), room.top(), room.bottom() - size.height() + 1));
    w.move(at);
}
} // namespace

void TForm1::takeRunNotes(QList<kp::calc::CheckNote> notes,
                          QMap<std::int32_t, kp::config::InputRoles> roles) {
    Session.takeRunNotes(std::move(notes), std::move(roles));
}

void TForm1::showChecksWindow() {
    if (!ChecksWin) {
        ChecksWin = new kp::app::ChecksWindow(this);
        placeBeside(*ChecksWin, *this);
        connect(ChecksWin, &kp::app::ChecksWindow::noteActivated, this,
                [this](double moment, std::int32_t) { showIntervalOf(moment); });
    }
    ChecksWin->setNotes(RunNotes);
    ChecksWin->show();
    ChecksWin->raise();
    ChecksWin->activateWindow();
}

void TForm1::showIntervalOf(double moment) {
    // The chart's bars and the grid's rows are the same intervals in the same order: the last
    // one that starts at or before the moment holds it.
    const QVector<double> x = DBChart1->seriesData(0).x;
    int found = -1;
    for (int i = 0; i < x.size(); ++i) {
        if (x[i] <= moment + 1e-9) found = i;
    }
    if (found < 0) return;
    DBChart1->selectBar(found);
    if (DBGrid1->model() && found < DBGrid1->model()->rowCount()) {
        DBGrid1->selectRow(found);
        DBGrid1->scrollTo(DBGrid1->model()->index(found, 0));
    }
}

void TForm1::showRunNotes(bool afterRun) {
    if (!RunNotes.isEmpty())
        setStatusDetail(QStringLiteral("Замечаний к данным: %1").arg(RunNotes.size()));
    N5->setEnabled(!RunNotes.isEmpty());
    if (!afterRun) return;
    if (!ChecksWin) {
        if (RunNotes.isEmpty()) return;
        showChecksWindow();
        return;
    }
    // A window already open shows the new run's notes, even none; a closed one opens only when
    // there is something to show.
    ChecksWin->setNotes(RunNotes);
    if (!RunNotes.isEmpty()) {
        ChecksWin->show();
        ChecksWin->raise();
    }
}
