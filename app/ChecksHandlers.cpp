// The main window's side of the data checks: what the last run found, the count on the detail
// line, and the non-modal window "Проверка данных" that replaces the old end-of-run failure box.
#include "Mainform.h"

#include "app/ChecksWindow.h"
#include "results/ResultDisplay.h"

#include <QLabel>
#include <QScreen>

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

void TForm1::takeRunNotes(QList<kp::calc::CheckNote> notes, QMap<std::int32_t, QList<int>> roles) {
    RunNotes = std::move(notes);
    RunInputRoles = std::move(roles);
    Results->setInputRoles(RunInputRoles);
}

void TForm1::showRunNotes(bool afterRun) {
    if (!RunNotes.isEmpty())
        setStatusDetail(QStringLiteral("Замечаний к данным: %1").arg(RunNotes.size()));
    if (!afterRun) return;
    if (!ChecksWin) {
        if (RunNotes.isEmpty()) return;
        ChecksWin = new kp::app::ChecksWindow(this);
        placeBeside(*ChecksWin, *this);
    }
    // A window already open shows the new run's notes, even none; a closed one opens only when
    // there is something to show.
    ChecksWin->setNotes(RunNotes);
    if (!RunNotes.isEmpty()) {
        ChecksWin->show();
        ChecksWin->raise();
    }
}
