#include "platform/ui/HrCheckBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QWaitCondition>

#include <cstdio>
#include <memory>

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

// The answer a waiting thread gets from the main thread.
struct PendingAnswer {
    QMutex lock;
    QWaitCondition done;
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
    QMetaObject::invokeMethod(app, [pending, text] {
        QMessageBox *box = makeBox(text);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        QObject::connect(box, &QMessageBox::finished, box, [pending, box](int) {
            QMutexLocker l(&pending->lock);
            pending->answered = true;
            QAbstractButton *b = box->clickedButton();
            pending->answer = b ? answerOf(box->standardButton(b)) : kp::Answer::No;
            pending->done.wakeAll();
        });
        {
            QMutexLocker l(&pending->lock);
            pending->box = box;
        }
        box->show();
    });

    QMutexLocker l(&pending->lock);
    while (!pending->answered) {
        pending->done.wait(&pending->lock, 50);
        if (pending->answered) break;
        if (QThread::currentThread()->isInterruptionRequested() ||
            QCoreApplication::closingDown()) {
            // The run is being cancelled (or the program closes): nobody waits for this answer.
            QPointer<QMessageBox> box = pending->box;
            pending->answered = true;
            l.unlock();
            QMetaObject::invokeMethod(app, [box] {
                if (box) box->close();
            });
            return kp::Answer::No;
        }
    }
    return pending->answer;
}

} // namespace kp::ui
