// The main window's side of the data checks: what the last run found, the count on the detail
// line, and the non-modal window "Проверка данных" that replaces the old end-of-run failure box.
#include "Mainform.h"

#include "app/ChecksWindow.h"
#include "results/ResultDisplay.h"

#include <QLabel>

void TForm1::takeRunNotes(QList<kp::calc::CheckNote> notes,
                          QMap<std::int32_t, kp::config::InputRoles> roles) {
    Session.takeRunNotes(std::move(notes), std::move(roles));
}

void TForm1::showRunNotes(bool afterRun) {
    if (!RunNotes.isEmpty())
        setStatusDetail(QStringLiteral("Замечаний к данным: %1").arg(RunNotes.size()));
    if (!afterRun) return;
    if (!ChecksWin) {
        if (RunNotes.isEmpty()) return;
        ChecksWin = new kp::app::ChecksWindow(this);
    }
    // A window already open shows the new run's notes, even none; a closed one opens only when
    // there is something to show.
    ChecksWin->setNotes(RunNotes);
    if (!RunNotes.isEmpty()) {
        ChecksWin->show();
        ChecksWin->raise();
    }
}
