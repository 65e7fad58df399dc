#include "platform/ui/HrCheckBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

namespace kp::ui {

namespace {

const QString caption = QStringLiteral("HRCHECK: ");

kp::Answer answerOf(int button) {
    switch (button) {
    case QMessageBox::Yes:
        return kp::Answer::Yes;
    case QMessageBox::Cancel:
        return kp::Answer::Cancel;
    default:
        return kp::Answer::No;
    }
}

QMessageBox *makeBox(const QString &text) {
    auto *box = new QMessageBox(QMessageBox::Question, caption, text,
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    box->setObjectName(QStringLiteral("HrCheckBox"));
    box->setDefaultButton(QMessageBox::Yes);
    box->setEscapeButton(QMessageBox::Cancel);
    return box;
}

// One lock for every pending answer. The asking thread holds it while it posts a call to the
// main thread, and each posted call takes it before it touches anything it was given: what the
// asking thread set up is then ordered before the call by a lock ThreadSanitizer sees (Qt's event
// queue orders it too, but inside Qt, where the sanitizer cannot look). A standard mutex and
// condition variable for the same reason: QWaitCondition retakes a QMutex inside Qt.
std::mutex answerLock;

// The answer a waiting thread gets from the main thread.
struct PendingAnswer {
    std::condition_variable done;
    bool answered = false;
    kp::Answer answer = kp::Answer::No;
    QPointer<QMessageBox> box;
};

} // namespace

kp::Answer askHrCheck(const QString &text) {
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    if (!app || QCoreApplication::closingDown()) {
        std::fprintf(stderr, "%s%s\n", qPrintable(caption), qPrintable(text));
        return kp::Answer::No;
    }
    if (QThread::currentThread() == app->thread()) {
        // Owned by no window and modal to the whole application.
        std::unique_ptr<QMessageBox> box(makeBox(text));
        box->setWindowModality(Qt::ApplicationModal);
        return answerOf(box->exec());
    }

    auto pending = std::make_shared<PendingAnswer>();
    std::unique_lock l(answerLock);
    QMetaObject::invokeMethod(app, [pending, text] {
        std::unique_lock shown(answerLock);
        QMessageBox *box = makeBox(text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        QObject::connect(box, &QMessageBox::finished, box, [pending, box](int) {
            const std::lock_guard answered(answerLock);
            pending->answered = true;
            QAbstractButton *b = box->clickedButton();
            pending->answer = b ? answerOf(box->standardButton(b)) : kp::Answer::No;
            pending->done.notify_all();
        });
        pending->box = box;
        shown.unlock();
        box->show();
    });

    while (!pending->answered) {
        pending->done.wait_for(l, std::chrono::milliseconds(50));
        if (pending->answered) break;
        if (QThread::currentThread()->isInterruptionRequested() ||
            QCoreApplication::closingDown()) {
            // The run is being cancelled (or the program closes): nobody waits for this answer.
            pending->answered = true;
            QMetaObject::invokeMethod(app, [pending] {
                QPointer<QMessageBox> box;
                {
                    const std::lock_guard closing(answerLock);
                    box = pending->box;
                }
                if (box) box->close(); // its finished handler takes the lock itself
            });
            return kp::Answer::No;
        }
    }
    return pending->answer;
}

} // namespace kp::ui
