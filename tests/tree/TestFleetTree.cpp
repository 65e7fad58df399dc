// The fleet tree, the vehicle parameters panel and the group list editor, driven through the
// real widgets against a kelvon-monitor serving the fleet of fleet.csv:
//   server group 1: 7 (no model), 101, 102 (no number), 103
//   server group 2: 201, 202, 123456 (no model), 204, -42 (no model)
// and the configuration of TreeFixture.cpp:
//   groups 1 "Север" (subgroup "Пустая"), 2 "Юг" ("Утро", "Вечер"), 3 "Север", 4 "По умолчанию";
//   101 in 2/1, 102 in 2/3 (above the count), 103 in 5 (above the count), 201 in 3, 202 in 4,
//   123456 in 2/2, 204 in 2/0; 7 and -42 have no section.
#include "app/Application.h"
#include "app/CarsTreeView.h"
#include "app/FleetTree.h"
#include "app/Mainform.h"
#include "config/Addchange.h"
#include "config/ConfigFiles.h"
#include "config/Groupchange.h"
#include "platform/core/AppDir.h"
#include "server/Kelvon_ocx.h"
#include "tests/support/ModalAnswerer.h"
#include "tests/tree/TreeFixture.h"

#include <QElapsedTimer>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QtTest>

#include <memory>

using namespace kp::test;

namespace {

// One FleetServer shared by all three test classes and every test function in them. It is built on
// first use and stopped once, at the end of main.
FleetServer &server() {
    static FleetServer s;
    return s;
}

// Starts the server again if an earlier test stopped it or let it exit, as
// startUpWithoutServerEndsTheApplication and serverFailureInTheMiddleOfAFill do. It leaves a
// running server as it is.
bool ensureServer() { return server().running() || server().start(); }

// A main window after the real start-up sequence.
std::unique_ptr<TForm1> startWindow() {
    // Shows the window and waits until it is exposed, then calls FormShow. The tests below reach
    // the tree, the panel and the menu only after FormShow. If the window is never exposed, qFatal
    // ends the whole run rather than one test.
    auto w = std::make_unique<TForm1>();
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) qFatal("window not exposed");
    w->FormShow();
    return w;
}

// A missing key or section reads as -99, which no stored group or role uses. Tests can therefore
// tell "never written" (-99) apart from a stored 0.
int iniInt(const QString &path, int device, const char *key, int def = -99) {
    return kp::config::IniFile(path).readInteger(QString::number(device), QString::fromLatin1(key),
                                                 def);
}

// Lets the modal boxes of the tests through: the editor and the name dialog are scripted.
void leaveScriptedDialogs(ModalAnswerer &boxes) {
    // The predicate matches by class name through inherits, so subclasses of TForm2 and TForm3 are
    // matched as well. Every other modal box still goes to the answerer and is counted in
    // boxes.count().
    boxes.setCustom([](QWidget *w) { return w->inherits("TForm2") || w->inherits("TForm3"); });
}

// The section of a device as it stands in the file, lines without their breaks.
QStringList sectionLines(const QString &path, const QString &section) {
    // Lines are split on CRLF only. A file written with bare LF breaks would come back as one
    // line, and no section would be found.
    const QStringList lines = QString::fromUtf8(readFile(path)).split(QStringLiteral("\r\n"));
    QStringList out;
    bool in = false;
    for (const QString &l : lines) {
        // Stops at the first header after the wanted section. A section that is absent, or a
        // second section with the same name, adds nothing to the result.
        if (l.startsWith(QLatin1Char('['))) {
            if (in) break;
            in = l == QLatin1Char('[') + section + QLatin1Char(']');
            continue;
        }
        // Blank lines inside the section are dropped, so comparisons see only key=value lines.
        if (in && !l.isEmpty()) out << l;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The tree: fill, placement, texts, selection, failures, start-up.

class TestFleetTree : public QObject {
    Q_OBJECT
private slots:
    // QTest calls initTestCase once, then init before each of the test functions below. A slot
    // ending in _data supplies the rows for the slot of the same name without the suffix.
    void initTestCase();
    void init();
    void vehiclesArePlacedByCarsIni_data();
    void vehiclesArePlacedByCarsIni();
    void treeAfterAFill();
    void selectionByClicks_data();
    void selectionByClicks();
    void selectionByKeys();
    void serverFailureInTheMiddleOfAFill_data();
    void serverFailureInTheMiddleOfAFill();
    void rebuildAfterAChangeKeepsTheServersFleet();
    void hungServerAfterAChangeOfTheLists_data();
    void hungServerAfterAChangeOfTheLists();
    void firstRunWithoutConfiguration();
    void startUpWithoutServerEndsTheApplication();
    void hugeCountsAreCutForTheWholeTree();

private:
    // One temporary directory for all of this class's test functions. init empties its TS folder
    // before each one, so a test never sees what the previous test saved.
    QTemporaryDir dir_;
};

// If the server cannot start, the failure here makes QTest skip every test function of this class.
void TestFleetTree::initTestCase() { QVERIFY(server().start()); }

void TestFleetTree::init() {
    QVERIFY(ensureServer());
    QVERIFY(dir_.isValid());
    // The application directory is pointed at the temporary directory before any window is made.
    // TS is removed and the fixture configuration written again, so each test starts from the
    // layout described at the top of the file.
    kp::setAppDirForTests(dir_.path());
    QDir(dir_.path() + "/TS").removeRecursively();
    writeFixtureConfig(dir_.path());
}

void TestFleetTree::vehiclesArePlacedByCarsIni_data() {
    QTest::addColumn<int>("device");
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("text");
    // Device 7 has no model, so its node shows the device number padded to five digits, "00007".
    // Device -42 keeps its sign before five digits, "-00042", and the six-digit 123456 is shown as
    // it is.
    QTest::newRow("no section: default node") << 7 << "По умолчанию@0"
                                              << "00007";
    QTest::newRow("group and subgroup") << 101 << "Юг@2/Утро@0"
                                        << "ПАЗ-3205 - АС 101 63";
    // Device 102 sits in subgroup 3 of group 2, which has only two subgroups. It falls back to the
    // group node itself, and shows only the model "ЛиАЗ-5256" because it has no number.
    QTest::newRow("subgroup above the group's count: the group") << 102 << "Юг@2"
                                                                 << "ЛиАЗ-5256";
    QTest::newRow("group above the count: default node") << 103 << "По умолчанию@0"
                                                         << "ГАЗель - А 103 ВС";
    // Groups 1 and 3 are both named "Север". Only the row, @3, tells them apart, and 201 must land
    // in the second one.
    QTest::newRow("second of two groups with one name") << 201 << "Север@3"
                                                        << "НефАЗ-5299 - В 201 ОР";
    QTest::newRow("a group named like the default node") << 202 << "По умолчанию@4"
                                                         << "ПАЗ-3205 - Е 202 КХ";
    QTest::newRow("six digits, no model") << 123456 << "Юг@2/Вечер@1"
                                          << "123456";
    QTest::newRow("subgroup 0: directly in the group") << 204 << "Юг@2"
                                                       << "МАЗ-206 - К 204 МН";
    QTest::newRow("negative device, no model") << -42 << "По умолчанию@0"
                                               << "-00042";
}

void TestFleetTree::vehiclesArePlacedByCarsIni() {
    QFETCH(int, device);
    QFETCH(QString, where);
    QFETCH(QString, text);
    auto w = startWindow();
    // whereIs gives each step as name@row. For 101 that is "Юг@2/Утро@0": row 2 at the top, row 0
    // under it.
    QCOMPARE(whereIs(w->trvCars, device), where);
    QStringList steps = where.split('/');
    // Strips each step's name, keeping "@row". "Юг@2/Утро@0" becomes "@2/@0", and with "/#101"
    // added this is the path form node() takes, so the vehicle node is found by position rather
    // than by name.
    steps.replaceInStrings(QRegularExpression("^.*@"), "@");
    const QModelIndex n = node(w->trvCars, steps.join('/') + "/#" + QString::number(device));
    QVERIFY(n.isValid());
    QCOMPARE(n.data().toString(), text);
}

void TestFleetTree::treeAfterAFill() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    // Five top-level rows: the default node at row 0, then groups 1 to 4 in configuration order.
    // Group 4 has the same text as the default node, so the list ends with it twice.
    QCOMPARE(childTexts(t, {}),
             (QStringList{"По умолчанию", "Север", "Юг", "Север", "По умолчанию"}));
    // Vehicles in the server's order; subgroup nodes before the group's own vehicles.
    QCOMPARE(childTexts(t, node(t, "@0")), (QStringList{"00007", "ГАЗель - А 103 ВС", "-00042"}));
    // Group 1 "Север" has only its subgroup "Пустая". No vehicle was placed in group 1 directly.
    QCOMPARE(childTexts(t, node(t, "@1")), QStringList{"Пустая"});
    QCOMPARE(childTexts(t, node(t, "@2")),
             (QStringList{"Утро", "Вечер", "ЛиАЗ-5256", "МАЗ-206 - К 204 МН"}));
    QCOMPARE(childTexts(t, node(t, "@1/@0")), QStringList{});
    // Only vehicle nodes carry a record; every node is collapsed, nothing selected.
    for (const char *p : {"@0", "@1", "@1/@0", "@2", "@2/@0", "@2/@1", "@3", "@4"}) {
        QVERIFY2(!kp::app::carRecord(node(t, p)), p);
        QVERIFY2(!t->isExpanded(node(t, p)), p);
    }
    QVERIFY(t->selectedInOrder().isEmpty());
    // The record holds what the server listed, its server group's data included.
    const TCarsParams *r = kp::app::carRecord(node(t, "@2/@0/#101"));
    QVERIFY(r);
    QCOMPARE(r->Device, 101);
    QCOMPARE(r->Model, QStringLiteral("ПАЗ-3205"));
    QCOMPARE(r->Number, QStringLiteral("АС 101 63"));
    QCOMPARE(r->Route, QStringLiteral("Маршрут 12"));
    QCOMPARE(r->Drivers, QStringLiteral("Петров П. П."));
    QCOMPARE(r->Alias, QStringLiteral("Борт 101"));
    QCOMPARE(r->TelNum, QStringLiteral("+79270000101"));
    QCOMPARE(r->CheckPointsFile, QStringLiteral("101.kcp"));
    QCOMPARE(r->GroupName, QStringLiteral("Автоколонна № 1"));
    QCOMPARE(r->GroupAddress, QStringLiteral("г. Самара, ул. Заводская, 12"));
    QCOMPARE(r->GroupContacts, QStringLiteral("+7 846 200-11-01"));
    QCOMPARE(r->GroupFileName, QStringLiteral("depot1.kgr"));
    // 201 belongs to server group 2, so its record carries that group's file, not depot1.kgr.
    QCOMPARE(kp::app::carRecord(node(t, "@3/#201"))->GroupFileName, QStringLiteral("depot2.kgr"));
    // The group list of the panel is reloaded with nothing chosen.
    QStringList groups;
    for (int i = 0; i < w->cmbGroup->count(); ++i)
        groups << w->cmbGroup->itemText(i);
    // The panel's list holds the four configured groups without the default node. Row i here is
    // group i+1, so group 2 is index 1 and group 4 is index 3.
    QCOMPARE(groups, (QStringList{"Север", "Юг", "Север", "По умолчанию"}));
    QCOMPARE(w->cmbGroup->currentIndex(), -1);
    QCOMPARE(w->cmbSubGroup->count(), 0);
    // The labels cannot be edited.
    t->expandAll();
    t->setCurrentIndex(node(t, "@2/#204"));
    // F2 is the usual edit key of a QTreeView. If the item could be edited, a QLineEdit editor
    // would appear as a child of the view.
    QTest::keyClick(t, Qt::Key_F2);
    QVERIFY(!t->findChild<QLineEdit *>());
}

void TestFleetTree::selectionByClicks_data() {
    // Each row clicks the listed nodes in order, then checks the selected vehicles and whether the
    // selection counts as one whole node.
    QTest::addColumn<QStringList>("clicks"); // "ctrl:" or "shift:" before a path holds that key
    QTest::addColumn<QList<int>>("vehicles");
    QTest::addColumn<bool>("wholeNode");
    // For group "Юг", vehicles come from the subgroups first: 101 from "Утро", then 123456 from
    // "Вечер". Then come its own vehicles 102 and 204, in the server's order.
    QTest::newRow("group node: subgroups' vehicles, then its own")
        << QStringList{"@2"} << QList<int>{101, 123456, 102, 204} << true;
    QTest::newRow("default node") << QStringList{"@0"} << QList<int>{7, 103, -42} << true;
    QTest::newRow("subgroup without vehicles") << QStringList{"@1/@0"} << QList<int>{} << true;
    QTest::newRow("subgroup") << QStringList{"@2/@1"} << QList<int>{123456} << true;
    QTest::newRow("group named like the default node")
        << QStringList{"@4"} << QList<int>{202} << true;
    // Once vehicles are added with Ctrl, the group node adds none of its vehicles. Only the two
    // clicked vehicles count, and wholeNode turns false.
    QTest::newRow("group node and two vehicles with Ctrl")
        << QStringList{"@2", "ctrl:@3/#201", "ctrl:@0/#7"} << QList<int>{201, 7} << false;
    QTest::newRow("order of selection is kept")
        << QStringList{"@2/#204", "ctrl:@0/#7", "ctrl:@2/@0/#101"} << QList<int>{204, 7, 101}
        << false;
    QTest::newRow("Ctrl+click removes a node")
        << QStringList{"@2/#204", "ctrl:@0/#7", "ctrl:@2/#204"} << QList<int>{7} << false;
    QTest::newRow("Ctrl+click again adds it at the end")
        << QStringList{"@2/#204", "ctrl:@0/#7", "ctrl:@2/#204", "ctrl:@2/#204"}
        << QList<int>{7, 204} << false;
    QTest::newRow("plain click selects only that node")
        << QStringList{"@2/#204", "ctrl:@0/#7", "@3/#201"} << QList<int>{201} << false;
    // With Shift, clicking -42 after 7 selects only -42, not 7, 103 and -42 as an extended range
    // would.
    QTest::newRow("Shift selects no range")
        << QStringList{"@0/#7", "shift:@0/#-42"} << QList<int>{-42} << false;
    QTest::newRow("Ctrl+Shift selects no range either")
        << QStringList{"@0/#7", "ctrl:@2/#204", "shift:@0/#-42"} << QList<int>{-42} << false;
    // Two folder nodes together yield no vehicles at all. Only a lone folder node stands for its
    // contents.
    QTest::newRow("two group nodes: no vehicles")
        << QStringList{"@2", "ctrl:@3"} << QList<int>{} << false;
    QTest::newRow("the one group node removed: nothing")
        << QStringList{"@2", "ctrl:@2"} << QList<int>{} << false;
}

void TestFleetTree::selectionByClicks() {
    QFETCH(QStringList, clicks);
    QFETCH(QList<int>, vehicles);
    QFETCH(bool, wholeNode);
    auto w = startWindow();
    w->trvCars->expandAll();
    // c is taken by value so its prefixes can be cut off in place.
    for (QString c : clicks) {
        Qt::KeyboardModifiers mods;
        // The comma joins both steps under the one if. "ctrl:" is tested and cut before "shift:",
        // so a path written "ctrl:shift:..." holds both keys; "shift:ctrl:..." would not.
        if (c.startsWith("ctrl:")) mods |= Qt::ControlModifier, c = c.mid(5);
        if (c.startsWith("shift:")) mods |= Qt::ShiftModifier, c = c.mid(6);
        clickNode(w->trvCars, node(w->trvCars, c), mods);
    }
    QCOMPARE(devices(*w), vehicles);
    QCOMPARE(w->selectedVehicles().wholeNode, wholeNode);
}

void TestFleetTree::selectionByKeys() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    // In the default node the vehicles are 7, 103, -42 in that order. Each key below moves one row
    // within them.
    clickNode(t, node(t, "@0/#7"));
    // Shift+Down from 7 lands on 103 and selects only 103, matching the "no range" rows of
    // selectionByClicks.
    QTest::keyClick(t, Qt::Key_Down, Qt::ShiftModifier); // moves, selects only the new node
    QCOMPARE(devices(*w), QList<int>{103});
    QTest::keyClick(t, Qt::Key_Down, Qt::ControlModifier); // moves the focus only
    QCOMPARE(devices(*w), QList<int>{103});
    QCOMPARE(t->currentIndex(), node(t, "@0/#-42"));
    QTest::keyClick(t, Qt::Key_Space, Qt::ControlModifier); // adds the focused node
    QCOMPARE(devices(*w), (QList<int>{103, -42}));
    QTest::keyClick(t, Qt::Key_A, Qt::ControlModifier); // no "select all"
    QCOMPARE(devices(*w), (QList<int>{103, -42}));
    // A plain Up from -42 returns to 103 and selects only it, dropping -42.
    QTest::keyClick(t, Qt::Key_Up);
    QCOMPARE(devices(*w), QList<int>{103});
}

void TestFleetTree::serverFailureInTheMiddleOfAFill_data() {
    // The column holds an int. The test casts it back to a StandardButton for the answerer.
    QTest::addColumn<int>("answer");
    QTest::newRow("Yes raises the error") << int(QMessageBox::Yes);
    // "No" lets the read return a value that is not the server's: no vehicle is built on it.
    QTest::newRow("No goes on") << int(QMessageBox::No);
}

void TestFleetTree::serverFailureInTheMiddleOfAFill() {
    QFETCH(int, answer);
    auto w = startWindow();
    // The next server answers the group count, the first group's count and three vehicles
    // (a write and twelve reads each), then dies while the fourth is read.
    QVERIFY(server().start({"--exit-after", QString::number(1 + 2 + 3 * 13 + 5)}));
    ModalAnswerer boxes{QMessageBox::StandardButton(answer)};
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton); // nothing selected: only the rebuild
    // One HRCHECK box for the server that went away, then the fill says it stopped.
    QTRY_COMPARE(boxes.count(), 2);
    kp::test::settle(); // and no box after them
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(boxes.seen().at(0).objectName, QStringLiteral("HrCheckBox"));
    QCOMPARE(boxes.seen().at(1).objectName, QStringLiteral("ExceptionBox"));
    QVERIFY2(boxes.seen().at(1).text.startsWith("Дерево ТС заполнено не полностью: "),
             qPrintable(boxes.seen().at(1).text));
    // A read answered with No may yield a zero. No vehicle node for device 0 may come from it.
    QCOMPARE(whereIs(w->trvCars, 0), QString()); // no vehicle of device 0
    // What was built stays: every group and subgroup node, and the vehicles placed before.
    TCarsTreeView *t = w->trvCars;
    // All group and subgroup nodes are built before any vehicle is placed. Their count stays five
    // at the top even though the fill stopped partway.
    QCOMPARE(childTexts(t, {}).size(), 5);
    // Only the two subgroup nodes are compared, since which of the group's own vehicles made it
    // depends on where the fill stopped.
    QCOMPARE(childTexts(t, node(t, "@2")).mid(0, 2), (QStringList{"Утро", "Вечер"}));
    // 7, 101 and 102 come first in the server's order, so they are placed before the failure. The
    // later devices listed below never are.
    QCOMPARE(whereIs(t, 7), QStringLiteral("По умолчанию@0"));
    QCOMPARE(whereIs(t, 101), QStringLiteral("Юг@2/Утро@0"));
    QCOMPARE(whereIs(t, 102), QStringLiteral("Юг@2"));
    for (int later : {103, 201, 202, 123456, 204, -42})
        QCOMPARE(whereIs(t, later), QString());
    QCOMPARE(w->cmbGroup->count(), 4);
    // With the server back the next rebuild starts afresh and places everything.
    QVERIFY(server().start());
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    // Still two: the full rebuild adds no box of its own.
    QCOMPARE(boxes.count(), 2);
    QCOMPARE(whereIs(t, -42), QStringLiteral("По умолчанию@0"));
}

void TestFleetTree::rebuildAfterAChangeKeepsTheServersFleet() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    // After start-up the window keeps the fleet it read. Its nine entries are the nine devices of
    // fleet.csv listed at the top of the file.
    QVERIFY(w->KeptFleet.has_value());
    QCOMPARE(w->KeptFleet->size(), 9);
    // A frozen server answers nothing: the rebuild after "Изменить" does not ask it.
    ModalAnswerer boxes{QMessageBox::Yes};
    server().freeze(true);
    QElapsedTimer clock;
    clock.start();
    // No vehicle is selected, so the click saves nothing and only rebuilds. It must finish within
    // three seconds and raise no box while the server answers nothing, which holds only if the
    // kept fleet is used.
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    const qint64 ms = clock.elapsed();
    server().freeze(false);
    QCOMPARE(boxes.count(), 0);
    QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
    QCOMPARE(whereIs(t, 101), QStringLiteral("Юг@2/Утро@0"));
    QCOMPARE(whereIs(t, -42), QStringLiteral("По умолчанию@0"));
    QCOMPARE(childTexts(t, node(t, "@0")), (QStringList{"00007", "ГАЗель - А 103 ВС", "-00042"}));
    // Nor does the rebuild after the group list editor.
    leaveScriptedDialogs(boxes);
    whenModal("TForm2", [](QWidget *editor) { editor->close(); });
    server().freeze(true);
    clock.restart();
    // Triggering the menu action blocks until the editor is closed by the script above and the
    // tree is rebuilt. Timing it covers the whole sequence.
    w->N2->trigger();
    const qint64 editorMs = clock.elapsed();
    server().freeze(false);
    QVERIFY(!scriptFailed());
    QCOMPARE(boxes.count(), 0);
    QVERIFY2(editorMs < 3000, qPrintable(QString::number(editorMs)));
    QCOMPARE(whereIs(t, 101), QStringLiteral("Юг@2/Утро@0"));
    QCOMPARE(w->KeptFleet->size(), 9);

    // The server announces a change of its lists: the next rebuild asks it again.
    const QString csv =
        qEnvironmentVariable("KP_SOURCE_DIR") + QStringLiteral("/tests/tree/fleet.csv");
    // The CSV path comes from KP_SOURCE_DIR. If that variable is unset, the path is relative to
    // the working directory.
    QByteArray more = readFile(csv);
    // One more vehicle of the first depot, as its other vehicles are written.
    more +=
        "depot1.kgr,Автоколонна № 1,\"г. Самара, ул. Заводская, 12\",+7 846 200-11-01,777,ЗИЛ,,,,"
        ",,\n";
    const QString changed = dir_.filePath(QStringLiteral("fleet-more.csv"));
    writeFile(changed, more);
    QVERIFY(FleetServer::importFleet(server().dataDir(), changed));
    // The window drops its kept fleet when the server's change notice arrives, which happens
    // asynchronously. QTRY_VERIFY waits for it.
    QTRY_VERIFY(!w->KeptFleet.has_value());
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    QCOMPARE(whereIs(t, 777), QStringLiteral("По умолчанию@0"));
    // Ten now: the nine original vehicles plus 777, read anew from the server.
    QCOMPARE(w->KeptFleet->size(), 10);
    // The other tests' fleet again.
    QVERIFY(FleetServer::importFleet(server().dataDir(), csv));
    QTRY_VERIFY(!w->KeptFleet.has_value());
    QCOMPARE(boxes.count(), 0);
}

// Both commands that rebuild the tree: "Изменить", and closing the group list editor.
void TestFleetTree::hungServerAfterAChangeOfTheLists_data() {
    QTest::addColumn<bool>("groupEditor");
    QTest::newRow("Изменить") << false;
    QTest::newRow("Список групп") << true;
}

void TestFleetTree::hungServerAfterAChangeOfTheLists() {
    QFETCH(bool, groupEditor);
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    // Vehicle 7 is selected, so "Изменить" also saves its parameters before the rebuild.
    clickNode(t, node(t, "@0/#7"));
    // Position 1 of a role box is stored as role 2; positions are stored one higher. That is why
    // D1=2 appears in the section checked below.
    chooseByKeys(w->cmbD1, 1); // "Входящие"
    // The server announced a change of its lists: the rebuild must ask it, and it hangs.
    w->Automation->InvokeEvent(kp::kelvon::DISPID_OnChangeCarsLists, {});
    QVERIFY(!w->KeptFleet.has_value());
    ModalAnswerer boxes{QMessageBox::Yes};
    leaveScriptedDialogs(boxes);
    const auto command = [&] {
        if (!groupEditor) {
            QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
            return;
        }
        whenModal("TForm2", [](QWidget *editor) { editor->close(); });
        w->N2->trigger(); // returns when the editor has closed and the tree is rebuilt
    };
    // What the window does while the rebuild waits, before any box is up.
    int ticks = 0, paints = 0, busyTicks = 0;
    // Counts paint events reaching the tree's viewport while the command blocks. Returning false
    // lets every event go on to the viewport unchanged.
    struct PaintCounter : QObject {
        int &paints;
        explicit PaintCounter(int &p) : paints(p) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint) ++paints;
            return false;
        }
    } counter{paints};
    t->viewport()->installEventFilter(&counter);
    QTimer ticker;
    // Every 100 ms while no modal box is up: count a tick, note whether the override cursor is the
    // wait cursor, and ask the viewport to repaint. The repaint request is what PaintCounter later
    // sees.
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (QApplication::activeModalWidget()) return;
        ++ticks;
        const QCursor *c = QGuiApplication::overrideCursor();
        if (c && c->shape() == Qt::WaitCursor) ++busyTicks;
        t->viewport()->update();
    });
    ticker.start(100);
    // Frozen just before the command, so start-up and the clicks above were answered normally.
    server().freeze(true);
    command();
    ticker.stop();
    t->viewport()->removeEventFilter(&counter);
    server().freeze(false);
    // The window lived through the wait, showing it was busy.
    QVERIFY2(ticks >= 2, qPrintable(QString::number(ticks)));
    QVERIFY2(paints >= 2, qPrintable(QString::number(paints)));
    QCOMPARE(busyTicks, ticks);
    // The override cursor set for the wait must be gone once the command returns.
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    // One message, no HRCHECK box before it, none after it.
    kp::test::settle();
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.seen().at(0).objectName, QStringLiteral("ExceptionBox"));
    // The two commands report the unanswered rebuild with different texts, each taken from TForm1
    // so the test does not copy the wording.
    QCOMPARE(boxes.seen().at(0).text,
             groupEditor ? TForm1::unansweredGroupsRebuildText() : TForm1::unansweredRebuildText());
    // The parameters were saved whatever the server did.
    if (!groupEditor)
        QCOMPARE(sectionLines(dir_.path() + "/TS/Cars.ini", "7"),
                 (QStringList{"Group1=0", "Group2=0", "D1=2", "D2=1", "D3=1", "D4=1"}));
    QVERIFY(!w->KeptFleet.has_value());
    // With the server answering again, the same command places every vehicle.
    command();
    QCOMPARE(boxes.count(), 1);
    QVERIFY(!scriptFailed());
    QCOMPARE(whereIs(t, 7), QStringLiteral("По умолчанию@0"));
    QCOMPARE(whereIs(t, -42), QStringLiteral("По умолчанию@0"));
    QCOMPARE(w->KeptFleet->size(), 9);
}

void TestFleetTree::firstRunWithoutConfiguration() {
    // init wrote the fixture configuration; removing it here leaves start-up with no TS folder at
    // all.
    QDir(dir_.path() + "/TS").removeRecursively();
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    // With no group files, only the default node exists and all nine vehicles go under it.
    QCOMPARE(childTexts(t, {}), QStringList{"По умолчанию"});
    QCOMPARE(childTexts(t, node(t, "@0")).size(), 9);
    QCOMPARE(w->cmbGroup->count(), 0);
    // Start-up creates the TS folder itself.
    QVERIFY(QFileInfo(dir_.path() + "/TS").isDir());
    // A vehicle shows empty group boxes and "N/A" in the role boxes.
    t->expandAll();
    clickNode(t, node(t, "@0/#201"));
    QCOMPARE(w->cmbGroup->currentIndex(), -1);
    QCOMPARE(w->cmbSubGroup->currentIndex(), -1);
    QCOMPARE(w->cmbD1->currentText(), QStringLiteral("N/A"));
    QCOMPARE(w->cmbD4->currentText(), QStringLiteral("N/A"));
}

// 10,000 groups times 10,000 subgroups would be 100,000,000 folder nodes. The fill must stop at
// kMaxTreeFolders in total.
void TestFleetTree::hugeCountsAreCutForTheWholeTree() {
    // 10,000 groups of 10,000 subgroups each, in a quarter of a megabyte: each list is within
    // its own limit, their product is not.
    QByteArray groups = "[Groups]\r\ncount=10000\r\n1=First\r\n";
    QByteArray subgroups;
    for (int g = 1; g <= 10000; ++g)
        subgroups +=
            "[Group" + QByteArray::number(g) + "]\r\ncount=10000\r\n" + (g == 1 ? "1=Sub\r\n" : "");
    const auto write = [&](const char *name, const QByteArray &bytes) {
        QFile f(dir_.path() + "/TS/" + name);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    };
    write("GroupLVL1.ini", groups);
    write("GroupLVL2.ini", subgroups);
    QStandardItemModel model;
    // The fill is driven without a window or server, straight into a plain model.
    kp::app::FleetTreeFill fill;
    const QStringList names = fill.buildGroups(model);
    QCOMPARE(names.size(), 10000);
    QCOMPARE(names.front(), QStringLiteral("First"));
    // Row 0 is the default node, so rows 1 to 10,000 are the groups. Each group row adds one
    // folder, plus its child rows as subgroup folders.
    qsizetype folders = model.rowCount() - 1; // the default node is no group
    for (int r = 1; r < model.rowCount(); ++r)
        folders += model.item(r)->rowCount();
    QCOMPARE(folders, qsizetype(kp::config::kMaxTreeFolders));
    // The first group's subgroups are there, the last group has none left.
    QCOMPARE(model.item(1)->child(0)->text(), QStringLiteral("Sub"));
    // Row 10,000 is the last group. The cap was used up before its subgroups, so it has no
    // children.
    QCOMPARE(model.item(10000)->rowCount(), 0);
}

void TestFleetTree::startUpWithoutServerEndsTheApplication() {
    // Stopped here; the next test's init restarts it through ensureServer.
    server().stop();
    QTemporaryDir fresh; // no kelvon-monitor beside the program, none on the bus
    kp::setAppDirForTests(fresh.path());
    ModalAnswerer boxes;
    // Closes the main window after five seconds if the application got as far as making one, so
    // runApplication returns.
    QTimer guard; // should the loop start after all, end it so the test reports instead of hanging
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] {
        if (Form1) Form1->close();
    });
    guard.start(5000);
    // Runs the whole start-up on the test's own QApplication. Without a server it must end with
    // return code 0 after one critical box.
    const int rc = kp::app::runApplication(*qApp);
    QCOMPARE(rc, 0);
    QCOMPARE(boxes.count(), 1);
    QCOMPARE(boxes.seen().at(0).objectName, QStringLiteral("ExceptionBox"));
    QCOMPARE(boxes.seen().at(0).icon, QMessageBox::Critical);
    QVERIFY(!boxes.seen().at(0).text.isEmpty());
    // No main window is left, and no TS folder was made in the fresh directory, so a failed
    // start-up writes no configuration.
    QVERIFY(Form1 == nullptr);
    QVERIFY(!QFileInfo::exists(fresh.path() + "/TS"));
}

// ---------------------------------------------------------------------------------------------
// The parameters panel.

class TestParamsPanel : public QObject {
    Q_OBJECT
private slots:
    void init();
    void panelBeforeTheFirstPick();
    void panelShowsTheCurrentNode_data();
    void panelShowsTheCurrentNode();
    void savesOneVehicle();
    void savesThreeVehiclesWithCtrl();
    void savesTheRolesOfAWholeNode_data();
    void savesTheRolesOfAWholeNode();
    void groupNodeAndVehicleSaveOnlyTheVehicle();
    void changingTheGroupEmptiesTheSubgroup();
    void emptyGroupBoxStoresZero();
    void refusedWriteStopsTheSave();

private:
    // The vehicle configuration the panel saves to, inside this test's temporary directory.
    QString cars() const { return dir_.path() + "/TS/Cars.ini"; }
    QTemporaryDir dir_;
};

void TestParamsPanel::init() {
    QVERIFY(ensureServer());
    QVERIFY(dir_.isValid());
    kp::setAppDirForTests(dir_.path());
    QDir(dir_.path() + "/TS").removeRecursively();
    writeFixtureConfig(dir_.path());
}

void TestParamsPanel::panelBeforeTheFirstPick() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    // Keyboard focus alone must leave the current index invalid and every box empty but enabled.
    t->setFocus(Qt::TabFocusReason); // the focus alone picks nothing
    kp::test::settle();
    QVERIFY(!t->currentIndex().isValid());
    for (QComboBox *c : {w->cmbGroup, w->cmbSubGroup, w->cmbD1, w->cmbD2, w->cmbD3, w->cmbD4}) {
        QVERIFY(c->isEnabled());
        QCOMPARE(c->currentIndex(), -1);
    }
    // The first Down picks row 0, the default node. The group box is then disabled as for any
    // folder node, and each role box shows position 0.
    QTest::keyClick(t, Qt::Key_Down); // the first movement picks the first node
    QCOMPARE(t->selectedInOrder(), QList<QModelIndex>{node(t, "@0")});
    QVERIFY(!w->cmbGroup->isEnabled());
    QCOMPARE(w->cmbD1->currentIndex(), 0);
}

void TestParamsPanel::panelShowsTheCurrentNode_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("groupEnabled");
    QTest::addColumn<int>("group");
    QTest::addColumn<QStringList>("subgroups");
    QTest::addColumn<int>("subgroup");
    // Position = stored role - 1. A vehicle without a section, and any folder node, show position
    // 0 in every role box.
    QTest::addColumn<QList<int>>("roles"); // positions in the role boxes, -1 for none
    // 101 is in group 2 (index 1) and subgroup 1 (index 0). Its D1=2 shows position 1.
    QTest::newRow("vehicle with group, subgroup, roles; a role outside 1..4 shows none")
        << "@2/@0/#101" << true << 1 << QStringList{"Утро", "Вечер"} << 0
        << QList<int>{1, 2, -1, 0};
    QTest::newRow("vehicle without a section")
        << "@0/#7" << true << -1 << QStringList{} << -1 << QList<int>{0, 0, 0, 0};
    // 102's subgroup 3 does not exist, so the group is shown with its two subgroups listed and
    // none chosen.
    QTest::newRow("vehicle with a subgroup above the count")
        << "@2/#102" << true << 1 << QStringList{"Утро", "Вечер"} << -1 << QList<int>{0, 0, 0, 0};
    QTest::newRow("vehicle with a group above the count")
        << "@0/#103" << true << -1 << QStringList{} << -1 << QList<int>{0, 0, 0, 0};
    // Folder nodes disable both group boxes and empty them, whatever vehicle was shown before.
    QTest::newRow("group node") << "@2" << false << -1 << QStringList{} << -1
                                << QList<int>{0, 0, 0, 0};
    QTest::newRow("subgroup node")
        << "@2/@1" << false << -1 << QStringList{} << -1 << QList<int>{0, 0, 0, 0};
    QTest::newRow("default node") << "@0" << false << -1 << QStringList{} << -1
                                  << QList<int>{0, 0, 0, 0};
}

void TestParamsPanel::panelShowsTheCurrentNode() {
    QFETCH(QString, path);
    QFETCH(bool, groupEnabled);
    QFETCH(int, group);
    QFETCH(QStringList, subgroups);
    QFETCH(int, subgroup);
    QFETCH(QList<int>, roles);
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    // First a vehicle with everything set (group 2, roles 4 4 4 4), so that every box changes.
    clickNode(t, node(t, "@2/#204"));
    QCOMPARE(w->cmbD1->currentIndex(), 3);
    clickNode(t, node(t, path));
    QCOMPARE(w->cmbGroup->isEnabled(), groupEnabled);
    QCOMPARE(w->cmbSubGroup->isEnabled(), groupEnabled);
    QCOMPARE(w->cmbGroup->currentIndex(), group);
    // The subgroup list is checked only when the group box is enabled; for folder nodes only its
    // current index is compared.
    if (groupEnabled) {
        QStringList items;
        for (int i = 0; i < w->cmbSubGroup->count(); ++i)
            items << w->cmbSubGroup->itemText(i);
        QCOMPARE(items, subgroups);
    }
    QCOMPARE(w->cmbSubGroup->currentIndex(), subgroup);
    QComboBox *boxes[4] = {w->cmbD1, w->cmbD2, w->cmbD3, w->cmbD4};
    for (int i = 0; i < 4; ++i) {
        QVERIFY(boxes[i]->isEnabled());
        QCOMPARE(boxes[i]->currentIndex(), roles.at(i));
    }
}

void TestParamsPanel::savesOneVehicle() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    clickNode(t, node(t, "@0/#7"));
    // Index 1 is group 2 ("Юг"), whose two subgroups fill the subgroup box with none chosen.
    chooseByKeys(w->cmbGroup, 1); // "Юг"
    QCOMPARE(w->cmbSubGroup->count(), 2);
    QCOMPARE(w->cmbSubGroup->currentIndex(), -1);
    chooseByKeys(w->cmbSubGroup, 0); // "Утро"
    chooseByKeys(w->cmbD1, 1);       // "Входящие"
    chooseByKeys(w->cmbD2, 2);       // "Выходящие"
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    // A new section, its keys in the order of the writes.
    QCOMPARE(sectionLines(cars(), "7"),
             (QStringList{"Group1=2", "Group2=1", "D1=2", "D2=3", "D3=1", "D4=1"}));
    // Rebuilt: the vehicle is in its new subgroup, in the server's order.
    QCOMPARE(whereIs(t, 7), QStringLiteral("Юг@2/Утро@0"));
    QCOMPARE(childTexts(t, node(t, "@2/@0")), (QStringList{"00007", "ПАЗ-3205 - АС 101 63"}));
    // The rebuild collapses every node and clears the selection, as after any fill.
    QVERIFY(!t->isExpanded(node(t, "@2")));
    QVERIFY(t->selectedInOrder().isEmpty());
    // The group list is reloaded with nothing chosen; the role boxes keep what they showed.
    QCOMPARE(w->cmbGroup->count(), 4);
    QCOMPARE(w->cmbGroup->currentIndex(), -1);
    QCOMPARE(w->cmbSubGroup->count(), 0);
    // The role boxes keep their positions (1 and 2) even though the tree now has no selection.
    QCOMPARE(w->cmbD1->currentIndex(), 1);
    QCOMPARE(w->cmbD2->currentIndex(), 2);
}

void TestParamsPanel::savesThreeVehiclesWithCtrl() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    clickNode(t, node(t, "@0/#7"));
    clickNode(t, node(t, "@0/#103"), Qt::ControlModifier);
    clickNode(t, node(t, "@4/#202"), Qt::ControlModifier);
    // The panel shows the last clicked vehicle: group 4, no subgroup.
    QCOMPARE(w->cmbGroup->currentIndex(), 3);
    QCOMPARE(w->cmbSubGroup->currentIndex(), -1);
    chooseByKeys(w->cmbD4, 3); // "Перевезённые"
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    // All three selected vehicles get the panel's whole state: Group1=4, no subgroup, D4=4 from
    // position 3, and 1 for the untouched roles. All three land in group 4, the one named like the
    // default node.
    for (int device : {7, 103, 202}) {
        QCOMPARE(sectionLines(cars(), QString::number(device)),
                 (QStringList{"Group1=4", "Group2=0", "D1=1", "D2=1", "D3=1", "D4=4"}));
        QCOMPARE(whereIs(t, device), QStringLiteral("По умолчанию@4"));
    }
    QCOMPARE(iniInt(cars(), 101, "D1"), 2); // not selected, not written
}

void TestParamsPanel::savesTheRolesOfAWholeNode_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("box");      // role box 0..3
    QTest::addColumn<int>("position"); // item chosen in it
    QTest::addColumn<QList<int>>("written");
    QTest::addColumn<QList<int>>("roles"); // D1..D4 every written vehicle gets
    // D1 position 3 stores 4; the other boxes stay at position 0, as for any folder node, and
    // store 1.
    QTest::newRow("group node: its subgroups' vehicles and its own")
        << "@2" << 0 << 3 << QList<int>{101, 123456, 102, 204} << QList<int>{4, 1, 1, 1};
    QTest::newRow("default node: also vehicles without a section")
        << "@0" << 1 << 1 << QList<int>{7, 103, -42} << QList<int>{1, 2, 1, 1};
    QTest::newRow("subgroup node")
        << "@2/@1" << 2 << 2 << QList<int>{123456} << QList<int>{1, 1, 3, 1};
}

void TestParamsPanel::savesTheRolesOfAWholeNode() {
    QFETCH(QString, path);
    QFETCH(int, box);
    QFETCH(int, position);
    QFETCH(QList<int>, written);
    QFETCH(QList<int>, roles);
    // Group1/Group2 from the fixture, with -99 where a key is absent. 103 has only Group1=5; 7 and
    // -42 are not listed, so both keys read as -99.
    const QMap<int, QPair<int, int>> placement{
        {101, {2, 1}}, {123456, {2, 2}}, {102, {2, 3}}, {204, {2, 0}}, {103, {5, -99}}};
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    clickNode(t, node(t, path));
    QComboBox *boxes[4] = {w->cmbD1, w->cmbD2, w->cmbD3, w->cmbD4};
    chooseByKeys(boxes[box], position);
    // The operator sees a busy cursor while the tree is made again, and the usual one after.
    QList<int> cursors;
    const QMetaObject::Connection watch =
        connect(t->model(), &QAbstractItemModel::rowsInserted, this, [&] {
            const QCursor *c = QGuiApplication::overrideCursor();
            cursors << (c ? int(c->shape()) : -1);
        });
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    // Disconnected before the checks so later rebuilds add no entries.
    disconnect(watch);
    QVERIFY(!cursors.isEmpty());
    QCOMPARE(cursors.count(int(Qt::WaitCursor)), cursors.size());
    QVERIFY(QGuiApplication::overrideCursor() == nullptr);
    for (int device : written) {
        for (int i = 0; i < 4; ++i)
            QCOMPARE(iniInt(cars(), device, qPrintable(QStringLiteral("D%1").arg(i + 1))),
                     roles.at(i));
        // Group and subgroup are not written: what was there stays, what was not stays missing.
        const auto was = placement.value(device, {-99, -99});
        QCOMPARE(iniInt(cars(), device, "Group1"), was.first);
        QCOMPARE(iniInt(cars(), device, "Group2"), was.second);
    }
    // 201 is in group 3, outside every node of the data rows, and had no D1 key before.
    QCOMPARE(iniInt(cars(), 201, "D1"), -99); // outside the node: untouched
    if (written.contains(7)) {
        // Vehicle 7 gets a section holding only the four role keys, in the order D1 to D4. With no
        // Group1 it stays under the default node.
        QCOMPARE(sectionLines(cars(), "7"), (QStringList{"D1=1", "D2=2", "D3=1", "D4=1"}));
        QCOMPARE(whereIs(t, 7), QStringLiteral("По умолчанию@0"));
    }
}

void TestParamsPanel::groupNodeAndVehicleSaveOnlyTheVehicle() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    clickNode(t, node(t, "@2"));
    // With a vehicle added by Ctrl the group node contributes nothing. Only 201 is written, and
    // the panel shows its group 3 as index 2.
    clickNode(t, node(t, "@3/#201"), Qt::ControlModifier);
    QVERIFY(w->cmbGroup->isEnabled());
    QCOMPARE(w->cmbGroup->currentIndex(), 2);
    chooseByKeys(w->cmbD3, 1);
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    // Position 1 in the D3 box stores 2. Group 3 with no subgroup gives Group1=3, Group2=0.
    QCOMPARE(sectionLines(cars(), "201"),
             (QStringList{"Group1=3", "Group2=0", "D1=1", "D2=1", "D3=2", "D4=1"}));
    // Values from the fixture stay as they were, and 102's missing D1 stays missing: none of group
    // 2's vehicles were written.
    QCOMPARE(iniInt(cars(), 101, "D1"), 2);
    QCOMPARE(iniInt(cars(), 204, "D3"), 4);
    QCOMPARE(iniInt(cars(), 102, "D1"), -99);
}

void TestParamsPanel::changingTheGroupEmptiesTheSubgroup() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    clickNode(t, node(t, "@2/@0/#101"));
    QCOMPARE(w->cmbSubGroup->currentIndex(), 0);
    // Choosing another group reloads the subgroup box with that group's subgroups and chooses none
    // of them.
    chooseByKeys(w->cmbGroup, 0); // "Север", whose one subgroup is "Пустая"
    QCOMPARE(w->cmbSubGroup->count(), 1);
    QCOMPARE(w->cmbSubGroup->itemText(0), QStringLiteral("Пустая"));
    QCOMPARE(w->cmbSubGroup->currentIndex(), -1);
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    QCOMPARE(iniInt(cars(), 101, "Group1"), 1);
    QCOMPARE(iniInt(cars(), 101, "Group2"), 0);
    // 101's D3 lies outside 1..4, so its box showed nothing (see panelShowsTheCurrentNode) and was
    // saved as 0.
    QCOMPARE(iniInt(cars(), 101, "D3"), 0); // a role box with nothing chosen stores 0
    // Group 1 is the first "Север", at row 1. The vehicle follows its subgroup node "Пустая".
    QCOMPARE(whereIs(t, 101), QStringLiteral("Север@1"));
    QCOMPARE(childTexts(t, node(t, "@1")), (QStringList{"Пустая", "ПАЗ-3205 - АС 101 63"}));
}

void TestParamsPanel::emptyGroupBoxStoresZero() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    clickNode(t, node(t, "@0/#103")); // group 5 of four: the box shows nothing
    QCOMPARE(w->cmbGroup->currentIndex(), -1);
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    // With nothing chosen in either group box both keys store 0, which puts 103 under the default
    // node.
    QCOMPARE(iniInt(cars(), 103, "Group1"), 0);
    QCOMPARE(iniInt(cars(), 103, "Group2"), 0);
    QCOMPARE(whereIs(t, 103), QStringLiteral("По умолчанию@0"));
}

void TestParamsPanel::refusedWriteStopsTheSave() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    clickNode(t, node(t, "@0/#7"));
    clickNode(t, node(t, "@2/#204"), Qt::ControlModifier);
    const QByteArray before = readFile(cars());
    // Removing every write permission makes the save fail on this file.
    QVERIFY(QFile::setPermissions(cars(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    ModalAnswerer boxes;
    QTest::mouseClick(w->btnChangeParams, Qt::LeftButton);
    QTRY_COMPARE(boxes.count(), 1);
    QCOMPARE(boxes.seen().at(0).objectName, QStringLiteral("ExceptionBox"));
    QCOMPARE(boxes.seen().at(0).text, kp::config::writeErrorMessage(cars()));
    // The file must be byte-for-byte unchanged, so the failed save left no partial write.
    QCOMPARE(readFile(cars()), before);
    // The tree is not rebuilt: the selection and the expansion are still there.
    QCOMPARE(devices(*w), (QList<int>{7, 204}));
    QVERIFY(t->isExpanded(node(t, "@2")));
    // Gives the owner write permission back.
    QFile::setPermissions(cars(), QFile::ReadOwner | QFile::WriteOwner);
}

// ---------------------------------------------------------------------------------------------
// The group list editor.

class TestGroupEditor : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void editorOpensWithNothingSelected();
    void nameDialogTexts_data();
    void nameDialogTexts();
    void addsAGroup();
    void renamesAGroup();
    void addsSubgroups_data();
    void addsSubgroups();
    void renamesASubgroup();
    void emptyNameIsRefused();
    void cancelWritesNothing_data();
    void cancelWritesNothing();
    void enterDoesNotConfirm();
    void closingWithoutChangesRebuildsTheTree();

private:
    QString groups() const { return dir_.path() + "/TS/GroupLVL1.ini"; }
    QString subgroups() const { return dir_.path() + "/TS/GroupLVL2.ini"; }
    // Opens the editor from the menu and runs script inside it; the script closes it.
    void withEditor(TForm1 &w, std::function<void(TForm2 *)> script);
    // Presses button of the editor and answers its name dialog with act.
    static void answerName(QPushButton *button, std::function<void(TForm3 *)> act);
    // Selects the dialog's text before typing, so a rename replaces the old name instead of
    // appending to it, then presses the confirm button.
    static void confirmName(QPushButton *button, const QString &name);

    QTemporaryDir dir_;
    // Made anew in each init and destroyed in cleanup, so each test counts only its own boxes.
    std::unique_ptr<ModalAnswerer> boxes_;
};

void TestGroupEditor::init() {
    QVERIFY(ensureServer());
    QVERIFY(dir_.isValid());
    kp::setAppDirForTests(dir_.path());
    QDir(dir_.path() + "/TS").removeRecursively();
    writeFixtureConfig(dir_.path());
    resetScript();
    // Made after resetScript, and before any window is opened.
    boxes_ = std::make_unique<ModalAnswerer>();
    leaveScriptedDialogs(*boxes_);
}

void TestGroupEditor::cleanup() {
    // Fails the test if a whenModal script did not run as expected.
    QVERIFY(!scriptFailed());
    boxes_.reset();
}

void TestGroupEditor::withEditor(TForm1 &w, std::function<void(TForm2 *)> script) {
    // Registered before the menu is triggered, because trigger blocks inside the editor's modal
    // loop until it closes.
    whenModal("TForm2", [script](QWidget *f) {
        auto *editor = static_cast<TForm2 *>(f);
        script(editor);
        // Scripts that already closed the editor, for example with Esc, are not closed twice.
        if (editor->isVisible()) editor->close();
    });
    w.N2->trigger(); // returns when the editor has closed and the tree is rebuilt
}

void TestGroupEditor::answerName(QPushButton *button, std::function<void(TForm3 *)> act) {
    // act must close the dialog; the click returns only after the dialog's modal loop ends.
    whenModal("TForm3", [act](QWidget *d) { act(static_cast<TForm3 *>(d)); });
    QTest::mouseClick(button, Qt::LeftButton); // returns when the dialog has closed
}

void TestGroupEditor::confirmName(QPushButton *button, const QString &name) {
    answerName(button, [name](TForm3 *d) {
        d->Edit1->setFocus();
        d->Edit1->selectAll();
        typeText(d->Edit1, name);
        QTest::mouseClick(d->Button1, Qt::LeftButton);
    });
}

void TestGroupEditor::editorOpensWithNothingSelected() {
    auto w = startWindow();
    QString title;
    QSize size;
    QStringList items, subItems;
    int current = -2, subCurrent = -2;
    // Each list records four enabled flags in this order: add group, rename group, add subgroup,
    // rename subgroup.
    QList<bool> atOpen, afterGroup, afterSubgroup; // add group, change group, add sub, change sub
    auto state = [](TForm2 *f) {
        return QList<bool>{f->btnAddGroup->isEnabled(), f->btnChangeGroup->isEnabled(),
                           f->btnAddSubGroup->isEnabled(), f->btnChangeSubGroup->isEnabled()};
    };
    QList<QRect> places;
    withEditor(*w, [&](TForm2 *f) {
        title = f->windowTitle();
        size = f->size();
        // Records the editor's child widgets in a fixed order, compared with exact rectangles
        // after the editor closes.
        for (QWidget *c : std::initializer_list<QWidget *>{f->cmbGroup, f->cmbSubGroup,
                                                           f->btnAddGroup, f->btnChangeGroup,
                                                           f->btnChangeSubGroup, f->btnAddSubGroup})
            places << c->geometry();
        for (int i = 0; i < f->cmbGroup->count(); ++i)
            items << f->cmbGroup->itemText(i);
        current = f->cmbGroup->currentIndex();
        atOpen = state(f);
        // Choosing a group fills the subgroup box and enables renaming the group and adding a
        // subgroup. Choosing a subgroup then enables renaming it too.
        chooseByKeys(f->cmbGroup, 1);
        for (int i = 0; i < f->cmbSubGroup->count(); ++i)
            subItems << f->cmbSubGroup->itemText(i);
        subCurrent = f->cmbSubGroup->currentIndex();
        afterGroup = state(f);
        chooseByKeys(f->cmbSubGroup, 1);
        afterSubgroup = state(f);
    });
    QCOMPARE(title, QStringLiteral("Редактирование списка групп"));
    QCOMPARE(size, QSize(239, 159));
    QCOMPARE(places, (QList<QRect>{QRect(88, 17, 125, 21), QRect(88, 89, 125, 21),
                                   QRect(22, 44, 85, 25), QRect(128, 44, 85, 25),
                                   QRect(128, 116, 85, 25), QRect(22, 116, 85, 25)}));
    QCOMPARE(items, (QStringList{"Север", "Юг", "Север", "По умолчанию"}));
    QCOMPARE(current, -1);
    QCOMPARE(atOpen, (QList<bool>{true, false, false, false}));
    QCOMPARE(subItems, (QStringList{"Утро", "Вечер"}));
    QCOMPARE(subCurrent, -1);
    QCOMPARE(afterGroup, (QList<bool>{true, true, true, false}));
    QCOMPARE(afterSubgroup, (QList<bool>{true, true, true, true}));
    // Form2 is checked only after trigger returned, when the editor has closed and the tree is
    // rebuilt.
    QVERIFY(Form2 == nullptr); // released after the rebuild
}

void TestGroupEditor::nameDialogTexts_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("confirm");
    QTest::newRow("add group") << "btnAddGroup"
                               << "Добавление новой группы"
                               << ""
                               << "Добавить";
    // Rename dialogs start with the chosen name: group index 1 is "Юг", subgroup index 1 is
    // "Вечер". Add dialogs start empty.
    QTest::newRow("rename group") << "btnChangeGroup"
                                  << "Изменение группы"
                                  << "Юг"
                                  << "Изменить";
    QTest::newRow("add subgroup") << "btnAddSubGroup"
                                  << "Добавление новой подгруппы"
                                  << ""
                                  << "Добавить";
    QTest::newRow("rename subgroup") << "btnChangeSubGroup"
                                     << "Изменение подгруппы"
                                     << "Вечер"
                                     << "Изменить";
}

void TestGroupEditor::nameDialogTexts() {
    QFETCH(QString, button);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(QString, confirm);
    auto w = startWindow();
    QStringList seen;
    QSize size;
    bool noDefault = false;
    withEditor(*w, [&](TForm2 *f) {
        // Both boxes are set first, so all four buttons are enabled whichever one the row names.
        chooseByKeys(f->cmbGroup, 1);
        chooseByKeys(f->cmbSubGroup, 1);
        // The button is looked up by its object name from the data row.
        answerName(f->findChild<QPushButton *>(button), [&](TForm3 *d) {
            seen << d->windowTitle() << d->Edit1->text() << d->Button1->text()
                 << d->Button2->text();
            size = d->size();
            // Neither button may be default or auto-default, so Enter in the line edit presses
            // nothing (see enterDoesNotConfirm).
            noDefault = !d->Button1->isDefault() && !d->Button2->isDefault() &&
                        !d->Button1->autoDefault() && !d->Button2->autoDefault();
            // Button2 is "Отмена"; cancelling leaves the configuration as it was.
            QTest::mouseClick(d->Button2, Qt::LeftButton);
        });
    });
    QCOMPARE(seen, (QStringList{caption, text, confirm, "Отмена"}));
    QCOMPARE(size, QSize(238, 100));
    QVERIFY(noDefault);
}

void TestGroupEditor::addsAGroup() {
    auto w = startWindow();
    int count = -1, current = -2, subCount = -1;
    bool changeEnabled = true;
    withEditor(*w, [&](TForm2 *f) {
        // A group is chosen before adding, to show that a successful add clears that choice.
        chooseByKeys(f->cmbGroup, 1);
        confirmName(f->btnAddGroup, "Запад");
        count = f->cmbGroup->count();
        current = f->cmbGroup->currentIndex();
        subCount = f->cmbSubGroup->count();
        changeEnabled = f->btnChangeGroup->isEnabled() || f->btnAddSubGroup->isEnabled();
    });
    const kp::config::IniFile g(groups());
    // The new group is appended as number 5 and the count rises from 4 to 5.
    QCOMPARE(g.readInteger("Groups", "count", -1), 5);
    QCOMPARE(g.readString("Groups", "5", "?"), QStringLiteral("Запад"));
    QCOMPARE(count, 5);
    QCOMPARE(current, -1);
    QCOMPARE(subCount, 0);
    QVERIFY(!changeEnabled);
    // The tree and the panel's group list are rebuilt when the editor closes.
    QCOMPARE(childTexts(w->trvCars, {}).last(), QStringLiteral("Запад"));
    QCOMPARE(w->cmbGroup->count(), 5);
}

void TestGroupEditor::renamesAGroup() {
    auto w = startWindow();
    const QByteArray before = readFile(groups());
    const QByteArray subsBefore = readFile(subgroups());
    withEditor(*w, [&](TForm2 *f) {
        chooseByKeys(f->cmbGroup, 1);
        confirmName(f->btnChangeGroup, "Южная");
    });
    // Only the line "2=Юг" changes; every other byte of both group files stays the same.
    QCOMPARE(readFile(groups()), QByteArray(before).replace("2=Юг", "2=Южная"));
    QCOMPARE(readFile(subgroups()), subsBefore);
    // Its vehicles follow it under the new name.
    QCOMPARE(whereIs(w->trvCars, 101), QStringLiteral("Южная@2/Утро@0"));
}

void TestGroupEditor::addsSubgroups_data() {
    QTest::addColumn<int>("group");
    QTest::addColumn<QStringList>("section"); // the section's lines afterwards
    QTest::newRow("group with two subgroups")
        << 2 << QStringList{"count=3", "1=Утро", "2=Вечер", "3=Ночь"};
    // Group 3 has no section in GroupLVL2.ini. Adding a subgroup creates it with count=1.
    QTest::newRow("group without a section") << 3 << QStringList{"count=1", "1=Ночь"};
}

void TestGroupEditor::addsSubgroups() {
    QFETCH(int, group);
    QFETCH(QStringList, section);
    auto w = startWindow();
    QStringList items;
    int current = -2;
    bool changeSub = true, groupStillChosen = false;
    withEditor(*w, [&](TForm2 *f) {
        // Data rows give the group number, and the box index is one less.
        chooseByKeys(f->cmbGroup, group - 1);
        confirmName(f->btnAddSubGroup, "Ночь");
        for (int i = 0; i < f->cmbSubGroup->count(); ++i)
            items << f->cmbSubGroup->itemText(i);
        current = f->cmbSubGroup->currentIndex();
        changeSub = f->btnChangeSubGroup->isEnabled();
        groupStillChosen =
            f->cmbGroup->currentIndex() == group - 1 && f->btnAddSubGroup->isEnabled();
    });
    QCOMPARE(sectionLines(subgroups(), "Group" + QString::number(group)), section);
    // Drops the count line and each "n=" prefix, so the first row expects {"Утро", "Вечер",
    // "Ночь"} in the box.
    QCOMPARE(items, section.mid(1).replaceInStrings(QRegularExpression("^\\d+="), ""));
    QCOMPARE(current, -1);
    QVERIFY(!changeSub);
    // After adding a subgroup the group stays chosen and adding more remains possible, while no
    // subgroup is chosen.
    QVERIFY(groupStillChosen);
    QCOMPARE(
        childTexts(w->trvCars, node(w->trvCars, "@" + QString::number(group))).contains("Ночь"),
        true);
}

void TestGroupEditor::renamesASubgroup() {
    auto w = startWindow();
    const QByteArray before = readFile(subgroups());
    int current = -2;
    bool changeSub = true;
    withEditor(*w, [&](TForm2 *f) {
        chooseByKeys(f->cmbGroup, 1);
        chooseByKeys(f->cmbSubGroup, 0);
        confirmName(f->btnChangeSubGroup, "Рассвет");
        current = f->cmbSubGroup->currentIndex();
        changeSub = f->btnChangeSubGroup->isEnabled();
    });
    // Only the line "1=Утро" of group 2's section is renamed.
    QCOMPARE(readFile(subgroups()), QByteArray(before).replace("1=Утро", "1=Рассвет"));
    QCOMPARE(current, -1);
    QVERIFY(!changeSub);
    QCOMPARE(whereIs(w->trvCars, 101), QStringLiteral("Юг@2/Рассвет@0"));
}

void TestGroupEditor::emptyNameIsRefused() {
    auto w = startWindow();
    withEditor(*w, [&](TForm2 *f) {
        confirmName(f->btnAddGroup, "");
        confirmName(f->btnAddGroup, "Запад");
        // Checks the name is not kept from the previous add: an empty entry right after "Запад" is
        // refused as well.
        confirmName(f->btnAddGroup, ""); // right after a successful add: NewName starts empty
        chooseByKeys(f->cmbGroup, 0);
        // Clearing the old name before confirming a rename is refused the same way. Group 1 keeps
        // "Север".
        answerName(f->btnChangeGroup, [](TForm3 *d) {
            d->Edit1->clear();
            QTest::mouseClick(d->Button1, Qt::LeftButton);
        });
    });
    // Three refusals (two empty adds and the cleared rename), each a titleless box with one OK
    // button.
    QCOMPARE(boxes_->count(), 3);
    for (const SeenBox &b : boxes_->seen()) {
        QCOMPARE(b.text, QStringLiteral("Новое имя не может быть пустым"));
        QCOMPARE(b.title, QString());
        QCOMPARE(b.buttons, QStringList{"OK"});
    }
    const kp::config::IniFile g(groups());
    // Only the one named add went through, raising the count from 4 to 5.
    QCOMPARE(g.readInteger("Groups", "count", -1), 5);
    QCOMPARE(g.readString("Groups", "1", "?"), QStringLiteral("Север"));
}

void TestGroupEditor::cancelWritesNothing_data() {
    QTest::addColumn<bool>("escape");
    QTest::newRow("Отмена") << false;
    QTest::newRow("Esc") << true;
}

void TestGroupEditor::cancelWritesNothing() {
    QFETCH(bool, escape);
    auto w = startWindow();
    const QByteArray g = readFile(groups()), s = readFile(subgroups());
    // Types a name and cancels, by the Отмена button or by Esc depending on the data row.
    auto cancel = [escape](TForm3 *d) {
        d->Edit1->setFocus();
        typeText(d->Edit1, "Новая");
        if (escape)
            QTest::keyClick(d->Edit1, Qt::Key_Escape);
        else
            QTest::mouseClick(d->Button2, Qt::LeftButton);
    };
    QString pending = "?";
    // Each of the four dialogs is opened and cancelled once; the combo choices make the rename and
    // add-subgroup buttons usable.
    withEditor(*w, [&](TForm2 *f) {
        answerName(f->btnAddGroup, cancel);
        chooseByKeys(f->cmbGroup, 1);
        answerName(f->btnChangeGroup, cancel);
        chooseByKeys(f->cmbGroup, 1);
        answerName(f->btnAddSubGroup, cancel);
        chooseByKeys(f->cmbSubGroup, 0);
        answerName(f->btnChangeSubGroup, cancel);
        // NewName is read while the editor is still open; a cancelled dialog must leave it empty.
        pending = f->NewName;
    });
    QCOMPARE(readFile(groups()), g);
    QCOMPARE(readFile(subgroups()), s);
    QCOMPARE(pending, QString());
    QCOMPARE(boxes_->count(), 0);
}

void TestGroupEditor::enterDoesNotConfirm() {
    auto w = startWindow();
    const QByteArray g = readFile(groups());
    bool stillOpen = false;
    withEditor(*w, [&](TForm2 *f) {
        answerName(f->btnAddGroup, [&](TForm3 *d) {
            d->Edit1->setFocus();
            typeText(d->Edit1, "Восток");
            // Both Return and the keypad's Enter are sent. The dialog has no default button, so it
            // must still be open afterwards.
            QTest::keyClick(d->Edit1, Qt::Key_Return);
            QTest::keyClick(d->Edit1, Qt::Key_Enter);
            stillOpen = d->isVisible();
            QTest::mouseClick(d->Button2, Qt::LeftButton);
        });
    });
    QVERIFY(stillOpen);
    QCOMPARE(readFile(groups()), g);
}

void TestGroupEditor::closingWithoutChangesRebuildsTheTree() {
    auto w = startWindow();
    TCarsTreeView *t = w->trvCars;
    t->expandAll();
    clickNode(t, node(t, "@0/#7"));
    // A hand edit since the last fill shows after the editor closes.
    writeFile(dir_.path() + "/TS/Cars.ini",
              readFile(dir_.path() + "/TS/Cars.ini") + "[7]\r\nGroup1=3\r\n");
    // Esc closes the editor with no change made, and closing rebuilds the tree anyway.
    withEditor(*w, [](TForm2 *f) { QTest::keyClick(f, Qt::Key_Escape); });
    // Group 3 is the second "Север"; the hand edit took effect through the rebuild.
    QCOMPARE(whereIs(t, 7), QStringLiteral("Север@3"));
    QVERIFY(t->selectedInOrder().isEmpty());
    QVERIFY(!t->isExpanded(node(t, "@0")));
    QVERIFY(!t->isExpanded(node(t, "@3")));
}

int main(int argc, char **argv) {
    // One QApplication serves all three test objects, since QTest::qExec is called on each in
    // turn.
    QApplication app(argc, argv);
    int rc = 0;
    {
        TestFleetTree t;
        // qExec returns a failure count. OR-ing the counts makes rc nonzero as soon as any class
        // had a failure.
        rc |= QTest::qExec(&t, argc, argv);
    }
    {
        TestParamsPanel t;
        rc |= QTest::qExec(&t, argc, argv);
    }
    {
        TestGroupEditor t;
        rc |= QTest::qExec(&t, argc, argv);
    }
    // Stops the shared server started on first use, once all three classes have run.
    server().stop();
    return rc;
}

#include "TestFleetTree.moc"
