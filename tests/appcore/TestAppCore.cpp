// The application core driven without a window: a run's session over a fake monitoring server
// gives the datasets, title and totals the window shows for the same fixture; the rules of the
// pending report; the rule for saving a whole group's parameters.
#include "app/CarsTreeView.h"
#include "app/FleetTree.h"
#include "app/Mainform.h"
#include "appcore/ParamsSaving.h"
#include "appcore/ReportCommand.h"
#include "appcore/RunSession.h"
#include "platform/core/AppDir.h"
#include "platform/core/DateTime.h"
#include "platform/localsql/Dbf.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QtTest>
#include <map>

using kp::appcore::DisplayOutcome;
using kp::appcore::ReportRequests;
using kp::appcore::RunRequest;
using kp::appcore::RunSession;
using kp::config::InputRole;
using kp::results::DisplayMode;

namespace {

// Checks the application core without a window, against a fake monitoring server that exports
// fixed hourly readings for two vehicles on kDay. Before each test, init gives the test a fresh
// temporary application folder. Most tests run a RunSession through runHere and then display, and
// read what an operator would see into a Seen: the totals, the grid captions and the report texts.
// The same fixture also runs through TForm1, and in each display mode the window's Seen must equal
// the session's. Other tests drive ReportRequests one event at a time, prepare the report with
// other page settings, and save a selection's parameters into the cars file.
const QDate kDay(2009, 5, 19);

// Hourly readings of the four counters of each vehicle, the first at 06:20.
struct Fixture {
    // Keyed by device. The four values go through inputRoleFromStored, so 9001's D2 reads as
    // Leaving, as refusedRunKeepsTheEarlierResult checks.
    std::map<std::int32_t, std::array<int, 4>> roles; // stored values of D1 ... D4
    // One array per hour, in counter order COUNTER1 to COUNTER4. ExportListToFile turns entry h
    // into the row at 06:20 plus h hours on kDay.
    std::map<std::int32_t, QList<std::array<int, 4>>> hourly;
};

// Six hours for each vehicle. 9001 has rising readings on counters 1 and 2, and 9002 has one
// reading on counter 1. Counters 3 and 4 stay 0 for both vehicles. 9002's first two readings are
// both 14, so its second hour shows no rise.
Fixture fixture() {
    Fixture f;
    f.roles[9001] = {2, 3, 1, 1}; // one door in, one door out
    f.roles[9002] = {4, 1, 1, 1}; // one door, passengers carried
    QList<std::array<int, 4>> a, b;
    const int in[] = {8, 30, 52, 60, 84, 110};
    const int out[] = {2, 18, 40, 58, 80, 100};
    const int carried[] = {14, 14, 46, 73, 90, 131};
    for (int h = 0; h < 6; ++h) {
        a << std::array<int, 4>{in[h], out[h], 0, 0};
        b << std::array<int, 4>{carried[h], 0, 0, 0};
    }
    f.hourly[9001] = a;
    f.hourly[9002] = b;
    return f;
}

// Computes at once, holds one trip and exports the current vehicle's readings through the real
// dBASE writer, as the monitoring server's export does.
class FakeServer final : public kp::calc::CounterServer {
public:
    // Each factory call in fakes builds its own copy of the fixture, so no two runs share a
    // server's state.
    explicit FakeServer(Fixture f) : f_(std::move(f)) {}
    kp::HResult SetGroupIndexByFileName(const QString &) override { return 0; }
    kp::HResult StartComputing(const QString &, std::int32_t device, const QString &,
                               const QString &, const QString &, std::int32_t) override {
        // The export that follows reads this device's readings, so the server holds exactly one
        // current vehicle: the last one started.
        device_ = device;
        return 0;
    }
    int get_ComputingBusy() override { return 0; }
    int get_ComputingPercents() override { return 100; }
    // Every vehicle has exactly one trip, and set_TripIndex accepts any index without changing
    // anything.
    int get_TripsNum() override { return 1; }
    int get_CurrentCarDevice() override { return device_; }
    kp::HResult set_TripIndex(int) override { return 0; }
    kp::HResult ExportListToFile(const QString &path, const QString &, const QString &kind,
                                 std::int32_t, std::int32_t) override {
        // The kind "num12" exports counters 1 and 2 (first = 0). Any other kind exports counters 3
        // and 4 (first = 2) under their own column names. For 9001, the first num12 row is 06:20
        // with 8 and 2.
        const int first = kind == QStringLiteral("num12") ? 0 : 2;
        QList<kp::localsql::DbfField> fields{kp::localsql::dbfNumeric("TDATETIME", 20, 10),
                                             kp::localsql::dbfNumeric("COUNTER1", 10),
                                             kp::localsql::dbfNumeric("COUNTER2", 10)};
        if (first == 2)
            fields = {fields[0], kp::localsql::dbfNumeric("COUNTER3", 10),
                      kp::localsql::dbfNumeric("COUNTER4", 10)};
        QList<kp::localsql::DbfRow> rows;
        // operator[] inserts an empty list for a device outside the fixture, so that device's
        // export has the columns but no rows.
        const auto &hours = f_.hourly[device_];
        for (int h = 0; h < hours.size(); ++h)
            rows << kp::localsql::DbfRow{kp::toSerial(kDay, QTime(6 + h, 20)), hours[h][first],
                                         hours[h][first + 1]};
        // The real dBASE writer is used here, so the run reads a file in the same format that the
        // server's export writes.
        kp::localsql::writeDbfTable(path, fields, rows);
        return 0;
    }

private:
    Fixture f_;
    std::int32_t device_ = 0;
};

class FakeRoles final : public kp::calc::RoleSource {
public:
    explicit FakeRoles(Fixture f) : f_(std::move(f)) {}
    // input counts from 1 (D1 is 1), hence input - 1. A device missing from the fixture reads as
    // Unknown on every input.
    InputRole role(std::int32_t device, int input) override {
        const auto it = f_.roles.find(device);
        return it == f_.roles.end() ? InputRole::Unknown
                                    : kp::config::inputRoleFromStored(it->second[input - 1]);
    }

private:
    Fixture f_;
};

// Returns the server and role factories over the fixture and an empty lock factory. The role
// factory ignores the group file name it is given.
kp::appcore::RunCollaborators fakes() {
    return {[] { return std::make_unique<FakeServer>(fixture()); },
            [](const QString &) { return std::make_unique<FakeRoles>(fixture()); },
            {}};
}

// Both paths run these vehicles in this order, both in the north.kgr group. 9002 has no number, so
// its report line reads "ПАЗ-3205 (9002)" with no dash and number.
const QList<kp::calc::RunVehicle> kVehicles = {{9001, "ЛиАЗ-5256", "АА 001 63", "north.kgr"},
                                               {9002, "ПАЗ-3205", "", "north.kgr"}};

// Keeps only the status messages and ignores progress, display detachment and selection, so a run
// needs no window.
class Silent final : public kp::calc::RunObserver {
public:
    QStringList messages;
    void statusMessage(const QString &text) override { messages << text; }
    void progressRange(std::int64_t) override {}
    void progressPosition(std::int64_t) override {}
    void intervalProgress(std::int64_t, std::int64_t) override {}
    void detachDisplay() override {}
    void selectionTaken(const QStringList &) override {}
};

// What a result looks like to the operator: the totals' captions and texts, the grid's captions,
// and the texts of the prepared report's pages (without the moment of printing).
struct Seen {
    QStringList totals;
    QStringList grid;
    QStringList report;
    // Member-wise equality, so windowShowsWhatTheSessionGives compares all three lists, each in
    // order.
    bool operator==(const Seen &) const = default;
};

// Collects the text primitives of every page in order and drops any that holds today's date in
// dd.MM.yyyy. Two preparations made on the same day therefore give equal lists.
QStringList reportTexts(const kp::report::Preparation &p) {
    QStringList texts;
    const QString today = QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"));
    for (const kp::report::PreparedPage &page : p.report.pages)
        for (const kp::report::Primitive &q : page.primitives)
            if (q.kind == kp::report::Primitive::Kind::Text && !q.text.contains(today))
                texts << q.text;
    return texts;
}

// Three lines, one per list, used in the failure message when the window and the session differ.
QString joined(const Seen &s) {
    return s.totals.join('|') + "\n" + s.grid.join('|') + "\n" + s.report.join('|');
}

} // namespace

// Qt Test runs the private slots in their declared order and calls init before each one. Each
// _data slot feeds the slot of the same name, one row at a time.
class TestAppCore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void sessionGivesTheResultAndItsReport();
    void windowShowsWhatTheSessionGives();
    void refusedRunKeepsTheEarlierResult();
    void runCancelledWhileWaitingKeepsTheNotes();
    void overloadsJoinTheNotesNamedAsTheOthers();
    void pendingReportRules_data();
    void pendingReportRules();
    void pageSetupPreparesACopy();
    void savingAWholeGroupWritesTheRolesOnly_data();
    void savingAWholeGroupWritesTheRolesOnly();

private:
    RunRequest request() const;
    Seen runThroughTheSession(DisplayMode mode);
    Seen runThroughTheWindow(bool sum);
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs before every test, so each test gets its own empty application folder. The folder has the
// TS subfolder and the report template trans.fr3, copied from the source tree named by
// KP_SOURCE_DIR. Replacing dir_ destroys the previous QTemporaryDir, which removes the previous
// test's folder.
void TestAppCore::init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    kp::setAppDirForTests(dir_->path());
    QVERIFY(QDir(dir_->path()).mkpath("TS"));
    QVERIFY(QFile::copy(qEnvironmentVariable("KP_SOURCE_DIR") + "/data/trans.fr3",
                        dir_->filePath("trans.fr3")));
}

// Expresses the window's settings in runThroughTheWindow as a request. Both vehicles run on kDay
// from 06:00 to 12:00 with 24 intervals a day, which gives six hourly intervals, each holding one
// reading at 20 past the hour.
RunRequest TestAppCore::request() const {
    RunRequest r;
    r.vehicles = kVehicles;
    r.dateBegin = r.dateEnd = kDay;
    r.timeBegin = QTime(6, 0);
    r.timeEnd = QTime(12, 0);
    r.intervalsPerDay = 24;
    r.intervalCaption = QStringLiteral("1 час");
    return r;
}

// Runs and displays as the window would, then reads what the window path reads. A failed run puts
// its first failure's message in totals. A display that is not Shown leaves the Seen empty, so
// either case surfaces as a mismatch in the tests.
Seen TestAppCore::runThroughTheSession(DisplayMode mode) {
    ReportRequests requests;
    RunSession session(requests);
    Silent observer;
    const kp::appcore::RunEnd end = session.runHere(request(), fakes(), observer);
    Seen seen;
    if (!end.failures.isEmpty()) {
        seen.totals << end.failures.first().message;
        return seen;
    }
    // The run's nothingToShow goes into display, which then chooses between showing, keeping and
    // clearing.
    const DisplayOutcome shown = session.display(mode, end.nothingToShow);
    if (shown.kind != DisplayOutcome::Kind::Shown) return seen;
    seen.totals = {shown.totals.caption, shown.totals.in};
    // The out total joins only when the display makes it visible, so Sum mode gives a caption and
    // one number.
    if (shown.totals.outVisible) seen.totals << shown.totals.out;
    for (const kp::results::GridColumn &c : session.Results->gridColumns())
        seen.grid << c.title;
    // The report command works on this session, so it is loaded and prepared from the result just
    // displayed.
    kp::appcore::ReportCommand report(session);
    report.load();
    const kp::report::Preparation p = report.prepare();
    if (!p.ok) seen.report << p.messages();
    seen.report << reportTexts(p);
    return seen;
}

// Drives TForm1 as an operator would. It uses the same fakes, selects both vehicles in the tree,
// and sets the same period and the first interval entry. It then presses the calculation button.
// When sum is true, the carried-passengers mode is picked before the run.
Seen TestAppCore::runThroughTheWindow(bool sum) {
    TForm1 w;
    w.RunServer = fakes().server;
    w.RunRoles = fakes().roles;
    w.RunLock = {};
    // This is the same default result.dbf that the session writes, so the two paths read the same
    // file one after the other.
    w.ResultPath = kp::appcore::defaultResultPath();
    auto *model = static_cast<QStandardItemModel *>(w.trvCars->model());
    for (const kp::calc::RunVehicle &v : kVehicles) {
        auto *item =
            new kp::app::VehicleItem(v.model, TCarsParams(v.device, v.model, v.number, {}, {}, {},
                                                          {}, {}, {}, {}, {}, v.groupFileName));
        model->appendRow(item);
        w.trvCars->selectionModel()->select(item->index(), QItemSelectionModel::Select);
    }
    w.DateBegin->setDate(kDay);
    w.DateEnd->setDate(kDay);
    w.TimeBegin->setTime(QTime(6, 0));
    w.TimeEnd->setTime(QTime(12, 0));
    w.cmbTimeInterval->setCurrentIndex(0);
    w.cmbTimeIntervalChange();
    if (sum) w.rbtSum->setChecked(true);
    w.Button1Click();
    // CalcThread becomes null when the run ends. After 60 seconds the function returns an empty
    // Seen, and the caller's isEmpty check then fails.
    if (!QTest::qWaitFor([&] { return w.CalcThread.isNull(); }, 60000)) return {};
    Seen seen;
    seen.totals = {w.Label11->text(), w.lblSumIN->text()};
    if (w.lblSumOUT->isVisibleTo(&w)) seen.totals << w.lblSumOUT->text();
    for (int c = 0; c < w.DBGrid1->model()->columnCount(); ++c)
        seen.grid << w.DBGrid1->model()->headerData(c, Qt::Horizontal).toString();
    w.ReportCmd.load();
    const kp::report::Preparation p = w.PrepareReport();
    if (!p.ok) seen.report << p.messages();
    seen.report << reportTexts(p);
    // The window lets go of result.dbf before the session's run replaces it.
    w.Results->release();
    return seen;
}

// InOut mode runs first and Sum second. The table is read between the two, so the sums below come
// from the InOut run, and the Sum total is compared with the same in.
void TestAppCore::sessionGivesTheResultAndItsReport() {
    const Seen inOut = runThroughTheSession(DisplayMode::InOut);
    QCOMPARE(inOut.totals.value(0), QStringLiteral("Входящих:"));
    // The totals are the sums of the table's columns, out as a positive number.
    const kp::localsql::DbfTable t = kp::localsql::DbfTable::read(kp::appcore::defaultResultPath());
    QVERIFY(t.recordCount() > 0);
    qlonglong in = 0, out = 0;
    for (qint64 r = 0; r < t.recordCount(); ++r) {
        in += t.value(r, 2).toLongLong();
        out += t.value(r, 3).toLongLong();
    }
    QVERIFY(in > 0 && out < 0);
    QCOMPARE(inOut.totals, (QStringList{"Входящих:", QString::number(in), QString::number(-out)}));
    QCOMPARE(inOut.grid, (QStringList{"Время", "Кол-во вход.", "Кол-во выход.", "9001(вход.)",
                                      "9001(выход.)", "9002(вход.)", "9002(выход.)"}));
    // The report's title: the period, the interval, the vehicles and the totals of the display.
    const QString all = inOut.report.join('|');
    // The title line joins both totals with three spaces, with out shown as a positive number.
    QVERIFY2(
        inOut.report.contains(QStringLiteral("Входящих: %1   Выходящих: %2").arg(in).arg(-out)),
        qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("Интервал: 1 час")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("ЛиАЗ-5256 - АА 001 63 (9001)")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("ПАЗ-3205 (9002)")), qPrintable(all));
    QVERIFY2(all.contains(QStringLiteral("Период: 19.05.2009 6:00 – 19.05.2009 12:00")),
             qPrintable(all));

    // Mode "Перевезенные": one total, the passengers carried (each entered once).
    const Seen sum = runThroughTheSession(DisplayMode::Sum);
    QCOMPARE(sum.totals, (QStringList{"Перевезенных:", QString::number(in)}));
    QCOMPARE(sum.grid,
             (QStringList{"Время", "Кол-во перевез.", "9001(перевез.)", "9002(перевез.)"}));
    QVERIFY2(sum.report.contains(QStringLiteral("Перевезенных: %1").arg(in)),
             qPrintable(sum.report.join('|')));
}

// The window runs first, then the session, in each mode. A failure prints both sides through
// joined, separated by "---".
void TestAppCore::windowShowsWhatTheSessionGives() {
    for (const bool sum : {false, true}) {
        const Seen window = runThroughTheWindow(sum);
        const Seen session = runThroughTheSession(sum ? DisplayMode::Sum : DisplayMode::InOut);
        QVERIFY(!window.totals.isEmpty() && !window.report.isEmpty());
        QVERIFY2(window == session, qPrintable(joined(window) + "\n---\n" + joined(session)));
    }
}

void TestAppCore::refusedRunKeepsTheEarlierResult() {
    ReportRequests requests;
    RunSession session(requests);
    Silent observer;
    QVERIFY(session.runHere(request(), fakes(), observer).failures.isEmpty());
    QCOMPARE(session.display(DisplayMode::InOut, false).kind, DisplayOutcome::Kind::Shown);
    // A copy of the roles, kept to check that the refused run leaves them as they were.
    const auto roles = session.RunInputRoles;
    // 9001's D2 is stored as 3 and reads as Leaving.
    QCOMPARE(roles.value(9001)[1], InputRole::Leaving);
    // A run refused before it touched anything (more vehicles than a table holds): the table,
    // the display and the roles stay; the failure is the run's note.
    RunRequest tooMany = request();
    // The vehicles already in the request plus kMaxRunVehicles more exceed the limit by two.
    for (int i = 0; i < kp::calc::kMaxRunVehicles; ++i)
        tooMany.vehicles << kp::calc::RunVehicle{10000 + i, {}, {}, "g"};
    const kp::appcore::RunEnd end = session.runHere(tooMany, fakes(), observer);
    QVERIFY(end.nothingToShow);
    QCOMPARE(session.RunNotes.size(), 1);
    QVERIFY(session.RunInputRoles == roles);
    // Kept means the display holds the earlier result, because the refused run brought nothing to
    // show.
    QCOMPARE(session.display(DisplayMode::InOut, end.nothingToShow).kind,
             DisplayOutcome::Kind::Kept);
    // The selection is still the first run's two vehicles, not the refused run's longer list.
    QCOMPARE(*session.SelectedCars, (QStringList{"9001", "9002"}));
    // A run that replaced the table and found no rows shows nothing, and its totals read 0.
    RunRequest empty = request();
    // An end equal to the start gives zero intervals, so the new table has no rows. The run still
    // replaced the table, so nothingToShow is false.
    empty.timeEnd = empty.timeBegin;
    QVERIFY(!session.runHere(empty, fakes(), observer).nothingToShow);
    QCOMPARE(session.display(DisplayMode::InOut, false).kind, DisplayOutcome::Kind::Cleared);
}

void TestAppCore::overloadsJoinTheNotesNamedAsTheOthers() {
    // 9001 has ten more passengers in than out by noon: above one and a half of its one seat.
    QFile cars(dir_->filePath("TS/Cars.ini"));
    QVERIFY(cars.open(QIODevice::WriteOnly));
    // INI text with CRLF line ends. Only 9001 gets a section, so only 9001 can be overloaded.
    cars.write("[9001]\r\nSeats=1\r\n");
    cars.close();
    ReportRequests requests;
    RunSession session(requests);
    Silent observer;
    const kp::appcore::RunEnd end = session.runHere(request(), fakes(), observer);
    QVERIFY(end.failures.isEmpty());
    QVERIFY(end.notesReplaced);
    const qsizetype before = session.RunNotes.size();
    // With the third argument true, this display appends the overload notes to RunNotes. The count
    // taken just before lets the test check that nothing else was added.
    QCOMPARE(session.display(DisplayMode::InOut, false, true).kind, DisplayOutcome::Kind::Shown);
    QList<kp::calc::CheckNote> overloads;
    for (const kp::calc::CheckNote &n : session.RunNotes)
        if (n.kind == kp::calc::NoteKind::Overload) overloads << n;
    // Every note added is an overload, because the growth equals their count.
    QCOMPARE(session.RunNotes.size(), before + overloads.size());
    QVERIFY(!overloads.isEmpty());
    for (const kp::calc::CheckNote &n : overloads) {
        QCOMPARE(n.device, 9001);
        // The vehicle as the run's other notes name it, not its bare number.
        QCOMPARE(n.vehicle, QStringLiteral("9001 ЛиАЗ-5256"));
    }
    // A redisplay by a mode button adds nothing more.
    QCOMPARE(session.display(DisplayMode::InOut, false).kind, DisplayOutcome::Kind::Shown);
    QCOMPARE(session.RunNotes.size(), before + overloads.size());
}

void TestAppCore::runCancelledWhileWaitingKeepsTheNotes() {
    ReportRequests requests;
    RunSession session(requests);
    Silent observer;
    QVERIFY(session.runHere(request(), fakes(), observer).failures.isEmpty());
    // A refused run leaves its failure as the result's one note.
    RunRequest tooMany = request();
    for (int i = 0; i < kp::calc::kMaxRunVehicles; ++i)
        tooMany.vehicles << kp::calc::RunVehicle{10000 + i, {}, {}, "g"};
    // notesReplaced is true: the refused run's failure replaced the first run's notes.
    QVERIFY(session.runHere(tooMany, fakes(), observer).notesReplaced);
    const QList<kp::calc::CheckNote> notes = session.RunNotes;
    QCOMPARE(notes.size(), 1);
    // Another program's run holds the server; this one is cancelled while it waits.
    class Busy final : public kp::calc::RunLock {
    public:
        explicit Busy(bool &waited) : waited_(waited) {}
        State tryAcquire() override {
            waited_ = true;
            return State::Busy;
        }
        void release() override {}

    private:
        bool &waited_;
    };
    bool waited = false;
    kp::appcore::RunCollaborators held = fakes();
    // Only the lock differs from fakes; the server and the roles are the usual ones.
    held.lock = [&waited] { return std::make_unique<Busy>(waited); };
    const kp::appcore::RunEnd end =
        session.runHere(request(), held, observer, [&waited] { return waited; });
    QVERIFY(waited);
    // The cancelled run replaced nothing, so the refused run's single note stays, detail included.
    QVERIFY(!end.notesReplaced);
    QVERIFY(end.failures.isEmpty());
    QCOMPARE(session.RunNotes.size(), notes.size());
    QCOMPARE(session.RunNotes.first().detail, notes.first().detail);
    // A run that replaces the table replaces the notes too.
    QVERIFY(session.runHere(request(), fakes(), observer).notesReplaced);
    // The new run's notes come from its own checks. They may be empty; otherwise their first
    // detail differs from the refused run's.
    QVERIFY(session.RunNotes.isEmpty() || session.RunNotes.first().detail != notes.first().detail);
}

// Each event and what it gives: "report" → "start" or "show", "calc" (Расчет pressed, to start or
// cancel), "rows" and "empty" (a display with or without rows) → "open" when the pending report
// opens, "-" otherwise. The window starts a run for "start" (which presses "Расчет") and then
// defers the report.
void TestAppCore::pendingReportRules_data() {
    // Each row's events run in order against one ReportRequests, and calcStarted and pending are
    // its flags after the last event. In the second row, report starts a run and defers the report
    // (start), and an empty display leaves it pending (-). Report then only shows, since a run has
    // started (show), followed by another empty display (-) and Расчет (empty text). Finally the
    // display with rows opens the report still pending from the first press (open).
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("results");
    QTest::addColumn<bool>("calcStarted");
    QTest::addColumn<bool>("pending");
    QTest::newRow("before any run: start one, open with its rows")
        << QStringList{"report", "rows"} << QStringList{"start", "open"} << true << false;
    QTest::newRow("a run without rows leaves it pending for the next result")
        << QStringList{"report", "empty", "report", "empty", "calc", "rows"}
        << QStringList{"start", "-", "show", "-", "", "open"} << true << false;
    QTest::newRow("opened once: a redisplay does not open it again")
        << QStringList{"report", "rows", "rows"} << QStringList{"start", "open", "-"} << true
        << false;
    QTest::newRow("after a run: shown at once, nothing pending")
        << QStringList{"calc", "rows", "report", "rows"} << QStringList{"", "-", "show", "-"}
        << true << false;
    QTest::newRow("a cancelled run counts as started")
        << QStringList{"calc", "empty", "report"} << QStringList{"", "-", "show"} << true << false;
    QTest::newRow("nothing pressed")
        << QStringList{"rows", "empty"} << QStringList{"-", "-"} << false << false;
    QTest::newRow("pending while the run goes")
        << QStringList{"report"} << QStringList{"start"} << true << true;
}

// Mirrors the window. When reportPressed asks to start a calculation, the test presses Расчет and
// defers the report; any other answer counts as showing at once. A display event tells
// takeDueReport whether it had rows, and the answer says whether the pending report opens now.
void TestAppCore::pendingReportRules() {
    QFETCH(QStringList, events);
    QFETCH(QStringList, results);
    QFETCH(bool, calcStarted);
    QFETCH(bool, pending);
    ReportRequests r;
    QStringList got;
    for (const QString &e : events) {
        if (e == "calc") {
            r.calculationPressed();
            got << "";
        } else if (e == "report") {
            if (r.reportPressed() == ReportRequests::Action::StartCalculation) {
                r.calculationPressed();
                r.deferReport();
                got << "start";
            } else {
                got << "show";
            }
        } else {
            got << (r.takeDueReport(e == "rows") ? "open" : "-");
        }
    }
    QCOMPARE(got, results);
    QCOMPARE(r.calcStarted, calcStarted);
    QCOMPARE(r.reportPending, pending);
}

// Preparing with other page settings must leave the loaded report's own settings untouched.
void TestAppCore::pageSetupPreparesACopy() {
    ReportRequests requests;
    RunSession session(requests);
    Silent observer;
    QVERIFY(session.runHere(request(), fakes(), observer).failures.isEmpty());
    QCOMPARE(session.display(DisplayMode::InOut, false).kind, DisplayOutcome::Kind::Shown);
    kp::appcore::ReportCommand report(session);
    report.load();
    const kp::report::PageSettings before = kp::appcore::pageSettingsOf(report.Report);
    QVERIFY(before.landscape); // the shipped template: A4 landscape
    // paperWidth and paperHeight stay 210 by 297 even in landscape, because the orientation is a
    // separate flag.
    QCOMPARE(before.paperWidth, 210.0);
    QCOMPARE(before.paperHeight, 297.0);
    const kp::report::PageSettings portrait{210, 297, false, 25, 10, 10, 15};
    // Portrait settings are passed in, so only this preparation uses them.
    const kp::report::Preparation p = report.prepare(report.Report, portrait);
    QVERIFY(p.ok);
    QCOMPARE(p.report.pages.first().width, 210.0);
    QCOMPARE(p.report.pages.first().height, 297.0);
    // The loaded report keeps its pages.
    const kp::report::PageSettings after = kp::appcore::pageSettingsOf(report.Report);
    QVERIFY(after.landscape);
    QCOMPARE(after.left, before.left);
    // A plain prepare uses the template's landscape again, so the first page is 297 wide.
    QCOMPARE(report.prepare().report.pages.first().width, 297.0);
}

// keep is the result for a whole group node. 517 keeps Group1 and Group2 and gets the panel's
// roles. 600, absent from the file, gets only D1 to D4.
void TestAppCore::savingAWholeGroupWritesTheRolesOnly_data() {
    QTest::addColumn<bool>("wholeNode");
    QTest::addColumn<QByteArray>("after");
    const QByteArray keep = "[517]\r\nGroup1=2\r\nGroup2=1\r\nD1=4\r\nD2=2\r\nD3=3\r\nD4=1\r\n"
                            "[600]\r\nD1=4\r\nD2=2\r\nD3=3\r\nD4=1\r\n";
    QTest::newRow("a group node: its vehicles keep group and subgroup") << true << keep;
    // Saving individual vehicles also writes the panel's group 3 and subgroup 0, and does so for
    // both devices.
    QTest::newRow("vehicles: group, subgroup and roles")
        << false
        << QByteArray("[517]\r\nGroup1=3\r\nGroup2=0\r\nD1=4\r\nD2=2\r\nD3=3\r\nD4=1\r\n"
                      "[600]\r\nGroup1=3\r\nGroup2=0\r\nD1=4\r\nD2=2\r\nD3=3\r\nD4=1\r\n");
}

// Starts from a cars file that holds only 517, with all roles set to 1. It saves the panel for 517
// and 600, then compares the file byte for byte, CRLF and section order included.
void TestAppCore::savingAWholeGroupWritesTheRolesOnly() {
    QFETCH(bool, wholeNode);
    QFETCH(QByteArray, after);
    const QString path = kp::config::carsFilePath();
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[517]\r\nGroup1=2\r\nGroup2=1\r\nD1=1\r\nD2=1\r\nD3=1\r\nD4=1\r\n");
    }
    kp::config::CarsFile cars;
    // The panel's group 3 and subgroup 0, with stored roles 4, 2, 3 and 1 for D1 to D4.
    const kp::config::CarParams panel{3, 0, kp::config::inputRolesFromStored({4, 2, 3, 1})};
    kp::appcore::saveSelectionParams(cars, {517, 600}, wholeNode, panel);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), after);
}

// Makes the program's main function, which sets up the Qt application the window needs and runs
// this class's test slots.
QTEST_MAIN(TestAppCore)
#include "TestAppCore.moc"
