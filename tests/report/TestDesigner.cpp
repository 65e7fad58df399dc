// The report designer driven through its window: inserting, typing, moving with the keys and
// saving gives a report that prints the object at its new place; every kind of change undoes to
// the report before it and redoes to the one after; a field dragged from the data tree becomes
// its expression; files are saved where asked, read back, and never replaced by something the
// report cannot read.
#include "platform/report/designer/DataTree.h"
#include "platform/report/designer/DesignerCanvas.h"
#include "platform/report/designer/DesignerDialogs.h"
#include "platform/report/designer/DesignerWindow.h"
#include "platform/report/designer/PropertiesPanel.h"
#include "platform/report/template/TemplateFile.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QTabBar>
#include <QTemporaryDir>
#include <QtTest>

using namespace kp::report;

namespace {

// Sets up one dataset, DatasetGrid, with the fields DateTime, DTSTR and INKolvo, captions from the
// second list (none for DateTime) and a single row, plus the variable Period. Preparation
// evaluates [Variables."Period"] to 19.05.2009 from it, and the data tree shows Вход beside
// INKolvo.
std::shared_ptr<DataRegistry> registry() {
    auto r = std::make_shared<DataRegistry>();
    r->setDataset(QStringLiteral("DatasetGrid"),
                  std::make_shared<TableDataset>(
                      QStringList{QStringLiteral("DateTime"), QStringLiteral("DTSTR"),
                                  QStringLiteral("INKolvo")},
                      QStringList{QString(), QStringLiteral("Время"), QStringLiteral("Вход")},
                      QList<QVariantList>{{39952.5, QStringLiteral("19.05.2009 12:00"), 7}}));
    r->setVariable(QStringLiteral("Period"), QStringLiteral("19.05.2009"));
    return r;
}

// A landscape page with a title band of 40 mm and a footer of 10 mm.
Report twoBands() {
    Report r;
    r.datasets = {QStringLiteral("DatasetGrid")};
    Page p;
    p.name = QStringLiteral("Page1");
    Band title;
    title.kind = BandKind::ReportTitle;
    title.name = QStringLiteral("ReportTitle1");
    title.height = 40;
    // The text at 10, 5 mm, 50 x 6 mm, is the starting point of the geometry tests. Its bottom at
    // 11 mm is as high as the title band's edge can be dragged, and the keyboard and mouse rows
    // state their results against these numbers.
    ReportObject t;
    t.name = QStringLiteral("Hello");
    t.left = 10;
    t.top = 5;
    t.width = 50;
    t.height = 6;
    t.text = QStringLiteral("Привет");
    title.objects << t;
    Band footer;
    footer.kind = BandKind::PageFooter;
    footer.name = QStringLiteral("PageFooter1");
    footer.height = 10;
    p.bands << title << footer;
    r.pages << p;
    return r;
}

// With KP_SOURCE_DIR unset, the environment lookup yields an empty string, so the path starts at
// the file system root.
QString shippedPath() {
    return qEnvironmentVariable("KP_SOURCE_DIR") + QStringLiteral("/data/trans.fr3");
}

// An empty array stands for a file that cannot be opened for reading.
QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Searches every page in order and returns the first primitive drawn for the named object, or null
// if there is none. The pointer points into `r` and lives only as long as it does.
const Primitive *primitiveOf(const PreparedReport &r, const QString &object) {
    for (const PreparedPage &p : r.pages)
        for (const Primitive &q : p.primitives)
            if (q.object == object) return &q;
    return nullptr;
}

} // namespace

// QtTest runs init before and cleanup after each test function and each data row. So every test
// gets a fresh registry and cleared answers, while dir_ is one temporary directory shared by all
// of them.
class TestDesigner : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void insertTypeMoveSaveAndPrint();
    void keyboardMovesAndResizes_data();
    void keyboardMovesAndResizes();
    void mouseMovesResizesAndPicks_data();
    void mouseMovesResizesAndPicks();
    void escapeLeavesADrag();
    void bandHeightByItsEdge_data();
    void bandHeightByItsEdge();
    void textEditedByDoubleClickOrEnter_data();
    void textEditedByDoubleClickOrEnter();
    void undoRedoEveryChange_data();
    void undoRedoEveryChange();
    void objectDraggedPastItsBandChangesBand();
    void fieldDroppedFromDataTree();
    void unknownExpressionMarkedAtOnce();
    void saveAsForMissingTemplate();
    void shippedTemplateSavedUnchangedKeepsItsBytes();
    void everyKindSavedLoadsBackEqual();
    void saveRefusesWhatTheReportCannotRead();
    void closingWithUnsavedChangesAsks_data();
    void closingWithUnsavedChangesAsks();
    void pagesAsTabs();
    void canvasShowsTheTemplateAsWritten();

private:
    // Opens `r` in a new window whose dialogs are replaced by the fields below. Each test calls it
    // once and the window is kept in w_.
    DesignerWindow *window(const Report &r, const QString &file = QString());
    QTemporaryDir dir_;
    std::shared_ptr<DataRegistry> data_;
    // A guarded pointer, so that cleanup skips a window the closing test has already deleted.
    QPointer<DesignerWindow> w_;
    QStringList errors_;
    // Returned by the save path question; an empty value stands for the user cancelling it.
    QString savePath_;
    int askedSave_ = 0;
    QString suggested_;
    // Returned by the unsaved changes question; Cancel keeps the window open.
    int answer_ = QMessageBox::Cancel;
};

void TestDesigner::init() {
    QVERIFY(dir_.isValid());
    data_ = registry();
    errors_.clear();
    askedSave_ = 0;
    suggested_.clear();
    savePath_.clear();
}

void TestDesigner::cleanup() {
    if (w_) {
        // The unsaved changes hook answers No before the window is deleted, so a question asked
        // while it goes away saves nothing.
        w_->askSaveChanges = [] { return int(QMessageBox::No); };
        delete w_.data();
    }
}

DesignerWindow *TestDesigner::window(const Report &r, const QString &file) {
    DesignerHooks hooks;
    // The lambda reads data_ when it is called, so it hands out the registry of the test that is
    // running.
    hooks.data = [this] { return std::shared_ptr<const DataRegistry>(data_); };
    hooks.suggestedPath = dir_.filePath(QStringLiteral("trans.fr3"));
    w_ = new DesignerWindow(hooks);
    // Errors are collected instead of shown, and the save path and unsaved changes questions
    // return the fixture's fields, so neither question waits for a user.
    w_->showError = [this](const QString &, const QString &text) { errors_ << text; };
    w_->askSavePath = [this](const QString &suggested) {
        ++askedSave_;
        suggested_ = suggested;
        return savePath_;
    };
    w_->askSaveChanges = [this] { return answer_; };
    w_->open(r, file);
    w_->show();
    w_->activateWindow();
    // Key clicks reach the focused widget of the active window; a window that does not become
    // active only gets a warning here.
    if (!QTest::qWaitForWindowActive(w_)) qWarning("the designer window did not become active");
    return w_;
}

void TestDesigner::insertTypeMoveSaveAndPrint() {
    const QString path = dir_.filePath(QStringLiteral("moved.fr3"));
    // The report is written and read back first, so the window edits it as loaded from a file and
    // Ctrl+S saves there without asking for a path.
    saveTemplateVerified(twoBands(), path);
    Report loaded;
    loadTemplate(path, loaded);
    DesignerWindow *w = window(loaded, path);
    DesignerCanvas *canvas = w->canvas();
    const Page &page = w->report().pages[0];
    // Insert a text where the title band is, 20 mm from the left and 10 mm below its top.
    w->action(QStringLiteral("actInsertText"))->trigger();
    // The action only arms the insertion; the next click on the canvas places the object.
    QVERIFY(canvas->insertArmed());
    const QList<BandPlace> places = layoutBands(page);
    // The point is 20 mm right of the left margin and 10 mm below the title band's top, in page
    // millimetres turned into canvas pixels. Band 0 must receive the new text.
    const QPointF at = canvas->toWidget({page.leftMargin + 20, places[0].top + 10});
    QTest::mouseClick(canvas, Qt::LeftButton, {}, at.toPoint());
    QCOMPARE(w->document().selection().size(), 1);
    const ObjectRef ref = w->document().selection().first();
    QCOMPARE(ref.band, 0);
    const QString name = w->document().object(ref).name;
    // Type its expression into the properties panel.
    auto *text = qobject_cast<QLineEdit *>(w->properties()->editor(QStringLiteral("text")));
    QVERIFY(text);
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("From [Variables.\"Period\"]"));
    QTest::keyClick(text, Qt::Key_Return);
    QCOMPARE(w->document().object(ref).text, QStringLiteral("From [Variables.\"Period\"]"));
    // Two steps right (the 5 mm grid), one down, then a tenth of a millimetre with Ctrl.
    canvas->setFocus();
    // From 20, 10 in the band, two 5 mm grid steps right and one down give 30, 15. Ctrl's 0.1 mm
    // then makes the top 15.1, the offsets the prepared check expects from the margins.
    QTest::keyClick(canvas, Qt::Key_Right);
    QTest::keyClick(canvas, Qt::Key_Right);
    QTest::keyClick(canvas, Qt::Key_Down);
    QTest::keyClick(canvas, Qt::Key_Down, Qt::ControlModifier);
    // Ctrl+S goes to the window, whose shortcut saves to the file it was opened with.
    QTest::keyClick(w, Qt::Key_S, Qt::ControlModifier);
    QVERIFY2(errors_.isEmpty(), qPrintable(errors_.join(u'\n')));
    QVERIFY(!w->isModified());
    QVERIFY(!w->isWindowModified());

    Report again;
    loadTemplate(path, again);
    // The saved file is read again and prepared with the test registry, so the expression is
    // evaluated and the place checked is the one written to disk.
    const Preparation p = prepareReport(again, *data_);
    QVERIFY2(p.ok, qPrintable(p.messages()));
    const Primitive *q = primitiveOf(p.report, name);
    QVERIFY(q);
    QCOMPARE(q->text, QStringLiteral("From 19.05.2009"));
    // The 1e-9 tolerance allows for 15 + 0.1 not being exact in double.
    QVERIFY(std::abs(q->rect.left() - (page.leftMargin + 30)) < 1e-9);
    QVERIFY(std::abs(q->rect.top() - (page.topMargin + 15.1)) < 1e-9);
}

// Each row presses one key on the text at 10, 5, 50 x 6 mm. A plain arrow moves it by the 5 mm
// grid step, or by 1 mm without the grid, and Ctrl makes the step 0.1 mm. Shift resizes instead,
// so Shift+Right gives width 55 and Shift+Ctrl+Up gives height 5.9.
void TestDesigner::keyboardMovesAndResizes_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<bool>("grid");
    QTest::addColumn<QRectF>("expected"); // left, top, width, height of the text
    QTest::newRow("right by the grid") << int(Qt::Key_Right) << 0 << true << QRectF(15, 5, 50, 6);
    QTest::newRow("left without grid") << int(Qt::Key_Left) << 0 << false << QRectF(9, 5, 50, 6);
    QTest::newRow("up, Ctrl") << int(Qt::Key_Up) << int(Qt::ControlModifier) << true
                              << QRectF(10, 4.9, 50, 6);
    QTest::newRow("wider, Shift") << int(Qt::Key_Right) << int(Qt::ShiftModifier) << true
                                  << QRectF(10, 5, 55, 6);
    QTest::newRow("lower, Shift+Ctrl")
        << int(Qt::Key_Up) << int(Qt::ShiftModifier | Qt::ControlModifier) << true
        << QRectF(10, 5, 50, 5.9);
}

void TestDesigner::keyboardMovesAndResizes() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(bool, grid);
    QFETCH(QRectF, expected);
    DesignerWindow *w = window(twoBands());
    w->canvas()->setGridVisible(grid);
    // The text is picked through the document, not the mouse, so the key press is the only change
    // made.
    w->document().select({ObjectRef{0, 0}});
    w->canvas()->setFocus();
    QTest::keyClick(w->canvas(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    const ReportObject &o = w->document().object({0, 0});
    QVERIFY2(std::abs(o.left - expected.left()) < 1e-9 && std::abs(o.top - expected.top()) < 1e-9 &&
                 std::abs(o.width - expected.width()) < 1e-9 &&
                 std::abs(o.height - expected.height()) < 1e-9,
             qPrintable(
                 QStringLiteral("%1 %2 %3 %4").arg(o.left).arg(o.top).arg(o.width).arg(o.height)));
    QVERIFY(w->isModified());
    // The undo action's label carries the last step's name: the resize step with Shift, the move
    // step otherwise.
    QVERIFY(w->action(QStringLiteral("actUndo"))
                ->text()
                .contains(modifiers & Qt::ShiftModifier ? QStringLiteral("Изменение размера")
                                                        : QStringLiteral("Перемещение")));
}

// Geometry is in band millimetres. A press 20, 3 mm into the text moved by 12, 6 mm would put it
// at 22, 11, which the 5 mm grid snaps to 20, 10.
void TestDesigner::mouseMovesResizesAndPicks_data() {
    QTest::addColumn<QPointF>("from"); // mm on the page, relative to the text's top-left corner
    QTest::addColumn<QPointF>("by");   // mm the mouse travels
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QRectF>("expected"); // the text's geometry after
    QTest::addColumn<int>("selected");
    QTest::addColumn<QString>("step"); // the undo step's name, empty for none
    // The text stands at 10, 5 in a band, 50 x 6 mm; the grid is 5 mm.
    QTest::newRow("drag snaps to the grid")
        << QPointF(20, 3) << QPointF(12, 6) << 0 << QRectF(20, 10, 50, 6) << 1
        << QStringLiteral("Перемещение");
    // The bottom-right handle moved by 9, 3 mm puts the right edge at 69 and the bottom at 14,
    // snapped to 70 and 15, so the text becomes 60 x 10.
    QTest::newRow("bottom-right handle")
        << QPointF(50, 6) << QPointF(9, 3) << 0 << QRectF(10, 5, 60, 10) << 1
        << QStringLiteral("Изменение размера");
    // The left handle keeps the right edge at 60. Dragging it 6 mm to 4 snaps to 5, so the width
    // becomes 55.
    QTest::newRow("left handle") << QPointF(0, 3) << QPointF(-6, 0) << 0 << QRectF(5, 5, 55, 6) << 1
                                 << QStringLiteral("Изменение размера");
    QTest::newRow("click picks without a step")
        << QPointF(20, 3) << QPointF(0, 0) << 0 << QRectF(10, 5, 50, 6) << 1 << QString();
    // Relative to the text, the rubber band runs from -5, -2 to 95, 28. It covers all of the text
    // and part of Other, which spans 60 to 110 by 15 to 21 there, and both are expected picked.
    QTest::newRow("rubber band over both")
        << QPointF(-5, -2) << QPointF(100, 30) << 0 << QRectF(10, 5, 50, 6) << 2 << QString();
    QTest::newRow("Ctrl+click adds to the picked")
        << QPointF(20, 3) << QPointF(0, 0) << int(Qt::ControlModifier) << QRectF(10, 5, 50, 6) << 2
        << QString();
}

void TestDesigner::mouseMovesResizesAndPicks() {
    QFETCH(QPointF, from);
    QFETCH(QPointF, by);
    QFETCH(int, modifiers);
    QFETCH(QRectF, expected);
    QFETCH(int, selected);
    QFETCH(QString, step);
    Report r = twoBands();
    ReportObject other = r.pages[0].bands[0].objects[0];
    other.name = QStringLiteral("Other");
    other.left = 70;
    other.top = 20;
    r.pages[0].bands[0].objects << other;
    DesignerWindow *w = window(r);
    DesignDocument &d = w->document();
    DesignerCanvas *c = w->canvas();
    // Handles belong to a picked object; Ctrl+click adds to what is picked already.
    if (step.startsWith(QStringLiteral("Изменение")))
        d.select({ObjectRef{0, 0}});
    else if (modifiers)
        d.select({ObjectRef{0, 1}});
    else
        d.select({});
    // This is the text's top-left corner in page millimetres, from the left margin and the title
    // band's place; every `from` is added to it.
    const Page &page = d.page();
    const QPointF origin(page.leftMargin + 10, layoutBands(page)[0].top + 5);
    const QPoint start = c->toWidget(origin + from).toPoint();
    const QPoint end = c->toWidget(origin + from + by).toPoint();
    QTest::mousePress(c, Qt::LeftButton, Qt::KeyboardModifiers(modifiers), start);
    // The move is built by hand so that it carries the held left button.
    QMouseEvent move(QEvent::MouseMove, end, c->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::KeyboardModifiers(modifiers));
    QApplication::sendEvent(c, &move);
    QTest::mouseRelease(c, Qt::LeftButton, Qt::KeyboardModifiers(modifiers), end);
    const ReportObject &o = d.object({0, 0});
    // The 0.3 mm tolerance allows for the points being rounded to whole pixels.
    QVERIFY2(std::abs(o.left - expected.left()) < 0.3 && std::abs(o.top - expected.top()) < 0.3 &&
                 std::abs(o.width - expected.width()) < 0.3 &&
                 std::abs(o.height - expected.height()) < 0.3,
             qPrintable(
                 QStringLiteral("%1 %2 %3 %4").arg(o.left).arg(o.top).arg(o.width).arg(o.height)));
    QCOMPARE(d.selection().size(), selected);
    // A click that does not move and a rubber band leave the undo stack empty; a move or a resize
    // adds one step.
    QCOMPARE(d.undoStack().count(), step.isEmpty() ? 0 : 1);
    if (!step.isEmpty()) QCOMPARE(d.undoStack().text(0), step);
}

void TestDesigner::escapeLeavesADrag() {
    DesignerWindow *w = window(twoBands());
    DesignerCanvas *c = w->canvas();
    const Report before = w->report();
    const QList<BandPlace> places = layoutBands(before.pages[0]);
    // The press lands 10 mm into the text and 2 mm below its top, inside its 50 x 6 mm, so the
    // drag takes the text.
    const QPoint start =
        c->toWidget({before.pages[0].leftMargin + 20, places[0].top + 7}).toPoint();
    QTest::mousePress(c, Qt::LeftButton, {}, start);
    QMouseEvent move(QEvent::MouseMove, start + QPoint(80, 40),
                     c->mapToGlobal(start + QPoint(80, 40)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(c, &move);
    QVERIFY(!(w->report() == before)); // followed live
    // Escape comes while the button is still down; the release that follows must not apply the
    // drag again.
    QTest::keyClick(c, Qt::Key_Escape);
    QTest::mouseRelease(c, Qt::LeftButton, {}, start + QPoint(80, 40));
    QVERIFY(w->report() == before);
    QVERIFY(!w->isModified());
    QCOMPARE(w->document().undoStack().count(), 0);
}

// Heights dragged from the 40 mm band: 10 mm down gives 50, and 12 mm up gives 28, which the 5 mm
// grid makes 30. 38 mm up would give 2 but stops at 11, the text's bottom (5 + 6), which is off
// the grid.
void TestDesigner::bandHeightByItsEdge_data() {
    QTest::addColumn<double>("by"); // mm the edge is dragged down
    QTest::addColumn<bool>("escape");
    QTest::addColumn<double>("height");
    QTest::newRow("down 10 mm") << 10.0 << false << 50.0;
    QTest::newRow("up 12 mm, on the grid") << -12.0 << false << 30.0;
    QTest::newRow("up past the lowest object: stops under it") << -38.0 << false << 11.0;
    QTest::newRow("Escape puts it back") << 10.0 << true << 40.0;
}

// The title band (40 mm, its text from 5 to 11 mm) gets its height from its lower edge dragged
// with the mouse: one undo step, never above its lowest object, Escape leaves it as it was.
void TestDesigner::bandHeightByItsEdge() {
    QFETCH(double, by);
    QFETCH(bool, escape);
    QFETCH(double, height);
    DesignerWindow *w = window(twoBands());
    DesignDocument &d = w->document();
    DesignerCanvas *c = w->canvas();
    const Page &page = d.page();
    const double bottom = layoutBands(page)[0].bottom();
    const double x = page.leftMargin + 100;
    // The point is one pixel below the rounded edge at both ends of the drag, so the pointer
    // starts on the edge and travels `by` millimetres.
    const QPoint start = c->toWidget(QPointF(x, bottom)).toPoint() + QPoint(0, 1);
    const QPoint end = c->toWidget(QPointF(x, bottom + by)).toPoint() + QPoint(0, 1);
    // Hovering there shows that the edge can be dragged; the middle of the band does not.
    const auto hover = [c](const QPoint &at) {
        QMouseEvent e(QEvent::MouseMove, at, c->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(c, &e);
    };
    hover(start);
    QCOMPARE(c->cursor().shape(), Qt::SizeVerCursor);
    // 20 mm above the edge lies inside the band, away from its edge.
    hover(c->toWidget(QPointF(x, bottom - 20)).toPoint());
    QVERIFY(c->cursor().shape() != Qt::SizeVerCursor);

    QTest::mousePress(c, Qt::LeftButton, {}, start);
    QMouseEvent move(QEvent::MouseMove, end, c->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(c, &move);
    if (escape) QTest::keyClick(c, Qt::Key_Escape);
    QTest::mouseRelease(c, Qt::LeftButton, {}, end);
    QVERIFY2(std::abs(d.page().bands[0].height - height) < 0.01,
             qPrintable(QString::number(d.page().bands[0].height)));
    QCOMPARE(d.page().bands[1].height, 10.0); // the footer below is left alone
    // Changing the band's height does not move its objects.
    QCOMPARE(d.page().bands[0].objects[0].top, 5.0);
    QCOMPARE(d.undoStack().count(), escape ? 0 : 1);
    if (escape) return;
    QCOMPARE(d.undoStack().text(0), QStringLiteral("Высота полосы"));
    // Undoing the one step brings back the 40 mm.
    d.undoStack().undo();
    QCOMPARE(d.page().bands[0].height, 40.0);
}

void TestDesigner::textEditedByDoubleClickOrEnter_data() {
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<QString>("typed"); // null: the editor is cancelled
    QTest::addColumn<int>("steps");
    QTest::newRow("double click, a new text of two lines")
        << false << QStringLiteral("Здравствуйте\n[Period]") << 1;
    QTest::newRow("Enter, a new text") << true << QStringLiteral("Пока") << 1;
    QTest::newRow("double click, cancelled") << false << QString() << 0;
    // Accepting the unchanged Привет leaves no step.
    QTest::newRow("Enter, the same text") << true << QStringLiteral("Привет") << 0;
}

// The text of a text object is edited where the object is picked: a double click on it, or Enter
// with it picked, opens its text; what is accepted is one undo step, a cancel or the same text
// none.
void TestDesigner::textEditedByDoubleClickOrEnter() {
    QFETCH(bool, byKey);
    QFETCH(QString, typed);
    QFETCH(int, steps);
    DesignerWindow *w = window(twoBands());
    DesignDocument &d = w->document();
    DesignerCanvas *c = w->canvas();
    QString shown;
    // The editor is a modal input dialog that runs until answered. A timer therefore polls every
    // 10 ms for it, reads the text it opened with, then types or cancels, and stops itself once it
    // has answered.
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QInputDialog *>(QApplication::activeModalWidget());
        if (!dialog) return;
        answer.stop();
        shown = dialog->textValue();
        if (typed.isNull()) {
            dialog->reject();
        } else {
            dialog->setTextValue(typed);
            dialog->accept();
        }
    });
    answer.start();
    if (byKey) {
        d.select({ObjectRef{0, 0}});
        c->setFocus();
        QTest::keyClick(c, Qt::Key_Return);
    } else {
        d.select({});
        const Page &page = d.page();
        // The point is 5, 3 mm into the text at 10, 5 of the title band, well inside its 50 x 6
        // mm.
        const QPoint at =
            c->toWidget(QPointF(page.leftMargin + 10 + 5, layoutBands(page)[0].top + 5 + 3))
                .toPoint();
        // A double click is a press and release, then the double click event.
        QTest::mouseClick(c, Qt::LeftButton, {}, at);
        QTest::mouseDClick(c, Qt::LeftButton, {}, at);
    }
    // A timer still running means no input dialog was ever found.
    QVERIFY2(!answer.isActive(), "the text editor did not open");
    answer.stop();
    QCOMPARE(shown, QStringLiteral("Привет"));
    QCOMPARE(d.object({0, 0}).text, typed.isNull() ? QStringLiteral("Привет") : typed);
    // Either way the object ends as the only pick, also after a double click that started from an
    // empty selection.
    QCOMPARE(d.selection(), (QList<ObjectRef>{ObjectRef{0, 0}}));
    QCOMPARE(d.undoStack().count(), steps);
    if (steps == 0) return;
    QCOMPARE(d.undoStack().text(0), QStringLiteral("Текст"));
    d.undoStack().undo();
    QCOMPARE(d.object({0, 0}).text, QStringLiteral("Привет"));
}

// Each row's index is the `kind` the test switches on, so a new name needs a case at the same
// position.
void TestDesigner::undoRedoEveryChange_data() {
    QTest::addColumn<int>("kind");
    const char *names[] = {"insert",     "delete",       "move",  "resize", "property",
                           "band",       "page setup",   "paste", "align",  "to front",
                           "page added", "band deleted", "cut"};
    for (int i = 0; i < int(std::size(names)); ++i)
        QTest::newRow(names[i]) << i;
}

void TestDesigner::undoRedoEveryChange() {
    QFETCH(int, kind);
    Report r = twoBands();
    ReportObject second = r.pages[0].bands[0].objects[0];
    second.name = QStringLiteral("Second");
    second.left = 70;
    second.top = 20;
    r.pages[0].bands[0].objects << second;
    DesignerWindow *w = window(r);
    DesignDocument &d = w->document();
    // Both objects are picked so that delete, align, copy and cut work on two. The to-front and
    // band cases narrow the pick first.
    d.select({ObjectRef{0, 0}, ObjectRef{0, 1}});
    const Report before = d.report();
    switch (kind) {
    case 0:
        d.insertObject(ObjectKind::Rectangle, 1, {5, 2});
        break;
    case 1:
        w->action(QStringLiteral("actDelete"))->trigger();
        break;
    case 2:
        d.moveSelection(3, 4);
        break;
    case 3:
        d.resizeSelection(-2, 1);
        break;
    case 4:
        d.setSelectedObjects(QStringLiteral("Рамка"), [](ReportObject &o) { o.frame = true; });
        break;
    case 5:
        d.insertBand(BandKind::MasterData, QStringLiteral("DatasetGrid"));
        break;
    case 6:
        // The page setup step changes several values at once; undo must bring all of them back
        // together.
        d.setPage(QStringLiteral("Ориентация"), [](Page &p) {
            p.landscape = true;
            std::swap(p.paperWidth, p.paperHeight);
            p.leftMargin = 15;
        });
        break;
    case 7:
        w->action(QStringLiteral("actCopy"))->trigger();
        w->action(QStringLiteral("actPaste"))->trigger();
        break;
    case 8:
        w->action(QStringLiteral("actAlign%1").arg(int(AlignKind::Top)))->trigger();
        break;
    case 9:
        // With only the first of the two picked, bringing it to the front must change the report.
        d.select({ObjectRef{0, 0}});
        w->action(QStringLiteral("actFront"))->trigger();
        break;
    case 10:
        w->action(QStringLiteral("actAddPage"))->trigger();
        break;
    case 11:
        // Band 1, the footer, is picked, so delete removes a band rather than objects.
        d.selectBand(1);
        w->action(QStringLiteral("actDelete"))->trigger();
        break;
    case 12:
        w->action(QStringLiteral("actCut"))->trigger();
        break;
    }
    const Report after = d.report();
    // A case that changed nothing would pass the undo and redo checks trivially, so this is
    // checked first.
    QVERIFY2(!(after == before), "the change changed nothing");
    QCOMPARE(d.undoStack().count(), 1);
    QVERIFY(w->isModified());
    w->action(QStringLiteral("actUndo"))->trigger();
    QVERIFY(d.report() == before);
    // Undoing the only step brings the window back to unmodified.
    QVERIFY(!w->isModified());
    w->action(QStringLiteral("actRedo"))->trigger();
    QVERIFY(d.report() == after);
    // What is undone and redone reads back as it is shown.
    saveTemplateVerified(after, dir_.filePath(QStringLiteral("step.fr3")));
}

void TestDesigner::objectDraggedPastItsBandChangesBand() {
    DesignerWindow *w = window(twoBands());
    DesignDocument &d = w->document();
    d.select({ObjectRef{0, 0}});
    // 40 mm band, object at 5 mm: 42 mm down puts its top into the footer, 2 mm below its top.
    d.moveSelection(0, 42);
    QCOMPARE(d.page().bands[0].objects.size(), 0);
    QCOMPARE(d.page().bands[1].objects.size(), 1);
    QCOMPARE(d.selection(), (QList<ObjectRef>{ObjectRef{1, 0}}));
    QVERIFY(std::abs(d.page().bands[1].objects[0].top - 2) < 1e-9);
    // And above the first band it stays in it, at its top.
    d.moveSelection(0, -200);
    QCOMPARE(d.selection(), (QList<ObjectRef>{ObjectRef{0, 0}}));
    QCOMPARE(d.page().bands[0].objects[0].top, 0.0);
}

void TestDesigner::fieldDroppedFromDataTree() {
    DesignerWindow *w = window(twoBands());
    DataTree *tree = w->dataTree();
    // The tree finds items by their expression; column 1 shows the field's caption from the
    // registry.
    QTreeWidgetItem *item = tree->findExpression(QStringLiteral("[DatasetGrid.\"INKolvo\"]"));
    QVERIFY(item);
    QCOMPARE(item->text(1), QStringLiteral("Вход"));
    // The tree's own model builds the drag data, as a drag out of the tree would carry it.
    std::unique_ptr<QMimeData> mime(tree->model()->mimeData({tree->indexFromItem(item)}));
    QVERIFY(mime);
    DesignerCanvas *c = w->canvas();
    const Page &page = w->report().pages[0];
    const QList<BandPlace> places = layoutBands(page);
    // The drop point is 40 mm from the left margin and 2 mm into the footer band, so the new text
    // goes into band 1 at left 40.
    const QPointF at = c->toWidget({page.leftMargin + 40, places[1].top + 2});
    // The canvas must accept the drag when it enters before the drop is delivered.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(c, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, mime.get(), Qt::LeftButton, {});
    QApplication::sendEvent(c, &drop);
    QCOMPARE(w->document().page().bands[1].objects.size(), 1);
    const ReportObject &o = w->document().page().bands[1].objects[0];
    QCOMPARE(o.kind, ObjectKind::Text);
    QCOMPARE(o.text, QStringLiteral("[DatasetGrid.\"INKolvo\"]"));
    QCOMPARE(o.left, 40.0);
    QCOMPARE(o.font, Font()); // the designer's Arial 10
    // The system values and the variables come as their expressions too.
    QVERIFY(tree->findExpression(QStringLiteral("[Page#]")));
    // registry() sets only Period, yet the tree is expected to list [Variables."Totals"].
    QVERIFY(tree->findExpression(QStringLiteral("[Variables.\"Totals\"]")));
}

void TestDesigner::unknownExpressionMarkedAtOnce() {
    DesignerWindow *w = window(twoBands());
    w->document().select({ObjectRef{0, 0}});
    auto *text = qobject_cast<QLineEdit *>(w->properties()->editor(QStringLiteral("text")));
    QVERIFY(text);
    // No problem is shown for the text's original Привет.
    QVERIFY(w->properties()->problem().isEmpty());
    text->setFocus();
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("[DatasetGrid.\"Nope\"]"));
    // Before the edit is applied: the panel says what preparation would.
    QCOMPARE(w->properties()->problem(),
             QStringLiteral("Выражение [DatasetGrid.\"Nope\"] не вычислено: в наборе "
                            "«DatasetGrid» нет поля «Nope»."));
    // Typing an existing field clears the problem again, still before the edit is applied.
    text->selectAll();
    QTest::keyClicks(text, QStringLiteral("[DatasetGrid.\"DTSTR\"]"));
    QVERIFY(w->properties()->problem().isEmpty());
}

void TestDesigner::saveAsForMissingTemplate() {
    const QString missing = dir_.filePath(QStringLiteral("trans.fr3"));
    Report r;
    loadTemplate(missing, r); // no file: an empty report without a file name
    DesignerWindow *w = window(r, r.fileName);
    QVERIFY(w->fileName().isEmpty());
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("Без имени")));
    QCOMPARE(w->report().pages.size(), 1); // a page to start on
    w->document().insertObject(ObjectKind::Text, 0, {0, 0}, QStringLiteral("Отчет"));
    // Cancelled: nothing is written.
    savePath_.clear();
    // The first save without a file asks for a path. The empty answer cancels it, save returns
    // false, and the suggestion is the hooks' path in the temporary directory.
    QVERIFY(!w->save());
    QCOMPARE(askedSave_, 1);
    QCOMPARE(suggested_, missing);
    QVERIFY(!QFile::exists(missing));
    // Chosen without an extension: the template's own one is added.
    savePath_ = dir_.filePath(QStringLiteral("trans"));
    QVERIFY(w->save());
    QVERIFY(QFile::exists(missing));
    QCOMPARE(w->fileName(), missing);
    QVERIFY(!w->isModified());
    QVERIFY(w->windowTitle().startsWith(QStringLiteral("trans.fr3")));
    Report back;
    loadTemplate(missing, back);
    // The file written reads back equal to what the window holds.
    QVERIFY(back == w->report());
    // The next save goes to the same file without asking.
    w->document().moveSelection(1, 0);
    QVERIFY(w->save());
    // askedSave_ still at 2 shows that the second save went to the known file without a third
    // question.
    QCOMPARE(askedSave_, 2);
}

// A copy of the shipped template, opened and saved with no edits, must match the shipped file byte
// for byte.
void TestDesigner::shippedTemplateSavedUnchangedKeepsItsBytes() {
    const QString copy = dir_.filePath(QStringLiteral("shipped.fr3"));
    QFile::remove(copy);
    QVERIFY(QFile::copy(shippedPath(), copy));
    Report r;
    loadTemplate(copy, r);
    DesignerWindow *w = window(r, copy);
    QVERIFY(w->save());
    QCOMPARE(readAll(copy), readAll(shippedPath()));
    QVERIFY(errors_.isEmpty());
}

void TestDesigner::everyKindSavedLoadsBackEqual() {
    DesignerWindow *w = window(twoBands());
    DesignDocument &d = w->document();
    // Four bands join the title and footer, six bands in all, and one object of each of six kinds
    // goes into band 0 at 3, 3.
    for (BandKind k : {BandKind::PageHeader, BandKind::ColumnHeader, BandKind::MasterData,
                       BandKind::ReportSummary})
        d.insertBand(k, QStringLiteral("DatasetGrid"));
    for (ObjectKind k : {ObjectKind::Text, ObjectKind::Picture, ObjectKind::Line,
                         ObjectKind::Rectangle, ObjectKind::Chart, ObjectKind::DataTable})
        d.insertObject(k, 0, {3, 3}, QStringLiteral("[Page#]"));
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    const QString png = dir_.filePath(QStringLiteral("p.png"));
    QVERIFY(image.save(png));
    QString error;
    // A picture is loaded from a PNG written here; a missing file gives a null image and an error
    // naming the file.
    const QImage picture = loadPicture(png, &error);
    QVERIFY2(!picture.isNull(), qPrintable(error));
    QVERIFY(loadPicture(dir_.filePath(QStringLiteral("none.png")), &error).isNull());
    QVERIFY(error.contains(QStringLiteral("none.png")));
    // Each object is picked alone and given its kind's content in one property step, so every kind
    // carries data that the file has to keep.
    for (int i = 0; i < d.page().bands.size(); ++i)
        for (int j = 0; j < d.page().bands[i].objects.size(); ++j) {
            d.select({ObjectRef{i, j}});
            const ObjectKind kind = d.object({i, j}).kind;
            d.setSelectedObjects(QStringLiteral("x"), [&](ReportObject &o) {
                if (kind == ObjectKind::Picture) o.picture = picture;
                if (kind == ObjectKind::Chart)
                    o.series = {{QStringLiteral("Вход"), QStringLiteral("DatasetGrid"),
                                 QStringLiteral("DateTime"), QStringLiteral("INKolvo"),
                                 QColor(255, 0, 0), true, false}};
                if (kind == ObjectKind::DataTable)
                    o.columns = {{QStringLiteral("DTSTR"), 0}, {QStringLiteral("INKolvo"), 12.5}};
                if (kind == ObjectKind::Rectangle) o.fill = QColor(1, 2, 3);
            });
        }
    const QString path = dir_.filePath(QStringLiteral("kinds.fr3"));
    savePath_ = path;
    // saveAs takes its path from savePath_ and reports errors through errors_.
    QVERIFY2(w->saveAs(), qPrintable(errors_.join(u'\n')));
    Report back;
    loadTemplate(path, back);
    QVERIFY(back == w->report());
    QCOMPARE(back.pages[0].bands.size(), 6);
    QSet<ObjectKind> kinds;
    for (const Band &b : back.pages[0].bands)
        for (const ReportObject &o : b.objects)
            kinds.insert(o.kind);
    // Six distinct kinds after reading back means no kind was dropped on the way.
    QCOMPARE(kinds.size(), 6);
}

void TestDesigner::saveRefusesWhatTheReportCannotRead() {
    const QString path = dir_.filePath(QStringLiteral("kept.fr3"));
    saveTemplateVerified(twoBands(), path);
    const QByteArray old = readAll(path);
    Report loaded;
    loadTemplate(path, loaded);
    DesignerWindow *w = window(loaded, path);
    // Left and right margins of 150 mm each; the save is expected to refuse them with one error
    // about the page margins.
    w->document().setPage(QStringLiteral("Поля"), [](Page &p) {
        p.leftMargin = 150;
        p.rightMargin = 150;
    });
    QVERIFY(!w->save());
    QCOMPARE(errors_.size(), 1);
    QVERIFY2(errors_[0].contains(QStringLiteral("не сохранен")) &&
                 errors_[0].contains(QStringLiteral("поля страницы")),
             qPrintable(errors_[0]));
    // The refused save leaves the file's bytes and the modified state as they were.
    QCOMPARE(readAll(path), old);
    QVERIFY(w->isModified());
    // A template that cannot be read is reported with its place and opens nothing.
    QFile broken(dir_.filePath(QStringLiteral("broken.fr3")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    // Three lines of XML whose page has a paperWidth that is not a number. The error must name the
    // file and contain 3, the line that attribute stands on.
    broken.write("<?xml version=\"1.0\"?>\n<report format=\"1\">\n  <page paperWidth=\"x\"/>\n");
    broken.close();
    // The window holds unsaved changes, so opening asks first; No lets it go on to the file that
    // fails.
    answer_ = QMessageBox::No;
    QVERIFY(!w->openFile(broken.fileName()));
    QCOMPARE(errors_.size(), 2);
    QVERIFY2(errors_[1].contains(QStringLiteral("broken.fr3")) && errors_[1].contains(u'3'),
             qPrintable(errors_[1]));
    // The failed open keeps the window on its own file.
    QCOMPARE(w->fileName(), path);
}

// Yes saves and closes, No closes without saving, and Cancel keeps both the window and the file as
// they were.
void TestDesigner::closingWithUnsavedChangesAsks_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("saved");
    QTest::newRow("Да") << int(QMessageBox::Yes) << true << true;
    QTest::newRow("Нет") << int(QMessageBox::No) << true << false;
    QTest::newRow("Отмена") << int(QMessageBox::Cancel) << false << false;
}

void TestDesigner::closingWithUnsavedChangesAsks() {
    QFETCH(int, answer);
    QFETCH(bool, closed);
    QFETCH(bool, saved);
    const QString path = dir_.filePath(QStringLiteral("close.fr3"));
    saveTemplateVerified(twoBands(), path);
    Report loaded;
    loadTemplate(path, loaded);
    DesignerWindow *w = window(loaded, path);
    w->document().select({ObjectRef{0, 0}});
    // Moves the text from 10 to 15 mm, which reaches the disk only if the answer saved it.
    w->document().moveSelection(5, 0);
    int asked = 0;
    // Replaces the hook set in window() for this test and counts the questions.
    w->askSaveChanges = [&] {
        ++asked;
        return answer;
    };
    QPointer<DesignerWindow> alive(w);
    w->close();
    // Delivering pending deferred deletes lets a closed window actually go, so the guarded pointer
    // is null exactly when the window closed.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(asked, 1);
    QCOMPARE(alive.isNull(), closed);
    Report back;
    loadTemplate(path, back);
    QCOMPARE(back.pages[0].bands[0].objects[0].left, saved ? 15.0 : 10.0);
}

void TestDesigner::pagesAsTabs() {
    DesignerWindow *w = window(twoBands());
    QTabBar *tabs = w->pageTabs();
    QCOMPARE(tabs->count(), 1);
    w->action(QStringLiteral("actAddPage"))->trigger();
    QCOMPARE(tabs->count(), 2);
    // The new page's tab becomes the current one.
    QCOMPARE(tabs->currentIndex(), 1);
    const Page &added = w->report().pages[1];
    // New pages: A4 portrait with 10 mm margins.
    QCOMPARE(added.paperWidth, 210.0);
    QCOMPARE(added.paperHeight, 297.0);
    QVERIFY(!added.landscape);
    QCOMPARE(added.leftMargin, 10.0);
    QCOMPARE(added.bottomMargin, 10.0);
    // Moves the current page, the new one, one place left, so it becomes the first page and the
    // first tab's text follows it.
    w->action(QStringLiteral("actPageLeft"))->trigger();
    QCOMPARE(w->report().pages[0].name, added.name);
    QCOMPARE(tabs->tabText(0), added.name);
    tabs->setCurrentIndex(1);
    // Picking a tab sets the document's current page.
    QCOMPARE(w->document().state().page, 1);
    w->action(QStringLiteral("actDeletePage"))->trigger();
    QCOMPARE(tabs->count(), 1);
    // With one page left, deleting pages is disabled.
    QVERIFY(!w->action(QStringLiteral("actDeletePage"))->isEnabled());
}

void TestDesigner::canvasShowsTheTemplateAsWritten() {
    const Report shipped = shippedDesign();
    int charts = 0;
    ChartData sample;
    // Draws a page for the canvas with a stub chart painter that counts its calls, keeps the last
    // data and returns a plain rectangle. Each call draws twice with one fresh cache, so the count
    // shows whether the second draw used the cache.
    const auto drawn = [&](const Page &page) {
        DesignDrawing d;
        d.data = data_.get();
        d.chartPainter = [&](const ChartData &c, const QSizeF &size) {
            ++charts;
            sample = c;
            QPicture pic;
            QPainter painter(&pic);
            painter.drawRect(QRectF(QPointF(0, 0), size));
            painter.end();
            return pic;
        };
        QHash<QString, CachedChart> cache;
        d.chartCache = &cache;
        const PreparedPage p = designPage(page, d);
        designPage(page, d); // drawn again from the cache
        return p;
    };
    const PreparedPage first = drawn(shipped.pages[0]);
    // One painter call over two draws of the first page: the second draw took the chart from the
    // cache.
    QCOMPARE(charts, 1);
    // Sample bars in every series, in the series' colours, so that the chart shows itself.
    QCOMPARE(sample.series.size(), 2);
    QVERIFY(!sample.series[0].y.isEmpty() && !sample.series[1].y.isEmpty());
    QCOMPARE(sample.series[1].color, QColor(0, 0, 255));
    // The canvas shows texts as written, with expressions unevaluated, and each band's caption.
    QStringList texts;
    for (const Primitive &q : first.primitives)
        if (q.kind == Primitive::Kind::Text) texts << q.text;
    QVERIFY(texts.contains(QStringLiteral("Период: [Variables.\"Period\"]")));
    QVERIFY(texts.contains(QStringLiteral("Страница [Page#] из [TotalPages#]")));
    QVERIFY(texts.contains(QStringLiteral("Заголовок отчета: ReportTitle1")));
    // The grid's table without data: its captions and one row of field names.
    const PreparedPage second = drawn(shipped.pages[1]);
    QStringList captions, fields;
    for (const Primitive &q : second.primitives) {
        // Row 0 of the table gives the captions; every other row gives the field names.
        if (q.object != u"GridTable") continue;
        (q.tableRow == 0 ? captions : fields) << q.text;
    }
    QCOMPARE(captions, (QStringList{QStringLiteral("Время"), QStringLiteral("Вход")}));
    QCOMPARE(fields, (QStringList{QStringLiteral("DatasetGrid.\"DTSTR\""),
                                  QStringLiteral("DatasetGrid.\"INKolvo\"")}));
    // The canvas is as tall as its bands need, never shorter than the paper.
    QCOMPARE(designSize(shipped.pages[0]).height(), 210.0);
    // A 400 mm title band outgrows the paper, and the height becomes the two 10 mm terms plus a
    // caption per band and both band heights.
    Page tall = shipped.pages[0];
    tall.bands[0].height = 400;
    QCOMPARE(designSize(tall).height(),
             10 + 2 * kBandCaptionHeight + 400 + tall.bands[1].height + 10);
}

// Creates the application the widget tests need and runs every private slot.
QTEST_MAIN(TestDesigner)
#include "TestDesigner.moc"
