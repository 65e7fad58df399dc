// The one main window TForm1: the fleet tree, the vehicle parameters panel, the period box,
// "Расчет" and "Вывести отчет", the status area "Текущая операция", the chart, the totals and
// the result grid. Handlers are thin: they read the controls and call the plain classes.
#pragma once

#include "app/FleetTree.h"
#include "appcore/ReportCommand.h"
#include "appcore/ReportRequests.h"
#include "appcore/RunSession.h"
#include "calc/Run.h"
#include "platform/report/model/Report.h"
#include "platform/report/prepare/Prepare.h"
#include "results/ReportData.h"
#include "results/ResultStatements.h"
#include "server/Kelvon_ocx.h"

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>

class QAction;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSplitter;
class QTableView;
class QTimeEdit;
class QThread;
class TCarsTreeView;

namespace kp::app {
class ChecksWindow;
}
namespace kp::chart {
class DbChart;
}
namespace kp::localsql {
class QueryModel;
} // namespace kp::localsql
namespace kp::results {
class ResultDisplay;
}
namespace kp::report {
class DesignerWindow;
}

class TKelvonAutomation;

// "Расчет" and "Вывести отчет" of the window: CalcStarted and ReportPending (below) are its
// two flags under their old names.
extern kp::appcore::ReportRequests WindowReports;

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    // The start-up sequence, run once when the window is first shown (before the message loop
    // starts, so that an error reaches the entry point). A second call does nothing.
    void FormShow();

    // Status area "Текущая операция": the three operations other parts write it through.
    void setStatusMessage(const QString &text);
    void setStatusDetail(const QString &text);
    void setStatusProgress(int maximum, int position);

    // Period box "Выбор периода": the presets, a manual edit of a picker, the interval.
    void cmbPeriodTimeChange();
    void DateChange();
    // Interval box handler: sets IntervalsPerDay from the chosen item.
    void cmbTimeIntervalChange();

    // Fleet tree and vehicle parameters panel (ParamsPanel.cpp). With `keptFleet` the vehicles
    // come from the server's enumeration of the last fill, while the connection that made it
    // stands and the server has not announced a change of its lists.
    void FillCarsTree(bool keptFleet = false);
    void trvCarsChange();
    void EnableParamControls(int kind, bool on);
    void LoadCarParams(std::int32_t device);
    void cmbGroupChange();
    void btnChangeParamsClick();
    // What the operator reads when the server did not answer the fill after "Изменить", and
    // after the group list editor.
    static QString unansweredRebuildText();
    static QString unansweredGroupsRebuildText();
    // FillCarsTree from the kept enumeration where it still stands; a server that does not
    // answer meanwhile leaves the window repainting and ends in unansweredText alone.
    void RebuildCarsTree(const QString &unansweredText);
    void N2Click();
    // The vehicles the tree's selection stands for, in the order they are processed.
    kp::app::SelectionVehicles selectedVehicles() const;

    // Calculation run and result display (CalcHandlers.cpp).
    void Button1Click();
    // Takes the run's list of device numbers (selectionTaken of the run) as SelectedCars.
    void takeSelectedCars(const QStringList &devices);
    void ShowResults();
    void rbtInOutClick();
    void rbtSumClick();
    void rbtLoadClick();
    // What a run left for the window "Проверка данных" and the load mode (ChecksHandlers.cpp).
    void takeRunNotes(QList<kp::calc::CheckNote> notes,
                      QMap<std::int32_t, kp::config::InputRoles> roles);
    // The detail line counts the notes; after a run the window opens when there is anything.
    void showRunNotes(bool afterRun);
    // Opens (or raises) the window "Проверка данных" with the last run's notes.
    void showChecksWindow();
    // Selects the grid row and the chart bar of the interval that holds the moment.
    void showIntervalOf(double moment);

    // Report output (ReportHandlers.cpp): "Вывести отчет" and the pending report of ShowResults.
    void Button2Click();
    void ShowPendingReport();
    // "Редактирование шаблона" (DesignerHandlers.cpp): the designer on trans.fr3, or the open
    // one brought forward.
    void N4Click();
    kp::report::DesignerWindow *designer() const;
    // Prepares Report over the display's queries as they are now open.
    kp::report::Preparation PrepareReport();

    // The logic behind the handlers: the session of the runs (what a run takes and leaves, the
    // result display) and the report command (appcore/). The members after them are the
    // session's state under the names the window has always given it.
    kp::appcore::RunSession Session{WindowReports};
    kp::appcore::ReportCommand ReportCmd{Session};
    // The report component: every use loads trans.fr3 into it first.
    kp::report::Report &Report = ReportCmd.Report;
    // What the next runs talk to: the monitoring server and Cars.ini (tests give their own).
    kp::calc::Calculation::ServerFactory RunServer;
    kp::calc::Calculation::RoleSourceFactory RunRoles;
    kp::calc::Calculation::RunLockFactory RunLock; // the session-wide lock of a run
    // Whether the next runs read the day before the period for the first interval's reading and
    // check the counter data (the benchmarks compare without).
    bool RunChecks = true;
    // Whether the next runs take the statements' path alone (the benchmarks compare).
    bool RunStatements = false;

    // While the result display sums a table off the main thread: "Расчет", "Вывести отчет" and
    // the mode buttons disabled, a close put off until it is done.
    class DisplayBusy {
    public:
        explicit DisplayBusy(TForm1 &w);
        ~DisplayBusy();
        DisplayBusy(const DisplayBusy &) = delete;
        DisplayBusy &operator=(const DisplayBusy &) = delete;

    private:
        TForm1 &w_;
        QList<QWidget *> disabled_;
    };
    bool displayBusy_ = false;
    bool closeAfterDisplay_ = false;

    // Members shared with the calculation and the result display.
    QPointer<QThread> CalcThread;
    QString &ResultPath = Session.ResultPath;
    TKelvonAutomation *Automation = nullptr; // owned by the application object
    // The server's enumeration of the last complete fill, and the connection that gave it.
    std::optional<QList<TCarReads>> KeptFleet;
    std::weak_ptr<kp::server::IUnknown> KeptFleetServer;
    // Changes of the server's lists announced so far: one during a fill makes its enumeration
    // stale.
    int FleetListsChanges = 0;
    double IntervalsPerDay = 24;
    std::unique_ptr<QStringList> &SelectedCars = Session.SelectedCars;
    // The result display's queries (ResultQuery, QueryChart, QueryGrid), totals and grid
    // columns; the report reads the same object. Then the grid's data source.
    std::unique_ptr<kp::results::ResultDisplay> &Results = Session.Results;
    kp::localsql::QueryModel *DataSource1 = nullptr;
    // What the last run left beside its table (ChecksHandlers.cpp): the failures and the
    // findings of the data checks, failures first, shown in the non-modal window "Проверка
    // данных"; and the roles of the inputs it counted, per device.
    QList<kp::calc::CheckNote> &RunNotes = Session.RunNotes;
    QMap<std::int32_t, kp::config::InputRoles> &RunInputRoles = Session.RunInputRoles;
    kp::app::ChecksWindow *ChecksWin = nullptr; // created when there is first something to show

    // Controls, by their design names.
    QSplitter *splitterMain; // left pane | right pane
    QWidget *pnlLeft;
    QSplitter *splitterLeft; // tree region / parameters region
    QWidget *pnlTree;
    TCarsTreeView *trvCars;
    QWidget *pnlParams;
    QGroupBox *GroupBox1;
    QComboBox *cmbGroup;
    QComboBox *cmbSubGroup;
    QComboBox *cmbD1;
    QComboBox *cmbD2;
    QComboBox *cmbD3;
    QComboBox *cmbD4;
    QPushButton *btnChangeParams;
    QWidget *pnlRight;
    QSplitter *splitterRight; // control strip / chart and grid
    QWidget *pnlTop;
    QGroupBox *GroupBox2;
    QComboBox *cmbPeriodTime;
    QDateEdit *DateBegin;
    QTimeEdit *TimeBegin;
    QDateEdit *DateEnd;
    QTimeEdit *TimeEnd;
    QComboBox *cmbTimeInterval;
    QRadioButton *rbtGSM;
    QRadioButton *rbtUSB;
    QPushButton *Button1;
    QPushButton *Button2;
    QGroupBox *GroupBox3;
    QLabel *lblMessage;
    QProgressBar *ProgressBarOne;
    QLabel *lblCurrID;
    QWidget *pnlBottom;
    kp::chart::DbChart *DBChart1;
    QRadioButton *rbtInOut;
    QRadioButton *rbtSum;
    QRadioButton *rbtLoad; // "Наполняемость": passengers on board
    QGroupBox *GroupBox4;
    QLabel *Label11;
    QLabel *lblSumIN;
    QLabel *Label12;
    QLabel *lblSumOUT;
    QTableView *DBGrid1;
    QAction *N2;
    QAction *N3;
    QAction *N4;
    QAction *N5; // "Проверка данных": reopens the window of the last run's notes

    // The totals box "Общее кол-во": captions and numbers of the display's mode.
    void showTotals(const kp::results::TotalsView &t);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenu();
    QWidget *buildTreeRegion();
    QWidget *buildParamsRegion();
    QWidget *buildControlStrip();
    QWidget *buildChartAndGrid();
    void placeChartOverlays();
    void setupFleetTree();
    void setupCalculation();
    void detachDisplay();
    void setRunProgressRange(qint64 maximum);
    void setRunProgressPosition(qint64 position);
    void restoreIdleState(bool withErrors);
    // Mode "Наполняемость" is offered for results in intervals of up to one hour.
    bool loadModeAvailable() const;
    void stopCalculationForClose();
    void N3Click();
    void previewReport();
    // trans.fr3 into Report, or the open designer's unsaved state of it.
    void loadReportTemplate();
    // Asks about the designer's unsaved changes and closes it; false when the operator cancels.
    bool closeDesigner();
    std::shared_ptr<const kp::report::DataRegistry> designerData() const;
    QPointer<kp::report::DesignerWindow> Designer;
    void buildReportOptions();

    bool shown_ = false;
    kp::localsql::QueryModel *chartSource_ = nullptr; // QueryChart's rows for both series
    qint64 progressScale_ = 1; // run totals beyond the bar's int range are scaled down
};

// The one main window, reachable by the calculation thread's completion.
extern TForm1 *Form1;

// Set by every press of "Расчет"/"Отмена"; the report command reads it.
extern bool &CalcStarted;
// Set when "Вывести отчет" had to start a calculation; the result display opens the report.
extern bool &ReportPending;
