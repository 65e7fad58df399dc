// The main window's calculation run and result display: "Расчет"/"Отмена", the list of the
// selection's device numbers, the completion handler ShowResults and the display-mode buttons.
#include "Mainform.h"

#include "app/CarsTreeView.h"
#include "calc/Thread.h"
#include "config/ConfigFiles.h"
#include "platform/chart/DbChart.h"
#include "platform/chart/ReportChart.h"
#include "platform/core/AppDir.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Query.h"
#include "platform/localsql/QueryModel.h"
#include "platform/localsql/SqlEngine.h"
#include "platform/ui/BusyCursor.h"
#include "platform/ui/MessageBoxes.h"
#include "results/PeriodBox.h"
#include "results/ResultDisplay.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QTimeEdit>
#include <QTimer>
#include <limits>

kp::appcore::ReportRequests WindowReports;
bool &CalcStarted = WindowReports.calcStarted;

using kp::calc::CountThread;

namespace {

kp::results::DisplayMode displayMode(const TForm1 &w) {
    if (w.rbtLoad->isChecked()) return kp::results::DisplayMode::Load;
    return w.rbtSum->isChecked() ? kp::results::DisplayMode::Sum : kp::results::DisplayMode::InOut;
}

// The DateTime field holds the interval's day number as text with the system's separator.
kp::chart::DbChart::XReader dayReader(const kp::results::ResultDisplay &display) {
    return [&display](const QVariant &v, double *day) { return display.intervalDay(v, day); };
}

} // namespace

void TForm1::setupCalculation() {
    const kp::appcore::RunCollaborators real = kp::appcore::realCollaborators();
    RunServer = real.server;
    RunRoles = real.roles;
    RunLock = real.lock;
    ReportCmd.chartPainter = kp::chart::paintReportChart;
    DataSource1 = new kp::localsql::QueryModel(this);
    DataSource1->setObjectName(QStringLiteral("DataSource1"));
    chartSource_ = new kp::localsql::QueryModel(this);
    DBGrid1->setModel(DataSource1);

    auto guarded = [this](void (TForm1::*handler)()) {
        return
            [this, handler] { kp::ui::runGuarded(this, [this, handler] { (this->*handler)(); }); };
    };
    connect(Button1, &QPushButton::clicked, this, guarded(&TForm1::Button1Click));
    connect(Button2, &QPushButton::clicked, this, guarded(&TForm1::Button2Click));
    // The mode handlers run when their button becomes selected.
    connect(rbtInOut, &QRadioButton::toggled, this, [this, guarded](bool on) {
        if (on) guarded (&TForm1::rbtInOutClick)();
    });
    connect(rbtSum, &QRadioButton::toggled, this, [this, guarded](bool on) {
        if (on) guarded (&TForm1::rbtSumClick)();
    });
    connect(rbtLoad, &QRadioButton::toggled, this, [this, guarded](bool on) {
        if (on) guarded (&TForm1::rbtLoadClick)();
    });
}

void TForm1::takeSelectedCars(const QStringList &devices) { Session.takeSelectedCars(devices); }

void TForm1::Button1Click() {
    WindowReports.calculationPressed();
    if (CalcThread) {
        // Cancelling: the thread stays referenced until ShowResults has run.
        Button1->setText(QStringLiteral("Расчет"));
        if (auto *run = qobject_cast<CountThread *>(CalcThread.data()))
            run->cancel();
        else
            CalcThread->requestInterruption();
        return;
    }
    Button1->setText(QStringLiteral("Отмена"));

    // What the run reads of the window, taken now: the controls it reads stay disabled for the
    // whole run, so this is what the run would have read.
    kp::appcore::RunRequest request;
    request.dateBegin = DateBegin->date();
    request.timeBegin = TimeBegin->time();
    request.dateEnd = DateEnd->date();
    request.timeEnd = TimeEnd->time();
    request.intervalsPerDay = IntervalsPerDay;
    request.intervalCaption = cmbTimeInterval->currentText();
    request.gsm = rbtGSM->isChecked();
    for (const TCarsParams *car : selectedVehicles().vehicles)
        request.vehicles.append({car->Device, car->Model, car->Number, car->GroupFileName});
    request.checks = RunChecks;
    request.lookBack = RunChecks;
    request.statements = RunStatements;

    auto *thread = new CountThread(Session.start(request), RunServer, RunRoles, RunLock);
    thread->setObjectName(QStringLiteral("CountThread"));
    CalcThread = thread;
    // Signals of the worker reach the window queued, in the order the run emitted them.
    connect(thread, &CountThread::statusMessageChanged, this, &TForm1::setStatusMessage);
    connect(thread, &CountThread::progressRangeChanged, this, &TForm1::setRunProgressRange);
    connect(thread, &CountThread::progressPositionChanged, this, &TForm1::setRunProgressPosition);
    connect(thread, &CountThread::intervalCounted, this, [this](qint64 k, qint64 total) {
        setRunProgressPosition(k);
        setStatusDetail(QStringLiteral("(%1/%2)").arg(k).arg(total));
    });
    connect(thread, &CountThread::displayDetached, this, &TForm1::detachDisplay);
    connect(thread, &CountThread::selectionReplaced, this, &TForm1::takeSelectedCars);
    connect(thread, &QThread::finished, this,
            [this] { kp::ui::runGuarded(this, [this] { ShowResults(); }); });
    // Started from the event loop, so that a second press handled in the same pass cancels the
    // run before it has touched anything.
    QTimer::singleShot(0, thread, [thread] { thread->start(); });

    for (QWidget *w : std::initializer_list<QWidget *>{Button2, GroupBox2, GroupBox1, trvCars,
                                                       rbtInOut, rbtSum, rbtLoad})
        w->setEnabled(false);
    N2->setEnabled(false);
    N4->setEnabled(false);
}

void TForm1::detachDisplay() {
    DBGrid1->setModel(nullptr);
    DBChart1->detachSeries(0);
    DBChart1->detachSeries(1);
    DBChart1->refresh();
    // The run replaces result.dbf: the display queries let go of the old table (their rows stay
    // with the models until ShowResults gives them new ones).
    Session.detachDisplay();
}

void TForm1::setRunProgressRange(qint64 maximum) {
    progressScale_ = 1;
    while (maximum / progressScale_ > std::numeric_limits<int>::max())
        progressScale_ *= 2;
    ProgressBarOne->setRange(0, int(maximum / progressScale_));
}

void TForm1::setRunProgressPosition(qint64 position) {
    ProgressBarOne->setValue(int(position / progressScale_));
}

void TForm1::ShowResults() {
    // The thread that ended (none when a mode button rebuilds the display).
    CountThread *ended = qobject_cast<CountThread *>(CalcThread.data());
    // What the run left beside the table (its notes, the roles of its inputs, its period). A
    // run that ended before its vehicles either left the previous table and its display as
    // they were, or has no table to show: its failure list alone says what happened.
    const kp::appcore::RunEnd end =
        ended ? Session.takeRunEnd(ended->calculation()) : kp::appcore::RunEnd();
    // The load means something for intervals up to an hour: with longer ones the mode is not
    // offered and the display falls back to "Вход./Выход.".
    if (!loadModeAvailable() && rbtLoad->isChecked()) {
        const QSignalBlocker block(rbtInOut);
        rbtInOut->setChecked(true);
    }
    try {
        // Summing a large table takes seconds: the window shows it is busy meanwhile.
        const kp::ui::BusyCursor busy;
        const kp::results::DisplayMode mode = displayMode(*this);
        const kp::results::ResultDisplay &d = *Results;
        // Summing a large table takes a moment: it is read on a worker thread while the window
        // repaints, and the commands that would start another display, a report or a run wait.
        if (!end.nothingToShow) {
            const DisplayBusy waiting(*this);
            Session.readAhead();
        }
        // The row count, the totals and the chart and grid queries of the mode; a run's
        // overloads join its notes.
        const kp::appcore::DisplayOutcome shown =
            Session.display(mode, end.nothingToShow, end.notesReplaced);
        if (shown.kind == kp::appcore::DisplayOutcome::Kind::Shown) {
            showTotals(shown.totals);
            // Both chart series follow QueryChart's rows.
            const kp::results::ChartBinding b = d.chartBinding();
            chartSource_->setQuery(d.chartQuery());
            chartSource_->setColumns(
                {{b.xField, QString()}, {b.firstField, QString()}, {b.secondField, QString()}});
            DBChart1->setSeriesSource(0, chartSource_, 0, 1, dayReader(d));
            if (!b.secondActive) {
                DBChart1->setSeriesActive(1, false);
                DBChart1->setSeriesTitle(0, b.firstTitle);
            } else {
                DBChart1->setSeriesTitle(0, b.firstTitle);
                DBChart1->setSeriesSource(1, chartSource_, 0, 2, dayReader(d));
                DBChart1->setSeriesActive(1, true);
            }
            DBChart1->setBottomAxisIncrement(1.0 / IntervalsPerDay);
            DBChart1->refresh();
            // The grid shows QueryGrid's rows under the mode's captions.
            QList<kp::localsql::QueryModel::Column> columns;
            for (const kp::results::GridColumn &c : d.gridColumns())
                columns.append({c.field, c.title});
            DataSource1->clearColumns();
            DBGrid1->setModel(DataSource1);
            DataSource1->setQuery(d.gridQuery());
            DataSource1->setColumns(columns);
            DBGrid1->resizeColumnToContents(0); // the moment of the interval, readable whole
            // A report that "Вывести отчет" left pending opens now, before the idle state.
            if (WindowReports.takeDueReport(true)) ShowPendingReport();
        } else if (shown.kind == kp::appcore::DisplayOutcome::Kind::Cleared) {
            // No result is shown: totals of an earlier run would belong to nothing on screen.
            lblSumIN->setText(QStringLiteral("0"));
            lblSumOUT->setText(QStringLiteral("0"));
            // Nor the moment of an earlier highest load.
            if (mode == kp::results::DisplayMode::Load) Label12->clear();
        }
    } catch (const std::exception &e) {
        // The idle state below is restored all the same, so the window never keeps "Отмена"
        // and a reference to a thread that is gone.
        kp::ui::showMessageEmptyTitle(kp::ui::errorMessage(e), this);
    }
    // The window is usable again.
    restoreIdleState(!end.failures.isEmpty());
    // The failures and the findings of the data checks go to the window "Проверка данных".
    showRunNotes(end.notesReplaced);
    if (ended) ended->deleteLater();
}

void TForm1::showTotals(const kp::results::TotalsView &t) {
    Label11->setText(t.caption);
    // Label12 shows the moment of the highest load in mode "Наполняемость", with its vehicle:
    // then it takes the place of the hidden leaving total too, in a smaller font that wraps, so
    // that nothing of it is cut at the box's edges.
    const bool moment = !t.secondCaption.isEmpty();
    Label12->setText(moment ? t.secondCaption : QStringLiteral("Выходящих:"));
    QFont font = Label11->font();
    if (moment) font.setPixelSize(12);
    Label12->setFont(font);
    Label12->setWordWrap(moment);
    Label12->setGeometry(Label12->x(), Label12->y(), Label12->width(),
                         moment ? lblSumOUT->geometry().bottom() - Label12->y() + 1
                                : Label11->height());
    Label12->setToolTip(moment ? t.secondCaption : QString());
    Label12->setVisible(t.outVisible || moment);
    lblSumOUT->setVisible(t.outVisible);
    lblSumIN->setText(t.in);
    if (t.outVisible) lblSumOUT->setText(t.out);
}

bool TForm1::loadModeAvailable() const { return Results->runIntervalDays() <= 1.0 / 24 + 1e-9; }

void TForm1::restoreIdleState(bool withErrors) {
    for (QWidget *w :
         std::initializer_list<QWidget *>{Button2, GroupBox2, GroupBox1, trvCars, rbtInOut, rbtSum})
        w->setEnabled(true);
    const bool load = loadModeAvailable();
    rbtLoad->setEnabled(load);
    rbtLoad->setToolTip(load ? QStringLiteral("Пассажиры в салоне по рейсам (службам) ТС")
                             : QStringLiteral("Наполняемость считается по интервалам не длиннее "
                                              "1 часа: выберите интервал «1 час» или короче и "
                                              "повторите расчет."));
    setStatusMessage(withErrors ? QStringLiteral("Расчет завершен с ошибками")
                                : QStringLiteral("Расчет завершен"));
    setStatusDetail(QString());
    ProgressBarOne->setValue(0);
    CalcThread = nullptr;
    Button1->setText(QStringLiteral("Расчет"));
    N2->setEnabled(true);
    N4->setEnabled(true);
}

void TForm1::rbtInOutClick() { ShowResults(); }
void TForm1::rbtSumClick() { ShowResults(); }
void TForm1::rbtLoadClick() { ShowResults(); }

TForm1::DisplayBusy::DisplayBusy(TForm1 &w) : w_(w) {
    for (QWidget *c :
         std::initializer_list<QWidget *>{w.Button1, w.Button2, w.rbtInOut, w.rbtSum, w.rbtLoad}) {
        if (!c->isEnabled()) continue;
        c->setEnabled(false);
        disabled_.append(c);
    }
    w.displayBusy_ = true;
}

TForm1::DisplayBusy::~DisplayBusy() {
    for (QWidget *c : disabled_)
        c->setEnabled(true);
    w_.displayBusy_ = false;
    // A close asked for meanwhile comes once the display is done.
    if (w_.closeAfterDisplay_) {
        w_.closeAfterDisplay_ = false;
        QTimer::singleShot(0, &w_, &QWidget::close);
    }
}

void TForm1::closeEvent(QCloseEvent *event) {
    if (displayBusy_) {
        closeAfterDisplay_ = true;
        event->ignore();
        return;
    }
    if (!closeDesigner()) { // the operator kept the designer's unsaved changes open
        event->ignore();
        return;
    }
    stopCalculationForClose();
    QMainWindow::closeEvent(event);
}

void TForm1::stopCalculationForClose() {
    // A run still going when the window goes is cancelled and waited for, with events still
    // flowing (the run may be waiting for an answer from the main thread); its completion no
    // longer rebuilds a window that is closing.
    QPointer<QThread> thread = CalcThread;
    if (!thread) return;
    disconnect(thread, nullptr, this, nullptr);
    if (auto *run = qobject_cast<CountThread *>(thread.data()))
        run->cancel();
    else
        thread->requestInterruption();
    if (thread->isRunning()) {
        QEventLoop loop;
        connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
        if (!thread->isFinished()) loop.exec();
    }
    if (thread) {
        thread->wait();
        delete thread;
    }
    CalcThread = nullptr;
}
