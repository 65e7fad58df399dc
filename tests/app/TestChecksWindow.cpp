// The window "Проверка данных": its table of notes, sorting by meaning rather than by text, the
// CSV a spreadsheet reads, the clipboard text, and how the main window opens it after a run.
#include "app/ChecksWindow.h"
#include "app/Mainform.h"
#include "calc/Checks.h"
#include "platform/chart/DbChart.h"
#include "platform/core/DateTime.h"
#include "platform/ui/ElidedText.h"
#include "platform/ui/FileDialogs.h"
#include "tests/support/FaultyIo.h"
#include "tests/support/ModalAnswerer.h"

#include <QAction>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using kp::app::CheckNotesModel;
using kp::app::ChecksWindow;
using kp::calc::CheckNote;
using kp::calc::NoteKind;

namespace {
CheckNote note(NoteKind kind, const QString &vehicle, int input, int role, double moment,
               const QString &detail) {
    CheckNote n;
    n.kind = kind;
    n.vehicle = vehicle;
    n.input = input;
    n.role = kp::config::inputRoleFromStored(role);
    n.moment = moment;
    n.detail = detail;
    return n;
}

double day(int y, int m, int d, int h = 0) { return kp::toSerial(QDate(y, m, d), QTime(h, 0)); }

// A run's notes as the window gets them: the failure first.
QList<CheckNote> sample() {
    return {note(NoteKind::Failure, "ЛиАЗ", 0, 0, std::nan(""), "Сервер недоступен"),
            note(NoteKind::Gap, "ПАЗ - А123", 1, 2, day(2009, 5, 9, 11), "Нет записей; точка"),
            note(NoteKind::CounterFall, "ПАЗ - А123", 2, 3, day(2009, 4, 10, 12),
                 "Показание \"упало\""),
            note(NoteKind::Imbalance, "ПАЗ - А123", 0, 0, std::nan(""), "вошло 70, вышло 56")};
}

QStringList column(const QAbstractItemModel &m, int c) {
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.index(r, c).data().toString();
    return out;
}
} // namespace

class TestChecksWindow : public QObject {
    Q_OBJECT
private slots:
    void cellsSayWhatAndWhere();
    void sortsByMeaning_data();
    void sortsByMeaning();
    void csvForASpreadsheet();
    void csvThatCannotBeWrittenSaysWhy();
    void savedUnderTheNameAsTyped_data();
    void savedUnderTheNameAsTyped();
    void copiesTheSelectedRowsInShownOrder();
    void mainWindowOpensItOnlyWhenThereIsSomething();
    void longStatusIsCutAtItsEnd();
    void reopensFromTheMainWindowAndClosesOnEscape();
    void groupedRowExpandsAndDoubleClickShowsTheInterval();
};

void TestChecksWindow::cellsSayWhatAndWhere() {
    CheckNotesModel m(QLocale(QLocale::Russian, QLocale::Russia));
    m.setNotes(sample());
    QCOMPARE(m.rowCount(), 4);
    QCOMPARE(column(m, CheckNotesModel::ColVehicle),
             (QStringList{"ЛиАЗ", "ПАЗ - А123", "ПАЗ - А123", "ПАЗ - А123"}));
    QCOMPARE(column(m, CheckNotesModel::ColInput),
             (QStringList{"", "1 (Входящие)", "2 (Выходящие)", ""}));
    QCOMPARE(column(m, CheckNotesModel::ColKind),
             (QStringList{"Сбой расчета", "Пропуск записей", "Падение счетчика",
                          "Вход и выход не сходятся"}));
    QCOMPARE(column(m, CheckNotesModel::ColMoment),
             (QStringList{"", "09.05.2009 11:00:00", "10.04.2009 12:00:00", "весь период"}));
    // A failure of the run itself (the table) names no vehicle.
    m.setNotes({note(NoteKind::Failure, "", 0, 0, std::nan(""), "Таблица результатов не создана")});
    QCOMPARE(column(m, CheckNotesModel::ColVehicle), QStringList{"весь расчет"});
    QCOMPARE(m.headerData(CheckNotesModel::ColDetail, Qt::Horizontal).toString(),
             QStringLiteral("Описание"));
}

void TestChecksWindow::sortsByMeaning_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("details");
    // April before May, though "10.04" sorts after "09.05" as text; notes about the whole period
    // come before any moment.
    QTest::newRow("moment") << int(CheckNotesModel::ColMoment) << int(Qt::AscendingOrder)
                            << QStringList{"Сервер недоступен", "вошло 70, вышло 56",
                                           "Показание \"упало\"", "Нет записей; точка"};
    // Failures first, then the kinds in their order.
    QTest::newRow("kind") << int(CheckNotesModel::ColKind) << int(Qt::AscendingOrder)
                          << QStringList{"Сервер недоступен", "Показание \"упало\"",
                                         "Нет записей; точка", "вошло 70, вышло 56"};
    QTest::newRow("input descending") << int(CheckNotesModel::ColInput) << int(Qt::DescendingOrder)
                                      << QStringList{"Показание \"упало\"", "Нет записей; точка",
                                                     "Сервер недоступен", "вошло 70, вышло 56"};
}

void TestChecksWindow::sortsByMeaning() {
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, details);
    ChecksWindow w;
    w.setNotes(sample());
    w.table()->sortByColumn(column, Qt::SortOrder(order));
    QCOMPARE(::column(*w.sortedModel(), CheckNotesModel::ColDetail), details);
    // New notes come in the run's order again.
    w.setNotes(sample());
    QCOMPARE(::column(*w.sortedModel(), CheckNotesModel::ColDetail).first(),
             QStringLiteral("Сервер недоступен"));
}

void TestChecksWindow::csvForASpreadsheet() {
    QTemporaryDir dir;
    ChecksWindow w;
    w.setNotes(sample());
    w.table()->sortByColumn(CheckNotesModel::ColMoment, Qt::DescendingOrder);
    const QString path = dir.filePath("notes.csv");
    QCOMPARE(w.saveCsv(path), QString());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n");
    QCOMPARE(lines, (QStringList{
                        "ТС;Вход;Вид;Время;Описание",
                        "ПАЗ - А123;1 (Входящие);Пропуск записей;09.05.2009 11:00:00;\"Нет "
                        "записей; точка\"",
                        "ПАЗ - А123;2 (Выходящие);Падение счетчика;10.04.2009 "
                        "12:00:00;\"Показание \"\"упало\"\"\"",
                        "ЛиАЗ;;Сбой расчета;;Сервер недоступен",
                        "ПАЗ - А123;;Вход и выход не сходятся;весь период;вошло 70, вышло 56",
                        "",
                    }));
}

void TestChecksWindow::csvThatCannotBeWrittenSaysWhy() {
    QTemporaryDir dir;
    ChecksWindow w;
    w.setNotes(sample());
    const QString missing = dir.filePath("no-such-folder/notes.csv");
    const QString error = w.saveCsv(missing);
    QVERIFY2(error.contains(missing) && error.contains(QStringLiteral("Не удалось")),
             qPrintable(error));
    QVERIFY(!QFile::exists(missing));

    // Each file operation failing in turn: the old file stays whole, the text says which file
    // and what failed, in Russian.
    const QString path = dir.filePath("notes.csv");
    FaultyIo io;
    bool finished = false;
    for (int n = 1; n < 50 && !finished; ++n) {
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old notes");
        }
        io.failAt(n);
        const QString e = w.saveCsv(path, io);
        finished = !io.failed();
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        if (e.isEmpty()) {
            QVERIFY2(bytes.startsWith("\xEF\xBB\xBF"), qPrintable(QString::number(n)));
            continue;
        }
        QCOMPARE(bytes, QByteArray("old notes"));
        QVERIFY2(e.contains(path) && e.contains(QStringLiteral("файл")), qPrintable(e));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"notes.csv"});
    }
    QVERIFY(finished);
}

void TestChecksWindow::savedUnderTheNameAsTyped_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("exists");  // a file of that name is there before
    QTest::addColumn<int>("answer");   // to the question whether to replace it
    QTest::addColumn<bool>("written"); // the notes are in that file afterwards
    const QString quoted = QStringLiteral("замечания \"май\".csv");
    QTest::newRow("a plain name") << QStringLiteral("замечания.csv") << false << 0 << true;
    // The dialog reads quoted parts as a list of names: "май" alone would be saved.
    QTest::newRow("double quotes inside") << quoted << false << 0 << true;
    QTest::newRow("the whole name quoted") << QStringLiteral("\"май\".csv") << false << 0 << true;
    QTest::newRow("an existing file replaced") << quoted << true << int(QMessageBox::Yes) << true;
    QTest::newRow("an existing file kept") << quoted << true << int(QMessageBox::No) << false;
}

void TestChecksWindow::savedUnderTheNameAsTyped() {
    QFETCH(QString, typed);
    QFETCH(bool, exists);
    QFETCH(int, answer);
    QFETCH(bool, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(typed);
    if (exists) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ChecksWindow w;
    w.setNotes(sample());
    w.show();
    kp::test::ModalAnswerer boxes{QMessageBox::StandardButton(answer)};
    int dialogs = 0;
    boxes.setCustom([&](QWidget *modal) {
        auto *d = qobject_cast<kp::ui::SaveFileDialog *>(modal);
        if (!d) return false;
        // Typed, then "Сохранить": once; a dialog still open after a "Нет" is cancelled.
        if (dialogs++ > 0) {
            d->reject();
            return true;
        }
        d->setDirectory(dir.path());
        auto *line = d->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!line) return false;
        line->setText(typed);
        QTimer::singleShot(0, d, &QDialog::accept);
        return true;
    });
    w.findChild<QPushButton *>(QStringLiteral("btnChecksSave"))->click();
    QCOMPARE(dialogs, exists && !written ? 2 : 1);
    QCOMPARE(boxes.count(), exists ? 1 : 0);
    // Only the file named as typed is there.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{typed});
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().contains("Сервер недоступен"), written);
}

void TestChecksWindow::copiesTheSelectedRowsInShownOrder() {
    ChecksWindow w;
    w.setNotes(sample());
    w.table()->sortByColumn(CheckNotesModel::ColMoment, Qt::AscendingOrder);
    // Nothing selected: every row.
    QCOMPARE(w.selectedText().count('\n'), 4);
    w.table()->selectRow(3);
    w.table()->selectionModel()->select(w.sortedModel()->index(2, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QCOMPARE(w.selectedText(), QStringLiteral("ПАЗ - А123\t2 (Выходящие)\tПадение счетчика\t"
                                              "10.04.2009 12:00:00\tПоказание \"упало\"\n"
                                              "ПАЗ - А123\t1 (Входящие)\tПропуск записей\t"
                                              "09.05.2009 11:00:00\tНет записей; точка\n"));
    // Ctrl+C in the table puts the same on the clipboard.
    QApplication::clipboard()->clear();
    QTest::keySequence(w.table(), QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), w.selectedText());
}

// A status longer than its line keeps its start and ends in "…"; the tooltip holds all of it.
void TestChecksWindow::longStatusIsCutAtItsEnd() {
    const QString status = QStringLiteral("Получение данных по ЛиАЗ-5256 - ЕК 301 16, маршрут 47, "
                                          "выход 3, смена вторая");
    TForm1 form;
    form.setStatusMessage(status);
    QCOMPARE(kp::ui::fullText(form.lblMessage), status);
    // The same on a label on the screen, as wide as the window's status line.
    QLabel line;
    line.setAlignment(Qt::AlignCenter);
    line.resize(250, 22);
    line.show();
    QVERIFY(QTest::qWaitForWindowExposed(&line));
    kp::ui::setElidedText(&line, status);
    const QString shown = line.text();
    QVERIFY2(shown.size() < status.size() && shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY(status.startsWith(shown.chopped(1)));
    QCOMPARE(line.toolTip(), status);
    QVERIFY(line.fontMetrics().horizontalAdvance(shown) <= line.contentsRect().width());
    line.resize(2000, 22); // wide enough again: the whole text, no tooltip
    QTRY_COMPARE(line.text(), status);
    QVERIFY(line.toolTip().isEmpty());
    kp::ui::setElidedText(&line, QStringLiteral("Ожидание"));
    QCOMPARE(line.text(), QStringLiteral("Ожидание"));
}

void TestChecksWindow::mainWindowOpensItOnlyWhenThereIsSomething() {
    TForm1 form;
    // A run without notes opens nothing.
    form.takeRunNotes({}, {});
    form.showRunNotes(true);
    QVERIFY(!form.ChecksWin);
    QCOMPARE(form.lblCurrID->text(), QString());
    // A run with notes opens the window, not modal, and counts them on the detail line.
    form.takeRunNotes(sample(), {{517, kp::config::inputRolesFromStored({2, 3, 0, 0})}});
    form.showRunNotes(true);
    QVERIFY(form.ChecksWin);
    QVERIFY(form.ChecksWin->isVisible());
    QCOMPARE(form.ChecksWin->windowModality(), Qt::NonModal);
    QCOMPARE(form.ChecksWin->notesModel()->rowCount(), 4);
    QCOMPARE(form.lblCurrID->text(), QStringLiteral("Замечаний к данным: 4"));
    QVERIFY(form.RunInputRoles.value(517) == kp::config::inputRolesFromStored({2, 3, 0, 0}));
    // The operator closes it; a clean run leaves it closed, and it shows that run's (no) notes.
    form.ChecksWin->close();
    form.takeRunNotes({}, {});
    form.showRunNotes(true);
    QVERIFY(!form.ChecksWin->isVisible());
    QCOMPARE(form.ChecksWin->notesModel()->rowCount(), 0);
}

void TestChecksWindow::reopensFromTheMainWindowAndClosesOnEscape() {
    TForm1 form;
    QVERIFY(!form.N5->isEnabled()); // no run, no notes
    form.takeRunNotes(sample(), {});
    form.showRunNotes(true);
    QVERIFY(form.N5->isEnabled());
    QVERIFY(form.ChecksWin->isVisible());
    QTest::keyClick(form.ChecksWin->table(), Qt::Key_Escape);
    QVERIFY(!form.ChecksWin->isVisible());
    // The menu entry brings the same notes back.
    form.N5->trigger();
    QVERIFY(form.ChecksWin->isVisible());
    QCOMPARE(form.ChecksWin->notesModel()->rowCount(), 4);
    // A run without notes has nothing to reopen.
    form.takeRunNotes({}, {});
    form.showRunNotes(true);
    QVERIFY(!form.N5->isEnabled());
}

void TestChecksWindow::groupedRowExpandsAndDoubleClickShowsTheInterval() {
    TForm1 form;
    QList<CheckNote> raw;
    for (int d = 10; d <= 12; ++d)
        raw << note(NoteKind::DailyReset, "517 ПАЗ", 1, 2, day(2009, 5, d), "сброс");
    raw << note(NoteKind::Gap, "517 ПАЗ", 1, 2, day(2009, 5, 11, 10) + 0.01, "пропуск");
    form.takeRunNotes(kp::calc::groupNotes(raw), {});
    form.showRunNotes(true);
    ChecksWindow *w = form.ChecksWin;
    QCOMPARE(w->notesModel()->rowCount(), 2);
    QCOMPARE(w->notesModel()->notes()[0].count, 3);
    // Selecting the grouped row lists its three findings; a single one lists nothing more.
    w->table()->setCurrentIndex(w->sortedModel()->index(0, 0));
    QVERIFY(!w->occurrences()->isHidden());
    QCOMPARE(w->occurrences()->count(), 3);
    w->table()->setCurrentIndex(w->sortedModel()->index(1, 0));
    QVERIFY(w->occurrences()->isHidden());
    // A double click asks the main window for the note's moment, which marks the chart's bar of
    // the interval that holds it and selects the grid's row of that interval.
    form.DBChart1->setSeriesData(
        0, {{day(2009, 5, 11, 9), day(2009, 5, 11, 10), day(2009, 5, 11, 11)}, {1, 2, 3}});
    QStandardItemModel grid(3, 2);
    QAbstractItemModel *gridBefore = form.DBGrid1->model();
    form.DBGrid1->setModel(&grid);
    struct PutBack {
        QTableView *view;
        QAbstractItemModel *model;
        ~PutBack() { view->setModel(model); }
    } putBack{form.DBGrid1, gridBefore};
    QSignalSpy activated(w, &ChecksWindow::noteActivated);
    const QModelIndex cell = w->sortedModel()->index(1, 0);
    const QRect r = w->table()->visualRect(cell);
    // A double click is a press and release, then the double click event.
    QTest::mouseClick(w->table()->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(w->table()->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(activated.size(), 1);
    QCOMPARE(activated[0][0].toDouble(), day(2009, 5, 11, 10) + 0.01);
    QCOMPARE(form.DBChart1->selectedBar(), 1);
    const QModelIndexList rows = form.DBGrid1->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).row(), 1);
}

QTEST_MAIN(TestChecksWindow)
#include "TestChecksWindow.moc"
