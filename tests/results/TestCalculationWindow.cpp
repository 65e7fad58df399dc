// The calculation end to end through the real window, against kelvon-monitor on a private bus
// with a records fixture: select vehicles, press "Расчет", wait, and compare result.dbf with
// counts computed here from the readings; the display in both modes; cancelling; the server
// going away during a run; closing the window during a run.
#include "app/CarsTreeView.h"
#include "app/ChecksWindow.h"
#include "app/FleetTree.h"
#include "app/Mainform.h"
#include "app/RowIndicator.h"
#include "calc/Intervals.h"
#include "platform/chart/DbChart.h"
#include "platform/core/AppDir.h"
#include "platform/core/DateTime.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
#include "platform/report/preview/PreviewWindow.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/support/MonitorProcess.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>
#include <array>
#include <csignal>
#include <map>
#include <memory>

namespace {

const QDate kDay(2009, 5, 19);

struct Reading {
    QDateTime when;
    int counter[4];
};

// Roles of the four inputs, as Cars.ini gets them.
const std::map<int, std::array<int, 4>> kRoles = {
    {9001, {2, 3, 1, 4}},
    {9002, {4, 1, 2, 1}},
    {9003, {1, 1, 1, 1}},
    {-5, {2, 1, 1, 1}}, // a device number that cannot name a column
};

// Readings every 6 to 9 minutes at odd seconds, counters rising by a few pulses each time; the
// first counter of 9001 restarts from a low value at 09:40.
std::map<int, QList<Reading>> makeReadings() {
    std::map<int, QList<Reading>> out;
    QRandomGenerator rng(20090519);
    for (int device : {9001, 9002, 9003, -5}) {
        QDateTime t(kDay, QTime(5, 50, 17));
        int c[4] = {100, 40, 7, 0};
        while (t.time() < QTime(12, 10)) {
            for (int &v : c)
                v += int(rng.bounded(0, 9));
            if (device == 9001 && t.time() >= QTime(9, 40) && t.time() < QTime(9, 48)) c[0] = 6;
            out[device].append({t, {c[0], c[1], c[2], c[3]}});
            t = t.addSecs(360 + rng.bounded(0, 180) + 1);
        }
    }
    return out;
}

void writeFile(const QString &path, const QByteArray &text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// Rows of result.dbf as "device|DTSTR|in|out".
QStringList resultRows(const QString &path, const QList<int> &devices) {
    const auto t = kp::localsql::DbfTable::read(path);
    QStringList rows;
    for (qint64 r = 0; r < t.recordCount(); ++r) {
        QString who;
        for (int d : devices)
            if (!t.value(r, t.fieldIndex("IN" + QString::number(d))).isNull())
                who = QString::number(d);
        rows << QStringList{who, t.value(r, t.fieldIndex("DTSTR")).toString(),
                            t.value(r, t.fieldIndex("INKolvo")).toString(),
                            t.value(r, t.fieldIndex("OUTKolvo")).toString()}
                    .join('|');
    }
    rows.sort();
    return rows;
}

qint64 recordCount(const QString &path) {
    try {
        return kp::localsql::DbfTable::read(path).recordCount();
    } catch (...) {
        return 0;
    }
}

// The counting, done independently: per interval the highest counter strictly inside it, half
// of it, the rise over the last interval with data (before the first, that of the day before the
// period), the reading itself after a fall; carried counts split in turn.
QStringList expectedRows(const std::map<int, QList<Reading>> &readings, const QList<int> &devices,
                         const QDateTime &from, const QDateTime &to, int minutes) {
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QStringList rows;
    int split = 0;
    for (int d : devices) {
        const auto roles = kRoles.at(d);
        for (int input = 0; input < 4; ++input) {
            const int role = roles[input];
            if (role == 1) continue;
            int carried = 0;
            // The last interval with a record in the day before the period.
            QDateTime last;
            for (const Reading &r : readings.at(d))
                if (r.when < from && r.when > from.addDays(-1) &&
                    (!last.isValid() || r.when > last))
                    last = r.when;
            if (last.isValid()) {
                QDateTime s = from;
                while (s >= last)
                    s = s.addSecs(-minutes * 60);
                int highest = -1;
                for (const Reading &r : readings.at(d))
                    if (r.when > s && r.when < s.addSecs(minutes * 60))
                        highest = std::max(highest, r.counter[input]);
                if (highest >= 0) carried = highest / 2;
            }
            for (QDateTime s = from; s < to; s = s.addSecs(minutes * 60)) {
                const QDateTime e = s.addSecs(minutes * 60);
                int highest = -1;
                for (const Reading &r : readings.at(d))
                    if (r.when > s && r.when < e && r.when >= from && r.when <= to)
                        highest = std::max(highest, r.counter[input]);
                if (highest < 0) continue;
                const int reading = highest / 2;
                int count = reading < carried ? reading : reading - carried;
                carried = reading;
                if (count <= 0) continue;
                const QString when = kp::dateTimeToStr(kp::toSerial(s), ru);
                int in = 0, out = 0;
                if (role == 2) in = count;
                if (role == 3) out = -count;
                if (role == 4) {
                    if (count % 2) {
                        split = split > 0 ? -1 : 1;
                        count += split;
                    }
                    if (count <= 0) continue;
                    in = count / 2;
                    out = -count / 2;
                }
                rows << QStringList{QString::number(d), when, QString::number(in),
                                    QString::number(out)}
                            .join('|');
            }
        }
    }
    rows.sort();
    return rows;
}

QStringList gridTitles(QTableView *grid) {
    QStringList titles;
    if (!grid->model()) return titles;
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        titles << grid->model()->headerData(c, Qt::Horizontal).toString();
    return titles;
}

// Answers the non-modal "HRCHECK: " boxes the run's client raises from its thread.
class HrCheckAnswerer : public QObject {
public:
    int answered = 0;
    explicit HrCheckAnswerer(QMessageBox::StandardButton answer = QMessageBox::Yes) {
        timer_.setInterval(20);
        connect(&timer_, &QTimer::timeout, this, [this, answer] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *box = qobject_cast<QMessageBox *>(w))
                    if (box->objectName() == "HrCheckBox" && box->isVisible()) {
                        box->button(answer)->click();
                        ++answered;
                    }
        });
        timer_.start();
    }

private:
    QTimer timer_;
};

} // namespace

class TestCalculationWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void resultMatchesTheReadings();
    void displayInBothModes();
    void emptyResultShowsZeroTotals();
    void gridMarksAndSelectsOneWholeRow();
    void vehicleWithoutSensorsIsListed();
    void failedTableAndDisplayRestoreTheIdleState();
    void cancelBeforeTheThreadStarts();
    void cancelDuringTheRunKeepsTheRowsSoFar();
    void twoPressesGiveOneCancel();
    void closingDuringARunWaitsForIt();
    void serverKilledDuringARun_data();
    void serverKilledDuringARun();
    void refusedComputationFailsTheVehicle();
    void secondRunWaitsForTheFirst();
    void stoppedServer_data();
    void stoppedServer();
    void reportBeforeAnyRunStartsOne();
    void reportOverAnEmptyResultShowsNothing();
    void brokenTemplateIsShownWithItsPlace();

private:
    // What the preview showed when it opened, and whether the window's controls were enabled.
    struct SeenPreview {
        int pages = 0;
        QStringList firstPageTexts;
        QStringList captions; // the table's column captions on the second page
        bool button2Enabled = false;
    };
    QList<SeenPreview> watchPreviews();
    QList<SeenPreview> previews_;
    void startMonitor(const QStringList &extra = {});
    void select(const QList<int> &devices);
    void setPeriod(const QDateTime &from, const QDateTime &to, int intervalItem);
    void press();
    bool waitForIdle(int ms = 120000);
    QString resultPath() const { return app_.filePath("result.dbf"); }

    QTemporaryDir app_;
    QTemporaryDir data_;
    std::map<int, QList<Reading>> readings_;
    std::unique_ptr<kp::test::MonitorProcess> monitor_;
    std::unique_ptr<TForm1> w_;
    std::unique_ptr<kp::test::ModalAnswerer> boxes_;
};

void TestCalculationWindow::initTestCase() {
    QVERIFY(app_.isValid() && data_.isValid());
    kp::setAppDirForTests(app_.path());
    QVERIFY(QDir(app_.path()).mkpath("TS"));
    QByteArray ini;
    for (const auto &[device, roles] : kRoles) {
        ini += "[" + QByteArray::number(device) + "]\r\n";
        for (int i = 0; i < 4; ++i)
            ini += "D" + QByteArray::number(i + 1) + "=" + QByteArray::number(roles[i]) + "\r\n";
    }
    writeFile(app_.filePath("TS/Cars.ini"), ini);

    writeFile(data_.filePath("fleet.csv"),
              "group_file,group_name,group_address,group_contacts,device,model,number,route,"
              "drivers,alias,tel_num,check_points_file\n"
              "north.kgr,Северный парк,,,9001,ЛиАЗ-5256,АА 001 63,,,,,\n"
              "north.kgr,Северный парк,,,9002,ПАЗ-3205,,,,,,\n"
              "south.kgr,Южный парк,,,9003,,,,,,,\n"
              "south.kgr,Южный парк,,,-5,Резерв,,,,,,\n");
    readings_ = makeReadings();
    QByteArray csv = "device,time,channel,counter1,counter2,counter3,counter4\n";
    for (const auto &[device, list] : readings_)
        for (const Reading &r : list)
            csv += QString("%1,%2,GSM,%3,%4,%5,%6\n")
                       .arg(device)
                       .arg(r.when.toString("dd.MM.yyyy hh:mm:ss"))
                       .arg(r.counter[0])
                       .arg(r.counter[1])
                       .arg(r.counter[2])
                       .arg(r.counter[3])
                       .toUtf8();
    writeFile(data_.filePath("records.csv"), csv);
    for (const char *cmd : {"import-fleet", "import-records"}) {
        const QString file =
            data_.filePath(QString(cmd) == "import-fleet" ? "fleet.csv" : "records.csv");
        const auto r = kp::test::runMonitor({"--data", data_.filePath("db"), cmd, file});
        QVERIFY2(r.exitCode == 0, r.err.constData());
    }
}

void TestCalculationWindow::startMonitor(const QStringList &extra) {
    monitor_ = std::make_unique<kp::test::MonitorProcess>();
    QVERIFY(monitor_->start(QStringList{"--data", data_.filePath("db")} + extra));
}

void TestCalculationWindow::init() {
    if (!monitor_ || !monitor_->running()) startMonitor();
    QFile::remove(resultPath());
    boxes_ = std::make_unique<kp::test::ModalAnswerer>(QMessageBox::Ok);
    w_ = std::make_unique<TForm1>();
    w_->show();
    w_->FormShow();
    QCOMPARE(boxes_->count(), 0);
}

void TestCalculationWindow::cleanup() {
    if (boxes_)
        for (const auto &b : boxes_->seen())
            qInfo() << "box:" << b.title << b.text;
    w_.reset();
    boxes_.reset();
}

void TestCalculationWindow::select(const QList<int> &devices) {
    auto *model = static_cast<QStandardItemModel *>(w_->trvCars->model());
    QItemSelectionModel *sel = w_->trvCars->selectionModel();
    sel->clearSelection();
    for (int d : devices) {
        const QModelIndexList found = model->match(model->index(0, 0), Qt::DisplayRole, "*", -1,
                                                   Qt::MatchWildcard | Qt::MatchRecursive);
        bool selected = false;
        for (const QModelIndex &i : found)
            if (const TCarsParams *car = kp::app::carRecord(i); car && car->Device == d) {
                sel->select(i, QItemSelectionModel::Select);
                selected = true;
            }
        QVERIFY2(selected, qPrintable(QString::number(d)));
    }
}

void TestCalculationWindow::setPeriod(const QDateTime &from, const QDateTime &to, int item) {
    w_->DateBegin->setDate(from.date());
    w_->TimeBegin->setTime(from.time());
    w_->DateEnd->setDate(to.date());
    w_->TimeEnd->setTime(to.time());
    w_->cmbTimeInterval->setCurrentIndex(item);
    w_->cmbTimeIntervalChange();
}

void TestCalculationWindow::press() { QTest::mouseClick(w_->Button1, Qt::LeftButton); }

bool TestCalculationWindow::waitForIdle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (w_->CalcThread.isNull() && w_->Button1->text() == "Расчет" &&
            w_->GroupBox2->isEnabled())
            return true;
    }
    return false;
}

void TestCalculationWindow::resultMatchesTheReadings() {
    const QDateTime from(kDay, QTime(6, 0)), to(kDay, QTime(12, 0));
    select({9001, 9002});
    setPeriod(from, to, 0);
    press();
    QCOMPARE(w_->Button1->text(), QStringLiteral("Отмена"));
    QVERIFY(!w_->GroupBox2->isEnabled());
    QVERIFY(!w_->trvCars->isEnabled());
    QVERIFY(!w_->N2->isEnabled());
    QVERIFY(w_->N3->isEnabled());
    QVERIFY(waitForIdle());
    QCOMPARE(boxes_->count(), 0);
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен"));
    QCOMPARE(w_->ProgressBarOne->value(), 0);
    QCOMPARE(*w_->SelectedCars, (QStringList{"9001", "9002"}));
    // The restart of 9001's first counter is noted in the window "Проверка данных", and the
    // detail line counts the notes.
    QVERIFY(w_->ChecksWin && w_->ChecksWin->isVisible());
    const QList<kp::calc::CheckNote> notes = w_->ChecksWin->notesModel()->notes();
    const auto fall = std::find_if(notes.begin(), notes.end(), [](const kp::calc::CheckNote &n) {
        return n.kind == kp::calc::NoteKind::CounterFall && n.device == 9001 && n.input == 1;
    });
    QVERIFY(fall != notes.end());
    // The restart at 09:40 shows in the maximum of 10:00, below that of 09:00.
    QCOMPARE(kp::calc::displayText(fall->moment, QLocale(QLocale::Russian, QLocale::Russia)),
             QStringLiteral("19.05.2009 10:00:00"));
    QCOMPARE(w_->lblCurrID->text(), QStringLiteral("Замечаний к данным: %1").arg(notes.size()));

    const QStringList expected = expectedRows(readings_, {9001, 9002}, from, to, 60);
    QVERIFY(expected.size() > 10);
    QCOMPARE(resultRows(resultPath(), {9001, 9002}), expected);

    // The totals are the sums, leaving passengers made positive.
    qlonglong in = 0, out = 0;
    for (const QString &row : expected) {
        in += row.section('|', 2, 2).toLongLong();
        out -= row.section('|', 3, 3).toLongLong();
    }
    QCOMPARE(w_->lblSumIN->text(), QString::number(in));
    QCOMPARE(w_->lblSumOUT->text(), QString::number(out));
}

void TestCalculationWindow::displayInBothModes() {
    const QDateTime from(kDay, QTime(6, 0)), to(kDay, QTime(12, 0));
    select({9002, 9001});
    setPeriod(from, to, 0);
    press();
    QVERIFY(waitForIdle());
    const QStringList rows = expectedRows(readings_, {9002, 9001}, from, to, 60);
    QMap<QString, QPair<int, int>> perInterval; // DTSTR -> in, out
    for (const QString &r : rows) {
        perInterval[r.section('|', 1, 1)].first += r.section('|', 2, 2).toInt();
        perInterval[r.section('|', 1, 1)].second += r.section('|', 3, 3).toInt();
    }

    // "Вход./Выход.": five fixed and per-vehicle columns in selection order.
    QCOMPARE(gridTitles(w_->DBGrid1),
             (QStringList{"Время", "Кол-во вход.", "Кол-во выход.", "9002(вход.)", "9002(выход.)",
                          "9001(вход.)", "9001(выход.)"}));
    QAbstractItemModel *grid = w_->DBGrid1->model();
    QCOMPARE(grid->rowCount(), perInterval.size());
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    for (int r = 0; r < grid->rowCount(); ++r) {
        const QString when = grid->index(r, 0).data().toString();
        QVERIFY2(perInterval.contains(when), qPrintable(when));
        QCOMPARE(grid->index(r, 1).data().toInt(), perInterval[when].first);
        QCOMPARE(grid->index(r, 2).data().toInt(), -perInterval[when].second);
    }
    // The chart: one bar pair per interval, x the interval's moment, leaving below the axis.
    const kp::chart::SeriesData in = w_->DBChart1->seriesData(0);
    const kp::chart::SeriesData out = w_->DBChart1->seriesData(1);
    QCOMPARE(in.x.size(), perInterval.size());
    QCOMPARE(out.x.size(), perInterval.size());
    for (int i = 0; i < in.x.size(); ++i) {
        const QString when = kp::dateTimeToStr(in.x[i], ru);
        QCOMPARE(in.y[i], double(perInterval[when].first));
        QCOMPARE(out.y[i], double(perInterval[when].second));
        QVERIFY(out.y[i] <= 0);
    }
    QVERIFY(w_->DBChart1->seriesActive(1));
    QCOMPARE(w_->DBChart1->bottomAxisIncrement(), 1.0 / 24.0);
    // A label at each interval start, the first at the first bar.
    const QStringList labels = w_->DBChart1->bottomAxisLabels();
    QCOMPARE(labels.first(), kp::serialToDateTime(in.x.first()).toString("dd.MM  hh:mm"));
    for (const QString &l : labels)
        QVERIFY2(l.endsWith(":00"), qPrintable(l));
    QCOMPARE(w_->Label11->text(), QStringLiteral("Входящих:"));
    QVERIFY(w_->Label12->isVisible());

    // "Перевезенные": one series, one total, a column per vehicle of its passengers in and out.
    const QString sumBefore = w_->lblSumIN->text();
    w_->rbtSum->click();
    QCOMPARE(w_->DBChart1->seriesTitle(0), QStringLiteral("Перевезенные"));
    QVERIFY(!w_->DBChart1->seriesActive(1));
    QCOMPARE(gridTitles(w_->DBGrid1),
             (QStringList{"Время", "Кол-во перевез.", "9002(перевез.)", "9001(перевез.)"}));
    QCOMPARE(w_->Label11->text(), QStringLiteral("Перевезенных:"));
    QVERIFY(!w_->Label12->isVisible());
    QVERIFY(!w_->lblSumOUT->isVisible());
    QCOMPARE(w_->lblSumIN->text(), sumBefore);
    int carried9002 = 0;
    for (const QString &r : rows)
        if (r.startsWith("9002|"))
            carried9002 += r.section('|', 2, 2).toInt() - r.section('|', 3, 3).toInt();
    int shown = 0;
    for (int r = 0; r < w_->DBGrid1->model()->rowCount(); ++r)
        shown += w_->DBGrid1->model()->index(r, 2).data().toInt();
    QCOMPARE(shown, carried9002);
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен"));

    // A new interval spaces the axis at the next rebuild, over the old table.
    w_->cmbTimeInterval->setCurrentIndex(1);
    w_->cmbTimeIntervalChange();
    QCOMPARE(w_->DBChart1->bottomAxisIncrement(), 1.0 / 24.0);
    w_->rbtInOut->click();
    QCOMPARE(w_->DBChart1->bottomAxisIncrement(), 1.0 / 48.0);
    const QStringList halfHours = w_->DBChart1->bottomAxisLabels();
    QCOMPARE(halfHours.size(), 2 * labels.size() - 1);
    QVERIFY(halfHours[1].endsWith(":30"));
    QCOMPARE(w_->DBChart1->seriesTitle(0), QStringLiteral("Входящие"));
    QCOMPARE(w_->DBChart1->seriesTitle(1), QStringLiteral("Выходящие"));
    QVERIFY(w_->DBChart1->seriesActive(1));
    QCOMPARE(w_->Label11->text(), QStringLiteral("Входящих:"));
    QCOMPARE(w_->Label12->text(), QStringLiteral("Выходящих:"));
    QVERIFY(w_->lblSumOUT->isVisible());

    // "Наполняемость": 9001 counts passengers in and out, so it has a load on board; 9002 counts
    // only entering and carried ones, so it has none. 06:00 to 12:00 is one service span cut by
    // the period at both ends: shown as counted, marked, and no balanced load for the totals.
    w_->rbtLoad->click();
    QCOMPARE(gridTitles(w_->DBGrid1),
             (QStringList{"Время", "В салоне", "9002(в салоне)", "9001(в салоне)"}));
    QMap<QString, int> net9001;
    for (const QString &r : rows)
        if (r.startsWith("9001|"))
            net9001[r.section('|', 1, 1)] +=
                r.section('|', 2, 2).toInt() + r.section('|', 3, 3).toInt();
    grid = w_->DBGrid1->model();
    QList<int> loads;
    int load = 0;
    for (int r = 0; r < grid->rowCount(); ++r) {
        load += net9001.value(grid->index(r, 0).data().toString());
        loads << load;
        QCOMPARE(grid->index(r, 1).data().toInt(), load);
        QCOMPARE(grid->index(r, 3).data().toString(),
                 QStringLiteral("%1, рейс не завершен").arg(load));
        QCOMPARE(grid->index(r, 2).data().toString(), QStringLiteral("нет пары вход/выход"));
    }
    QCOMPARE(w_->DBChart1->seriesTitle(0), QStringLiteral("Наполняемость"));
    QVERIFY(!w_->DBChart1->seriesActive(1));
    const kp::chart::SeriesData onBoard = w_->DBChart1->seriesData(0);
    QCOMPARE(onBoard.y.size(), loads.size());
    for (qsizetype i = 0; i < loads.size(); ++i)
        QCOMPARE(onBoard.y[i], double(loads[i]));
    QCOMPARE(w_->Label11->text(), QStringLiteral("Наибольшая:"));
    QCOMPARE(w_->lblSumIN->text(), QStringLiteral("нет"));
    QVERIFY(!w_->lblSumOUT->isVisible());
    // Back from "Наполняемость" with the load still chosen: a result in days offers no load, the
    // button says why, and the display falls back to "Вход./Выход.".
    w_->Results->setRunPeriod(0, 7, 1.0);
    w_->rbtSum->click();
    QVERIFY(!w_->rbtLoad->isEnabled());
    QVERIFY(w_->rbtLoad->toolTip().contains("не длиннее 1 часа"));
    w_->Results->setRunPeriod(0, 1, 1.0 / 24);
    w_->rbtLoad->click(); // a disabled button is not chosen
    QVERIFY(w_->rbtSum->isChecked());
    w_->rbtInOut->click();
    QVERIFY(w_->rbtLoad->isEnabled());
    QCOMPARE(w_->Label12->text(), QStringLiteral("Выходящих:"));
    QVERIFY(w_->lblSumOUT->isVisible());
}

void TestCalculationWindow::emptyResultShowsZeroTotals() {
    const QDateTime from(kDay, QTime(6, 0)), to(kDay, QTime(9, 0));
    select({9001});
    setPeriod(from, to, 0);
    press();
    QVERIFY(waitForIdle());
    QVERIFY(w_->lblSumIN->text() != "0");
    QVERIFY(w_->lblSumOUT->text() != "0");
    // A period that ends where it starts: the table is made again, empty.
    setPeriod(from, from, 0);
    press();
    QVERIFY(waitForIdle());
    QCOMPARE(recordCount(resultPath()), 0);
    QCOMPARE(boxes_->count(), 0);
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен"));
    // No number of the previous run stays on screen; the captions stay as they were.
    QCOMPARE(w_->lblSumIN->text(), QStringLiteral("0"));
    QCOMPARE(w_->lblSumOUT->text(), QStringLiteral("0"));
    QCOMPARE(w_->Label11->text(), QStringLiteral("Входящих:"));
    QVERIFY(w_->lblSumOUT->isVisible());
    QVERIFY(w_->DBGrid1->model() == nullptr); // left detached by the run
    QCOMPARE(w_->DBChart1->seriesPointCount(0), 0);
    QVERIFY(w_->DBChart1->bottomAxisLabels().isEmpty());
    for (QWidget *c :
         std::initializer_list<QWidget *>{w_->Button2, w_->GroupBox1, w_->GroupBox2, w_->trvCars,
                                          w_->rbtInOut, w_->rbtSum, w_->rbtLoad})
        QVERIFY(c->isEnabled());
}

void TestCalculationWindow::gridMarksAndSelectsOneWholeRow() {
    select({9001});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(12, 0)), 0);
    press();
    QVERIFY(waitForIdle());
    QTableView *grid = w_->DBGrid1;
    QVERIFY(grid->model()->rowCount() >= 5);
    // A row indicator as wide as its mark, left of the rows.
    auto *indicator = qobject_cast<TRowIndicator *>(grid->verticalHeader());
    QVERIFY(indicator);
    QVERIFY(indicator->isVisible());
    QVERIFY2(indicator->width() >= 10, qPrintable(QString::number(indicator->width())));

    auto clickCell = [&](int row, int column, Qt::KeyboardModifiers modifiers) {
        const QRect r = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, modifiers, r.center());
    };
    auto selectedRows = [&] {
        QList<int> rows;
        for (const QModelIndex &i : grid->selectionModel()->selectedRows())
            rows << i.row();
        return rows;
    };
    const int columns = grid->model()->columnCount();
    clickCell(1, 2, Qt::NoModifier);
    QCOMPARE(selectedRows(), QList<int>{1});
    QCOMPARE(grid->selectionModel()->selectedIndexes().size(), columns); // the whole row
    QCOMPARE(indicator->markedRow(), 1);
    // Neither Ctrl nor Shift adds a second row.
    clickCell(3, 0, Qt::ControlModifier);
    QCOMPARE(selectedRows(), QList<int>{3});
    clickCell(4, 1, Qt::ShiftModifier);
    QCOMPARE(selectedRows(), QList<int>{4});
    QCOMPARE(indicator->markedRow(), 4);
    QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(selectedRows(), QList<int>{5});
    QCOMPARE(indicator->markedRow(), 5);
}

void TestCalculationWindow::vehicleWithoutSensorsIsListed() {
    select({9003, 9001});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(8, 0)), 0);
    press();
    QVERIFY(waitForIdle());
    // The failure is listed first in the window "Проверка данных", not in a box.
    QVERIFY(w_->ChecksWin && w_->ChecksWin->isVisible());
    QCOMPARE(boxes_->count(), 0);
    const kp::calc::CheckNote note = w_->ChecksWin->notesModel()->notes().first();
    QCOMPARE(note.kind, kp::calc::NoteKind::Failure);
    QCOMPARE(note.vehicle, QStringLiteral("9003"));
    QCOMPARE(note.detail, QStringLiteral("К данному ТС не подключен ни один датчик"));
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен с ошибками"));
    QVERIFY(w_->lblCurrID->text().startsWith(QStringLiteral("Замечаний к данным: ")));
    // The other vehicle was counted, and the table has the columns of both.
    QVERIFY(recordCount(resultPath()) > 0);
    const auto t = kp::localsql::DbfTable::read(resultPath());
    QVERIFY(t.fieldIndex("IN9003") >= 0);
}

void TestCalculationWindow::failedTableAndDisplayRestoreTheIdleState() {
    // The table cannot be created (IN-5 is no column name): the window "Проверка данных" says
    // why, with no box before it about the table that is not there; the window is idle and
    // usable again.
    select({-5});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(8, 0)), 0);
    press();
    QVERIFY(waitForIdle());
    kp::test::settle();
    QCOMPARE(boxes_->count(), 0);
    QVERIFY(w_->ChecksWin && w_->ChecksWin->isVisible());
    const QList<kp::calc::CheckNote> notes = w_->ChecksWin->notesModel()->notes();
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].detail.startsWith("Таблица результатов не создана: "),
             qPrintable(notes[0].detail));
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен с ошибками"));
    QVERIFY(w_->CalcThread.isNull());
    QCOMPARE(w_->Button1->text(), QStringLiteral("Расчет"));
    for (QWidget *c :
         std::initializer_list<QWidget *>{w_->Button2, w_->GroupBox1, w_->GroupBox2, w_->trvCars,
                                          w_->rbtInOut, w_->rbtSum, w_->rbtLoad})
        QVERIFY(c->isEnabled());
    QVERIFY(w_->N2->isEnabled() && w_->N4->isEnabled());
    // The next run goes through.
    select({9001});
    press();
    QVERIFY(waitForIdle());
    QCOMPARE(boxes_->count(), 0);
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен"));
    QVERIFY(recordCount(resultPath()) > 0);
}

void TestCalculationWindow::cancelBeforeTheThreadStarts() {
    select({9001});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(12, 0)), 0);
    press();
    QVERIFY(waitForIdle());
    QFile f(resultPath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    QVERIFY(w_->DBGrid1->model());
    const int gridRows = w_->DBGrid1->model()->rowCount();

    // Another selection and period, cancelled in the same pass of the event loop.
    select({9002});
    setPeriod(QDateTime(kDay, QTime(7, 0)), QDateTime(kDay, QTime(8, 0)), 0);
    w_->Button1->click();
    w_->Button1->click();
    QCOMPARE(w_->Button1->text(), QStringLiteral("Расчет"));
    QVERIFY(waitForIdle());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    // The previous result is shown again, with its own columns.
    QCOMPARE(*w_->SelectedCars, QStringList{"9001"});
    QCOMPARE(w_->DBGrid1->model()->rowCount(), gridRows);
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен"));
    QCOMPARE(boxes_->count(), 0);
}

void TestCalculationWindow::cancelDuringTheRunKeepsTheRowsSoFar() {
    // A month in one-minute intervals: long enough to stop half-way.
    select({9001, 9002});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay.addDays(30), QTime(6, 0)), 4);
    press();
    // Cancelled while the first vehicle is counted, ten hours of minutes into its first input:
    // its rows wait for the end of its work, and those of the intervals counted stay.
    QTRY_VERIFY_WITH_TIMEOUT(w_->lblMessage->text() ==
                                     QStringLiteral("Расчет по ЛиАЗ-5256 - АА 001 63") &&
                                 w_->ProgressBarOne->value() > 600,
                             60000);
    press();
    // The caption turns at once; the controls come back only when the thread has ended.
    QCOMPARE(w_->Button1->text(), QStringLiteral("Расчет"));
    QVERIFY(!w_->GroupBox2->isEnabled());
    QVERIFY(waitForIdle());
    const qint64 rows = recordCount(resultPath());
    QVERIFY(rows > 3);
    // 9002 was never reached: its columns are there, empty.
    for (const QString &r : resultRows(resultPath(), {9001, 9002}))
        QVERIFY(r.startsWith("9001|"));
    // What was written is shown.
    QVERIFY(w_->DBGrid1->model() != nullptr);
    QVERIFY(w_->DBGrid1->model()->rowCount() > 0);
    QVERIFY(w_->DBGrid1->model()->rowCount() <= rows);
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен"));
}

void TestCalculationWindow::twoPressesGiveOneCancel() {
    select({9001, 9002});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay.addDays(30), QTime(6, 0)), 4);
    press();
    QTRY_VERIFY_WITH_TIMEOUT(!w_->lblCurrID->text().isEmpty(), 60000);
    QPointer<QThread> running = w_->CalcThread;
    QVERIFY(running);
    press();
    press();
    QCOMPARE(w_->Button1->text(), QStringLiteral("Расчет"));
    QCOMPARE(w_->CalcThread.data(), running.data()); // no second run
    QVERIFY(waitForIdle());
    QVERIFY(w_->CalcThread.isNull());
    QTRY_VERIFY(running.isNull()); // the thread object goes after its completion
    QCOMPARE(w_->Button1->text(), QStringLiteral("Расчет"));
}

void TestCalculationWindow::closingDuringARunWaitsForIt() {
    select({9001, 9002});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay.addDays(30), QTime(6, 0)), 4);
    press();
    QTRY_VERIFY_WITH_TIMEOUT(recordCount(resultPath()) > 0, 60000);
    QPointer<QThread> running = w_->CalcThread;
    w_->N3->trigger(); // "Выход"
    QVERIFY(!w_->isVisible());
    QVERIFY(w_->CalcThread.isNull());
    QVERIFY(running.isNull());
    QCOMPARE(boxes_->count(), 0);
    w_.reset();
    kp::test::settle(); // nothing left that touches the window
}

void TestCalculationWindow::serverKilledDuringARun_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes") << int(QMessageBox::Yes);
    // The value a read returns after "No" is no data: the vehicle is still a failure.
    QTest::newRow("No") << int(QMessageBox::No);
}

void TestCalculationWindow::serverKilledDuringARun() {
    QFETCH(int, answer);
    // A server that takes its time computing, killed while the run waits for it.
    monitor_->kill();
    QVERIFY(kp::test::waitForServerName(false));
    startMonitor({"--hold-computing"});
    HrCheckAnswerer hrcheck{QMessageBox::StandardButton(answer)};
    select({9001, 9002});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(12, 0)), 0);
    press();
    QVERIFY(kp::test::waitForComputation(QStringLiteral("held")));
    monitor_->kill();
    QVERIFY(waitForIdle(60000));
    QCOMPARE(hrcheck.answered, 1); // the server that went away is reported once
    // Both vehicles' failures are listed in the window "Проверка данных".
    QVERIFY(w_->ChecksWin && w_->ChecksWin->isVisible());
    QStringList failed;
    for (const kp::calc::CheckNote &n : w_->ChecksWin->notesModel()->notes()) {
        if (n.kind != kp::calc::NoteKind::Failure) continue;
        failed << n.vehicle;
        // Whatever the answer, the note says in words what failed, never the call's text.
        QVERIFY2(!n.detail.contains("GetDefaultInterface") && !n.detail.contains(".inc"),
                 qPrintable(n.detail));
    }
    QCOMPARE(failed, (QStringList{"ЛиАЗ-5256 - АА 001 63", "ПАЗ-3205"}));
    QCOMPARE(boxes_->count(), 0);
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен с ошибками"));
    QCOMPARE(recordCount(resultPath()), 0);
    monitor_.reset();
}

void TestCalculationWindow::refusedComputationFailsTheVehicle() {
    // The server keeps a computed trip of 9001; then it refuses 9002 over 3.4 years (too long).
    select({9001});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(12, 0)), 0);
    press();
    QVERIFY(waitForIdle());
    QVERIFY(recordCount(resultPath()) > 0);
    select({9002});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay.addDays(1240), QTime(6, 0)), 0);
    press();
    QVERIFY(waitForIdle());
    // The refusal is listed first in the window "Проверка данных".
    QVERIFY(w_->ChecksWin && w_->ChecksWin->isVisible());
    QCOMPARE(boxes_->count(), 0);
    const kp::calc::CheckNote note = w_->ChecksWin->notesModel()->notes().first();
    QCOMPARE(note.kind, kp::calc::NoteKind::Failure);
    QCOMPARE(note.vehicle, QStringLiteral("ПАЗ-3205"));
    // The server's own reason, in Russian, with the code.
    QCOMPARE(note.detail, QStringLiteral("сервер отказал в расчете: период длиннее 1000 дней; "
                                         "разбейте его на части (код ошибки 80070057)"));
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен с ошибками"));
    // Nothing of 9001's trip was counted under 9002.
    QCOMPARE(recordCount(resultPath()), 0);
}

void TestCalculationWindow::secondRunWaitsForTheFirst() {
    // Two programs (two windows, each with its own folder) against the one server: the second
    // run waits until the first has made its last server call, then counts its own vehicle.
    monitor_->kill();
    QVERIFY(kp::test::waitForServerName(false));
    startMonitor({"--hold-computing"});
    select({9001});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(12, 0)), 0);

    QTemporaryDir otherDir;
    QVERIFY(QDir(otherDir.path()).mkpath("TS"));
    QVERIFY(QFile::copy(app_.filePath("TS/Cars.ini"), otherDir.filePath("TS/Cars.ini")));
    kp::setAppDirForTests(otherDir.path());
    auto other = std::make_unique<TForm1>();
    other->show();
    other->FormShow();
    std::swap(w_, other);
    select({9002});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(12, 0)), 0);
    std::swap(w_, other);
    kp::setAppDirForTests(app_.path());

    press();
    // The first run's computation waits on the server until the second run has been seen
    // waiting for the first.
    QVERIFY(kp::test::waitForComputation(QStringLiteral("held")));
    kp::setAppDirForTests(otherDir.path());
    QTest::mouseClick(other->Button1, Qt::LeftButton);
    kp::setAppDirForTests(app_.path());
    QTRY_COMPARE(other->lblMessage->text(), QStringLiteral("Ожидание другого расчета"));
    QVERIFY(!w_->CalcThread.isNull()); // the first run is still going
    QVERIFY(kp::test::releaseComputation());
    QVERIFY(waitForIdle());
    // Then the second run's own computation.
    QVERIFY(kp::test::waitForComputation(QStringLiteral("held")));
    QVERIFY(kp::test::releaseComputation());
    QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен"));
    QTRY_VERIFY_WITH_TIMEOUT(other->CalcThread.isNull(), 60000);
    QTRY_COMPARE(other->lblMessage->text(), QStringLiteral("Расчет завершен"));
    QCOMPARE(boxes_->count(), 0);
    // Each result holds its own vehicle's counts, as computed from its own readings.
    const QDateTime from(kDay, QTime(6, 0)), to(kDay, QTime(12, 0));
    QCOMPARE(resultRows(resultPath(), {9001}), expectedRows(readings_, {9001}, from, to, 60));
    QCOMPARE(resultRows(otherDir.filePath("result.dbf"), {9002}),
             expectedRows(readings_, {9002}, from, to, 60));
    other.reset();
}

void TestCalculationWindow::stoppedServer_data() {
    QTest::addColumn<bool>("close");
    QTest::newRow("Отмена") << false;
    QTest::newRow("Выход") << true;
}

void TestCalculationWindow::stoppedServer() {
    // The server stops answering (SIGSTOP) while the run waits for its computation: the run is
    // cancelled, or the window closed, all the same, and no box is left behind. How fast is
    // measured by the benchmarks.
    QFETCH(bool, close);
    monitor_->kill();
    QVERIFY(kp::test::waitForServerName(false));
    startMonitor({"--hold-computing"});
    select({9001, 9002});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(12, 0)), 0);
    press();
    QVERIFY(kp::test::waitForComputation(QStringLiteral("held")));
    // The run is inside a call that gets no answer, then the server stops.
    QVERIFY(kp::test::testCall(QStringLiteral("Stall")).isNull());
    QVERIFY(QTest::qWaitFor(
        [] { return kp::test::testCall(QStringLiteral("StalledCalls")).toInt() > 0; }, 20000));
    QVERIFY(::kill(pid_t(monitor_->pid()), SIGSTOP) == 0);
    if (close) {
        QPointer<QThread> running = w_->CalcThread;
        w_->N3->trigger(); // "Выход"
        QVERIFY(!w_->isVisible());
        QVERIFY(running.isNull());
    } else {
        press();
        QVERIFY(waitForIdle(60000));
        QCOMPARE(w_->lblMessage->text(), QStringLiteral("Расчет завершен"));
    }
    QCOMPARE(boxes_->count(), 0);
    kp::test::settle();
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(!top->isVisible() || top == w_.get(), qPrintable(top->objectName()));
    ::kill(pid_t(monitor_->pid()), SIGCONT);
    monitor_.reset();
}

QList<TestCalculationWindow::SeenPreview> TestCalculationWindow::watchPreviews() {
    previews_.clear();
    boxes_->setCustom([this](QWidget *w) {
        auto *preview = qobject_cast<kp::report::PreviewWindow *>(w);
        if (!preview) return false;
        SeenPreview seen;
        const kp::report::PreparedReport &r = preview->report();
        seen.pages = int(r.pages.size());
        for (const auto &q : r.pages.value(0).primitives)
            if (q.kind == kp::report::Primitive::Kind::Text) seen.firstPageTexts << q.text;
        for (const auto &q : r.pages.value(1).primitives)
            if (q.tableRow == 0) seen.captions << q.text;
        seen.button2Enabled = w_->Button2->isEnabled();
        previews_ << seen;
        preview->reject();
        return true;
    });
    return previews_;
}

void TestCalculationWindow::reportBeforeAnyRunStartsOne() {
    QFile::remove(app_.filePath("trans.fr3"));
    QVERIFY(QFile::copy(qEnvironmentVariable("KP_SOURCE_DIR") + "/data/trans.fr3",
                        app_.filePath("trans.fr3")));
    CalcStarted = false; // as at start-up: no calculation yet
    ReportPending = false;
    watchPreviews();
    select({9001, 9002});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(12, 0)), 0);
    QTest::mouseClick(w_->Button2, Qt::LeftButton);
    QCOMPARE(w_->Button1->text(), QStringLiteral("Отмена"));
    QVERIFY(ReportPending);
    QVERIFY(CalcStarted);
    QVERIFY(previews_.isEmpty());
    QVERIFY(waitForIdle());
    QVERIFY(!ReportPending);
    QCOMPARE(previews_.size(), 1);
    const SeenPreview &pending = previews_.first();
    // The preview opened before the idle state came back, and showed this run's result.
    QVERIFY(!pending.button2Enabled);
    QVERIFY(w_->Button2->isEnabled());
    QVERIFY2(pending.firstPageTexts.contains(QStringLiteral("Входящих: %1   Выходящих: %2")
                                                 .arg(w_->lblSumIN->text(), w_->lblSumOUT->text())),
             qPrintable(pending.firstPageTexts.join('|')));
    QVERIFY2(pending.firstPageTexts.contains(QStringLiteral("Интервал: ") +
                                             w_->cmbTimeInterval->currentText() +
                                             QStringLiteral("    Режим: Вход./Выход.")),
             qPrintable(pending.firstPageTexts.join('|')));
    QCOMPARE(pending.captions, (QStringList{"Время", "Кол-во вход.", "Кол-во выход.", "9001(вход.)",
                                            "9001(выход.)", "9002(вход.)", "9002(выход.)"}));
    QCOMPARE(boxes_->count(), 0);

    // From now on the button shows the report of the table as it is, in the display's mode.
    w_->rbtSum->click();
    QTest::mouseClick(w_->Button2, Qt::LeftButton);
    QTRY_COMPARE(previews_.size(), 2);
    QVERIFY(previews_[1].button2Enabled);
    QVERIFY(previews_[1].firstPageTexts.contains(QStringLiteral("Перевезенных: ") +
                                                 w_->lblSumIN->text()));
    QCOMPARE(previews_[1].captions,
             (QStringList{"Время", "Кол-во перевез.", "9001(перевез.)", "9002(перевез.)"}));
    QCOMPARE(w_->Button1->text(), QStringLiteral("Расчет")); // no new run
    QCOMPARE(boxes_->count(), 0);
}

void TestCalculationWindow::reportOverAnEmptyResultShowsNothing() {
    CalcStarted = false;
    ReportPending = false;
    watchPreviews();
    select({9001});
    const QDateTime from(kDay, QTime(6, 0));
    setPeriod(from, from, 0);
    QTest::mouseClick(w_->Button2, Qt::LeftButton);
    QVERIFY(waitForIdle());
    QCOMPARE(recordCount(resultPath()), 0);
    // The request stays pending for the next result with rows; nothing is shown now.
    QVERIFY(ReportPending);
    QTest::mouseClick(w_->Button2, Qt::LeftButton);
    kp::test::settle();
    QVERIFY(previews_.isEmpty());
    QCOMPARE(boxes_->count(), 0);
    ReportPending = false;
}

void TestCalculationWindow::brokenTemplateIsShownWithItsPlace() {
    select({9001});
    setPeriod(QDateTime(kDay, QTime(6, 0)), QDateTime(kDay, QTime(8, 0)), 0);
    press();
    QVERIFY(waitForIdle());
    watchPreviews();
    writeFile(app_.filePath("trans.fr3"), "<?xml version=\"1.0\"?>\n<report format=\"1\">\n"
                                          "<page leftMargin=\"ten\"/>\n</report>\n");
    QTest::mouseClick(w_->Button2, Qt::LeftButton);
    QTRY_COMPARE(boxes_->count(), 1);
    const QString text = boxes_->seen().first().text;
    QVERIFY2(text.contains("строка 3") && text.contains("leftMargin") &&
                 text.contains(app_.filePath("trans.fr3")),
             qPrintable(text));
    QVERIFY(previews_.isEmpty());
    QFile::remove(app_.filePath("trans.fr3"));
}

QTEST_MAIN(TestCalculationWindow)
#include "TestCalculationWindow.moc"
