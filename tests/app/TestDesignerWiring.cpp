// "Редактирование шаблона" and an open designer meeting the report: the designer opens on
// trans.fr3 (or an empty report without a file), a second command brings it forward without
// reloading, the report prints the designer's unsaved state and leaves the file alone, preview
// from the designer is refused during a run, and closing the main window asks about unsaved
// designer changes.
#include "app/Mainform.h"
#include "platform/core/AppDir.h"
#include "platform/report/designer/DesignerWindow.h"
#include "platform/report/template/TemplateFile.h"
#include "tests/support/ModalAnswerer.h"

#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace kp::report;

class TestDesignerWiring : public QObject {
    Q_OBJECT
private slots:
    void init();
    void missingTemplateOpensAnEmptyReportWithoutAFile();
    void secondCommandBringsTheOpenDesignerForward();
    void reportUsesUnsavedDesignerStateAndLeavesTheFile_data();
    void reportUsesUnsavedDesignerStateAndLeavesTheFile();
    void previewFromTheDesignerRefusedDuringARun();
    void closingTheMainWindowAsksAboutDesignerChanges_data();
    void closingTheMainWindowAsksAboutDesignerChanges();

private:
    QString templatePath() const { return dir_.filePath(QStringLiteral("trans.fr3")); }
    QTemporaryDir dir_;
};

void TestDesignerWiring::init() {
    QVERIFY(dir_.isValid());
    kp::setAppDirForTests(dir_.path());
    QFile::remove(templatePath());
}

void TestDesignerWiring::missingTemplateOpensAnEmptyReportWithoutAFile() {
    TForm1 w;
    w.N4Click();
    DesignerWindow *d = w.designer();
    QVERIFY(d);
    QVERIFY(d->isVisible());
    QVERIFY(!d->parentWidget()); // a window of its own
    QVERIFY(!d->isModal());
    QVERIFY(d->fileName().isEmpty());
    QVERIFY(!d->isModified());
    QVERIFY(!QFile::exists(templatePath())); // the program never writes the template itself
}

// Moving object (0, 0) by 5 makes the designer modified, so a reload on the second command would
// show up as a report that differs from the edited one.
void TestDesignerWiring::secondCommandBringsTheOpenDesignerForward() {
    saveTemplate(shippedDesign(), templatePath());
    TForm1 w;
    w.N4Click();
    DesignerWindow *d = w.designer();
    QVERIFY(d);
    QCOMPARE(d->fileName(), templatePath());
    QVERIFY(d->report() == shippedDesign());
    d->document().select({ObjectRef{0, 0}});
    d->document().moveSelection(5, 0);
    const Report edited = d->report();
    w.N4Click();
    QCOMPARE(w.designer(), d);
    QVERIFY(d->isModified());
    QVERIFY(d->report() == edited); // not reloaded over the unsaved change
    // Any save question asked later, such as when w is destroyed at the end of the test, is
    // answered No instead of waiting on a dialog.
    d->askSaveChanges = [] { return int(QMessageBox::No); };
}

// The designer's state replaces the template only when it holds unsaved changes to trans.fr3; an
// unmodified designer, or one editing other.fr3, leaves the report as read from trans.fr3.
void TestDesignerWiring::reportUsesUnsavedDesignerStateAndLeavesTheFile_data() {
    QTest::addColumn<bool>("modified");
    QTest::addColumn<bool>("otherFile");
    QTest::addColumn<bool>("usesDesigner");
    QTest::newRow("unsaved changes to trans.fr3") << true << false << true;
    QTest::newRow("no unsaved changes") << false << false << false;
    QTest::newRow("unsaved changes to another file") << true << true << false;
}

void TestDesignerWiring::reportUsesUnsavedDesignerStateAndLeavesTheFile() {
    QFETCH(bool, modified);
    QFETCH(bool, otherFile);
    QFETCH(bool, usesDesigner);
    saveTemplate(shippedDesign(), templatePath());
    const QString other = dir_.filePath(QStringLiteral("other.fr3"));
    saveTemplate(builtInDesign(), other);
    // The template's bytes are read before the designer opens it, to prove afterwards that
    // printing wrote nothing to the file.
    QFile f(templatePath());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    f.close();
    TForm1 w;
    w.N4Click();
    DesignerWindow *d = w.designer();
    // Set before openFile so that every save question in this test, including the one at teardown,
    // gets No without a dialog.
    d->askSaveChanges = [] { return int(QMessageBox::No); };
    // In the otherFile row the designer holds other.fr3, so its edits belong to a file the report
    // does not print from.
    if (otherFile) QVERIFY(d->openFile(other));
    if (modified) {
        d->document().select({ObjectRef{0, 0}});
        d->document().moveSelection(0, 3);
    }
    const Report designerState = d->report();
    // The answerer closes each modal window as it opens, and count() >= 1 confirms that the
    // preview really opened.
    kp::test::ModalAnswerer answerer; // the preview is closed as it opens
    w.ShowPendingReport();
    QVERIFY(answerer.count() >= 1);
    if (usesDesigner)
        QVERIFY(w.Report == designerState);
    else
        QVERIFY(w.Report == shippedDesign());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), bytes); // the file is left alone
    // Printing from the designer's state neither saves it nor clears its modified flag.
    QCOMPARE(d->isModified(), modified);
}

void TestDesignerWiring::previewFromTheDesignerRefusedDuringARun() {
    TForm1 w;
    w.N4Click();
    DesignerWindow *d = w.designer();
    QStringList errors;
    // The error is collected instead of shown in a box, and exactly one message is expected.
    d->showError = [&](const QString &, const QString &text) { errors << text; };
    // The thread is never started: pointing CalcThread at it is what this test treats as a run in
    // progress.
    QThread run;
    w.CalcThread = &run;
    d->preview();
    // Reset before run is destroyed, so w keeps no pointer to a dead object.
    w.CalcThread = nullptr;
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QStringLiteral("Идет расчет")), qPrintable(errors[0]));
}

// No closes both windows without saving; Cancel keeps the main window and the designer open.
void TestDesignerWiring::closingTheMainWindowAsksAboutDesignerChanges_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Нет") << int(QMessageBox::No) << true;
    QTest::newRow("Отмена") << int(QMessageBox::Cancel) << false;
}

void TestDesignerWiring::closingTheMainWindowAsksAboutDesignerChanges() {
    QFETCH(int, answer);
    QFETCH(bool, closes);
    saveTemplate(shippedDesign(), templatePath());
    TForm1 w;
    w.show();
    w.N4Click();
    // The QPointer turns null if the designer is deleted, which shows whether closing the main
    // window destroyed it.
    QPointer<DesignerWindow> d = w.designer();
    d->document().select({ObjectRef{0, 0}});
    d->document().moveSelection(5, 0);
    int asked = 0;
    d->askSaveChanges = [&] {
        ++asked;
        return answer;
    };
    // Whatever the answer, the designer's question is asked exactly once.
    QCOMPARE(w.close(), closes);
    QCOMPARE(asked, 1);
    QCOMPARE(d.isNull(), closes);
    // After Cancel the designer still holds its edit, so its question is switched to No before w
    // is destroyed.
    if (d) d->askSaveChanges = [] { return int(QMessageBox::No); };
}

QTEST_MAIN(TestDesignerWiring)
#include "TestDesignerWiring.moc"
