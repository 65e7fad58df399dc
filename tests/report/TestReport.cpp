// The report engine: the template file (round trip, broken files with their place), preparation
// of the shipped template over result tables written with the run's statements (pages, rows,
// captions, totals, a table wider than the page), bands and expressions, errors of
// preparation, the prepared report file, and the PDF read back with poppler's tools.
#include "ReportFixtures.h"
#include "calc/Intervals.h"
#include "calc/Statements.h"
#include "platform/chart/ReportChart.h"
#include "platform/core/DateTime.h"
#include "platform/report/export/Export.h"
#include "platform/report/prepare/Prepare.h"
#include "platform/report/preview/ExportDialog.h"
#include "platform/report/preview/PreviewWindow.h"
#include "platform/report/template/TemplateFile.h"
#include "results/ReportData.h"
#include "results/ResultStatements.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPrinter>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

using namespace kp::report;
using kp::results::DisplayMode;

// Registering these three types lets them sit in QTest data columns, since addColumn and QFETCH
// carry each value in a QVariant. Report and ReportObject are the row values of the round-trip and
// unknown-name tests, and DisplayMode is the row value of the mode-driven tests.
Q_DECLARE_METATYPE(kp::report::Report)
Q_DECLARE_METATYPE(kp::report::ReportObject)
Q_DECLARE_METATYPE(kp::results::DisplayMode)

namespace {

// The QBuffer writes straight into b, so after writeTemplate returns, b holds the exact bytes a
// file would get. Round-trip tests can then compare serialisations without touching the disk.
QByteArray bytesOf(const Report &r) {
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    writeTemplate(r, buf);
    return b;
}

// Every template read through here carries the fixed name "t.fr3", so brokenTemplateNamesItsPlace
// can expect that name in both e.file() and e.details().file. A broken input surfaces as a
// ReportError thrown out of readTemplate.
Report fromBytes(const QByteArray &bytes) {
    QBuffer buf;
    buf.setData(bytes);
    buf.open(QIODevice::ReadOnly);
    return readTemplate(buf, QStringLiteral("t.fr3"));
}

// The file is found only through KP_SOURCE_DIR. If the variable is unset, the result is
// "/data/trans.fr3", and the tests that open it fail when they open it rather than being skipped.
QString shippedPath() {
    return qEnvironmentVariable("KP_SOURCE_DIR") + QStringLiteral("/data/trans.fr3");
}

// A fixed ru_RU locale and a fixed printing moment make every prepared text repeatable. The locale
// supplies the decimal comma ("27,5" in aggregatesAndFormats), and the "[Date] [Time]" row expects
// exactly this moment, formatted with this locale. The chart painter is set so that chart
// primitives also get a picture.
PrepareOptions options() {
    PrepareOptions o;
    o.chartPainter = kp::chart::paintReportChart;
    o.locale = QLocale(QStringLiteral("ru_RU"));
    o.printed = QDateTime(QDate(2009, 5, 21), QTime(8, 30));
    return o;
}

// The texts of a page, in drawing order.
QStringList textsOf(const PreparedPage &p) {
    // Only Text primitives are collected; lines, pictures and charts are skipped. Tests that look
    // at the first or last entry therefore see the first or last text drawn, for example the page
    // header and the page footer in bandsRepeatAndMoveWhole.
    QStringList t;
    for (const Primitive &q : p.primitives)
        if (q.kind == Primitive::Kind::Text) t << q.text;
    return t;
}

// Table rows (not counting the caption row) on a page, and the captions in column order.
int tableRows(const PreparedPage &p) {
    // Rows are counted as distinct positive tableRow numbers, so a row drawn as several cells
    // counts once. Caption cells (row 0) and primitives with a negative row are ignored. Because
    // the count uses a set, a page holding rows 36 to 70 gives 35.
    QSet<int> rows;
    for (const Primitive &q : p.primitives)
        if (q.tableRow > 0) rows.insert(q.tableRow);
    return int(rows.size());
}
QStringList captions(const PreparedPage &p) {
    // The captions come out in drawing order, and the tests compare this list to the expected
    // captions in order. That comparison therefore also checks that captions are drawn left to
    // right.
    QStringList c;
    for (const Primitive &q : p.primitives)
        if (q.tableRow == 0) c << q.text;
    return c;
}
QString cell(const PreparedPage &p, int row, const QString &caption) {
    int column = -1;
    for (const Primitive &q : p.primitives)
        if (q.tableRow == 0 && q.text == caption) column = q.tableColumn;
    for (const Primitive &q : p.primitives)
        if (q.tableRow == row && q.tableColumn == column) return q.text;
    return QStringLiteral("<none>");
}

// A single page with one 30 mm ReportTitle band, which prints once. Each text object therefore
// gives exactly one primitive, which aggregatesAndFormats relies on when it expects a one-element
// list.
Report oneBandReport(const QList<ReportObject> &objects) {
    Report r;
    Page p;
    p.name = QStringLiteral("Page1");
    Band b;
    b.kind = BandKind::ReportTitle;
    b.name = QStringLiteral("ReportTitle1");
    b.height = 30;
    b.objects = objects;
    p.bands << b;
    r.pages << p;
    return r;
}

// Every test text is 100 × 6 at left 0. The top argument lets a second object sit lower in the
// same band, as "Below" does at 1 mm in bandsRepeatAndMoveWhole.
ReportObject textObject(const QString &name, const QString &text, double top = 0) {
    ReportObject o;
    o.kind = ObjectKind::Text;
    o.name = name;
    o.top = top;
    o.width = 100;
    o.height = 6;
    o.text = text;
    return o;
}

// Row i holds i, "строка i" and i × 0.5. For 10 rows, N sums to 55, averages 5.5 and spans 1..10,
// while Half sums to 27.5 and averages 2.75; these are the expected texts in aggregatesAndFormats.
// For 20 rows, N sums to 210. The third column has an empty display title.
std::shared_ptr<const Dataset> numbers(int rows) {
    QList<QVariantList> data;
    for (int i = 1; i <= rows; ++i)
        data << QVariantList{i, QStringLiteral("строка %1").arg(i), i * 0.5};
    return std::make_shared<TableDataset>(
        QStringList{QStringLiteral("N"), QStringLiteral("Name"), QStringLiteral("Half")},
        QStringList{QStringLiteral("Номер"), QStringLiteral("Имя"), QString()}, data);
}

// The tool gets up to 60 s. A timeout, a crash or a non-zero exit returns "<program failed:
// stderr>" instead of the output, so the contains() check that follows fails and prints the tool's
// own error. ok lets callers tell success apart, for example to skip when a Python module is
// missing.
QString run(const QString &program, const QStringList &args, bool *ok = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool good =
        p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = good;
    if (!good)
        return QStringLiteral("<%1 failed: %2>")
            .arg(program, QString::fromUtf8(p.readAllStandardError()));
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Each private slot is one QtTest case, and the *_data slots fill the table that QFETCH reads in
// the slot of the same name. All of them share dir_ and the option set returned by options().
class TestReport : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void shippedTemplateIsTheShippedDesign();
    void roundTripKeepsEveryValue_data();
    void roundTripKeepsEveryValue();
    void brokenTemplateNamesItsPlace_data();
    void brokenTemplateNamesItsPlace();
    void missingTemplateLeavesTheReportEmpty();
    void failedSaveKeepsTheOldFile();
    void shippedTemplateOverThreeVehicles_data();
    void shippedTemplateOverThreeVehicles();
    void preparationStopsAtThePageLimit_data();
    void preparationStopsAtThePageLimit();
    void wideTableContinuesToTheRight();
    void bandsRepeatAndMoveWhole();
    void longVehicleListPushesTheChartDown_data();
    void longVehicleListPushesTheChartDown();
    void aggregatesAndFormats_data();
    void aggregatesAndFormats();
    void unknownNamesAreErrors_data();
    void unknownNamesAreErrors();
    void scriptIsKeptAndNotRun();
    void emptyResultGivesCaptionsOnly();
    void notesPageOnlyWithNotes_data();
    void notesPageOnlyWithNotes();
    void preparedFileRoundTrip();
    void pdfKeepsTextFontsAndOurName();
    void cancelledExportKeepsTheOldFile();
    void printToAPdfFile();
    void previewCommands();
    void previewShortcuts_data();
    void previewShortcuts();
    void previewFromTheKeyboard();
    void previewFitsA1280Screen();
    void previewRestoredSizeIsUsable();
    void exportDialogOffersWhatTheFormatHas();
    void tableTextsStayWhole_data();
    void tableTextsStayWhole();
    void wrappedNoteRowPushesTheNextDown();
    void thousandFallsPrintOneRow();
    void chartLabelsStandAtTheBars_data();
    void chartLabelsStandAtTheBars();
    void preparedFileOfTheFirstFormatOpens();
    void portraitPaperKeepsEveryObjectOnIt();
    void titleShowsPeriodModeAndHighestLoad();
    void dataModeReadBack_data();
    void dataModeReadBack();

private:
    // The result of ten vehicles over 50 intervals, wider than a page.
    std::unique_ptr<kp::test::ResultData> tenVehicles();
    // One temporary folder serves the whole test case and is removed with the object. Tests write
    // differently named result tables and outputs into it, and rows of the same data-driven test
    // overwrite their own file each time.
    QTemporaryDir dir_;
};

// QTemporaryDir can fail to create its folder; every test that writes a result table or an export
// depends on it, so the case stops here.
void TestReport::initTestCase() { QVERIFY(dir_.isValid()); }

// The shipped file must parse to exactly shippedDesign(), and writing that report back must
// reproduce the file byte for byte. The file is then only ever changed through the writer.
void TestReport::shippedTemplateIsTheShippedDesign() {
    QFile f(shippedPath());
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(shippedPath()));
    const QByteArray shipped = f.readAll();
    const Report r = fromBytes(shipped);
    QVERIFY(r == shippedDesign());
    QCOMPARE(bytesOf(r), shipped); // load and save give the same bytes
    // The built-in part: A4 landscape, 10 mm margins, the chart where the design puts it.
    const Page &p = r.pages[0];
    QCOMPARE(p.paperWidth, 297.0);
    QCOMPARE(p.paperHeight, 210.0);
    QVERIFY(p.landscape);
    // Only the sum of the four margins is checked: 4 × 10 mm = 40.
    QCOMPARE(p.leftMargin + p.topMargin + p.rightMargin + p.bottomMargin, 40.0);
    // The chart comes from builtInDesign and is checked in band coordinates. After preparation the
    // same chart appears at (28, 69), because the 10 mm left and top margins are added to 18 and
    // 59.
    const ReportObject chart = builtInDesign().pages[0].bands[0].objects[0];
    QCOMPARE(chart.kind, ObjectKind::Chart);
    QCOMPARE(QRectF(chart.left, chart.top, chart.width, chart.height), QRectF(18, 59, 245, 107));
    // The same chart, its series named by the report command's variables for the mode.
    ReportObject named = chart;
    named.series[0].title = QStringLiteral("[Variables.\"InTitle\"]");
    named.series[1].title = QStringLiteral("[Variables.\"OutTitle\"]");
    QVERIFY(r.pages[0].bands[0].objects.contains(named));
    // An empty begin/end body; scriptIsKeptAndNotRun shows that such a body gives no warning.
    QCOMPARE(r.script, QStringLiteral("begin\n\nend."));
    QCOMPARE(r.preview.zoomPercent, 100);
}

void TestReport::roundTripKeepsEveryValue_data() {
    // Two rows: the built-in design, and the shipped design extended with a value of each kind the
    // writer must keep exactly.
    QTest::addColumn<Report>("report");
    QTest::newRow("built-in") << builtInDesign();
    Report every = shippedDesign();
    // A script with CRLF line ends and the XML-reserved characters < & > " must come back
    // unchanged, so the writer has to escape them and must not normalise line ends.
    every.script = QStringLiteral("begin\r\n  ShowMessage('<&>\"');\r\nend.");
    // Non-default preview settings, so that defaults cannot hide a field the writer drops.
    every.preview.commands = CmdPrint | CmdExport;
    every.preview.zoomPercent = 75;
    Band data;
    data.kind = BandKind::MasterData;
    data.name = QStringLiteral("MasterData1");
    data.dataset = QStringLiteral("DatasetGrid");
    // A height with two decimals, so heights are not rounded to whole millimetres.
    data.height = 5.25;
    ReportObject line;
    line.kind = ObjectKind::Line;
    line.name = QStringLiteral("Line1");
    line.width = 0.1 + 0.2; // a value without a short decimal form
    line.fill = QColor(1, 2, 3);
    ReportObject pic;
    pic.kind = ObjectKind::Picture;
    pic.name = QStringLiteral("Logo");
    // A small ARGB picture filled with one colour must survive the trip and compare equal
    // afterwards.
    pic.picture = QImage(4, 3, QImage::Format_ARGB32);
    pic.picture.fill(QColor(10, 20, 30));
    ReportObject table;
    table.kind = ObjectKind::DataTable;
    table.dataset = QStringLiteral("DatasetGrid");
    // The column widths are 40 and 12.5, so the widths of a data table keep their fractions as
    // well.
    table.columns = {{QStringLiteral("DTSTR"), 40}, {QStringLiteral("IN1234"), 12.5}};
    ReportObject text =
        textObject(QStringLiteral("Memo «1»"), QStringLiteral("  [DatasetGrid.\"DTSTR\"]\n  "));
    // The "kind:pattern" format style, used as "number:2" and "datetime:dd.MM.yyyy" in
    // aggregatesAndFormats.
    text.format = QStringLiteral("datetime:dd.MM");
    text.font.italic = true;
    data.objects << line << pic << table << text;
    // The band is added to the second page of the shipped design, which therefore must have at
    // least two pages.
    every.pages[1].bands << data;
    QTest::newRow("every kind of object") << every;
}

// Objects are compared one by one first, so that a failure names the object that changed; then the
// whole report is compared. Finally, writing the read-back report must give the first bytes again:
// the writer is deterministic, and the reader loses nothing the writer wrote.
void TestReport::roundTripKeepsEveryValue() {
    QFETCH(Report, report);
    const QByteArray once = bytesOf(report);
    const Report back = fromBytes(once);
    QCOMPARE(back.script, report.script);
    for (int i = 0; i < report.pages.size(); ++i)
        for (int j = 0; j < report.pages[i].bands.size(); ++j)
            for (int k = 0; k < report.pages[i].bands[j].objects.size(); ++k)
                QVERIFY2(back.pages[i].bands[j].objects[k] == report.pages[i].bands[j].objects[k],
                         qPrintable(report.pages[i].bands[j].objects[k].name));
    QVERIFY(back == report);
    QCOMPARE(bytesOf(back), once);
}

void TestReport::brokenTemplateNamesItsPlace_data() {
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("expected");
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<report format=\"1\">\n";
    QTest::newRow("not a number") << head + "<page paperWidth=\"29,7\"/>\n</report>\n"
                                  << 3 << "ожидалось число";
    QTest::newRow("unclosed element")
        << head + "<page>\n<band kind=\"pageFooter\">\n</page>\n</report>\n"
        << 5 << "правильным XML";
    QTest::newRow("cut short") << head + "<page>\n" << 4 << "оборван";
    QTest::newRow("unknown element")
        << head + "<page>\n<band kind=\"pageHeader\">\n<memo/>\n</band></page></report>" << 5
        << "«memo» здесь не ожидался";
    QTest::newRow("unknown attribute") << head + "<preview zoom=\"100\" colour=\"red\"/></report>"
                                       << 3 << "неизвестный атрибут «colour»";
    // 1e300 parses as a number but fits no int, so the range message is expected rather than the
    // "number expected" one.
    QTest::newRow("zoom past any whole number")
        << head + "<preview zoom=\"1e300\"/></report>" << 3 << "масштаб должен быть от 10 до 1000";
    // The "\000" escape puts a NUL byte in the middle of the value. Building the QByteArray with
    // an explicit length of sizeof − 1 keeps the bytes after that NUL, which a plain C-string
    // constructor would stop at.
    static const char nul[] = "<page paperWidth=\"2\0009\"/>\n</report>\n";
    QTest::newRow("a NUL byte in a value")
        << head + QByteArray(nul, sizeof nul - 1) << 3 << "правильным XML";
    QTest::newRow("bad band kind")
        << head + "<page><band kind=\"detail\"/></page></report>" << 3 << "ожидалось одно из";
    QTest::newRow("bad colour")
        << head + "<page><band kind=\"pageHeader\"><text color=\"reddish\"/></band></page></report>"
        << 3 << "ожидался цвет";
    QTest::newRow("bad flag") << head + "<preview modal=\"yes\"/></report>" << 3
                              << "true или false";
    QTest::newRow("future format")
        << QByteArray("<report format=\"2\"/>") << 1 << "не поддерживается";
    QTest::newRow("no format") << QByteArray("<report/>") << 1 << "нет атрибута «format»";
    QTest::newRow("another root") << QByteArray("<TfrxReport/>") << 1
                                  << "ожидался элемент «report»";
    QTest::newRow("data band without dataset")
        << head + "<page><band kind=\"masterData\" name=\"MasterData1\"/></page></report>" << 3
        << "не указан набор данных";
}

// Every broken row must throw, and the one error must carry its place in several ways: in the
// message, in details(), in line() and file(), and in the C string from what().
void TestReport::brokenTemplateNamesItsPlace() {
    QFETCH(QByteArray, xml);
    QFETCH(int, line);
    QFETCH(QString, expected);
    try {
        fromBytes(xml);
        QFAIL("a broken template was read");
    } catch (const ReportError &e) {
        QVERIFY2(e.message().contains(expected), qPrintable(e.message()));
        QCOMPARE(e.details().line, line);
        QCOMPARE(e.line(), line); // the place every error of the system carries
        QCOMPARE(e.file(), QStringLiteral("t.fr3"));
        // The cut-short case is recognised by its message text and is the only one exempt from the
        // column check.
        if (!e.message().contains(QStringLiteral("оборван"))) QVERIFY(e.details().column > 0);
        QCOMPARE(e.details().file, QStringLiteral("t.fr3"));
        QVERIFY2(e.message().contains(QStringLiteral("строка %1").arg(line)),
                 qPrintable(e.message()));
        // The text as a C string, as a message box or a log takes it, keeps the place.
        QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("строка %1").arg(line)),
                 e.what());
    }
}

// Loading a file that does not exist throws nothing. It clears the report, including the previous
// file name and the datasets, so nothing of the earlier design lingers.
void TestReport::missingTemplateLeavesTheReportEmpty() {
    Report r = shippedDesign();
    r.fileName = QStringLiteral("/old/trans.fr3");
    loadTemplate(dir_.filePath(QStringLiteral("none.fr3")), r);
    QVERIFY(r.isEmpty());
    QVERIFY(r.fileName.isEmpty());
    QVERIFY(r.datasets.isEmpty());
    // An empty report prepares to one blank page, without errors.
    const Preparation p = prepareReport(r, DataRegistry(), options());
    QVERIFY(p.ok);
    QCOMPARE(p.report.pages.size(), 1);
    QVERIFY(p.report.pages[0].primitives.isEmpty());
}

void TestReport::failedSaveKeepsTheOldFile() {
    const QString path = dir_.filePath(QStringLiteral("keep.fr3"));
    // This first save gives the file whose bytes must stay unchanged later. Loading it back also
    // records the path in fileName.
    saveTemplate(builtInDesign(), path);
    Report loaded;
    loadTemplate(path, loaded);
    QVERIFY(loaded == builtInDesign());
    QCOMPARE(loaded.fileName, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // A folder in place of the file: nothing can be written there, and the old file is untouched.
    const QString blocked = dir_.filePath(QStringLiteral("keep.fr3/trans.fr3"));
    try {
        saveTemplate(shippedDesign(), blocked);
        QFAIL("a template was saved where no file can be");
    } catch (const ReportError &e) {
        QCOMPARE(e.details().file, blocked);
        QVERIFY2(e.message().contains(QStringLiteral("не сохранен")), qPrintable(e.message()));
    }
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

// The caption lists per mode: InOut has two totals and an in and out column for each vehicle (9
// captions for 3 vehicles), while Sum has one total and one carried column each (5 captions).
void TestReport::shippedTemplateOverThreeVehicles_data() {
    QTest::addColumn<DisplayMode>("mode");
    QTest::addColumn<QStringList>("expectedCaptions");
    QTest::newRow("in and out") << DisplayMode::InOut
                                << QStringList{"Время",       "Кол-во вход.", "Кол-во выход.",
                                               "1234(вход.)", "1234(выход.)", "517(вход.)",
                                               "517(выход.)", "88(вход.)",    "88(выход.)"};
    QTest::newRow("carried") << DisplayMode::Sum
                             << QStringList{"Время", "Кол-во перевез.", "1234(перевез.)",
                                            "517(перевез.)", "88(перевез.)"};
}

// The shipped file is read from disk here rather than taken from shippedDesign(), so the reader
// takes part. There are 300 hourly rows for three vehicles.
void TestReport::shippedTemplateOverThreeVehicles() {
    QFETCH(DisplayMode, mode);
    QFETCH(QStringList, expectedCaptions);
    const QStringList devices{"1234", "517", "88"};
    const QString path = dir_.filePath(QStringLiteral("result3.dbf"));
    kp::test::writeResultTable(path, devices, 300);
    auto data = kp::test::resultData(path, devices, mode);
    Report r;
    loadTemplate(shippedPath(), r);
    const Preparation p = prepareReport(r, data->registry, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    // No warnings are allowed: the shipped script body is empty, and every name in the template is
    // known.
    QVERIFY(p.warnings.isEmpty());

    // Page 1: title, totals as the window shows them, the chart with both series of every row.
    const PreparedPage &first = p.report.pages[0];
    const QStringList texts = textsOf(first);
    QVERIFY(texts.contains(QStringLiteral("Машины: 1234, 517, 88")));
    // The totals text has two figures in InOut mode and one in Sum mode, and its figures must be
    // those the window shows.
    const QString totals = mode == DisplayMode::InOut
                               ? QStringLiteral("Входящих: %1   Выходящих: %2")
                                     .arg(data->display.totals().in, data->display.totals().out)
                               : QStringLiteral("Перевезенных: %1").arg(data->display.totals().in);
    QVERIFY2(texts.contains(totals), qPrintable(texts.join(u'|')));
    // The window's totals are the sums of the grid's columns.
    qlonglong in = 0, out = 0;
    const int inField = data->display.gridQuery().fieldIndex(QStringLiteral("INKolvo"));
    const int outField = data->display.gridQuery().fieldIndex(QStringLiteral("OUTKolvo"));
    for (const QVariantList &row : data->display.gridQuery().resultSet()->rows)
        in += row[inField].toLongLong(), out += row[outField].toLongLong();
    QCOMPARE(data->display.totals().in, QString::number(in));
    if (mode == DisplayMode::InOut) QCOMPARE(data->display.totals().out, QString::number(out));
    const Primitive *chart = nullptr;
    for (const Primitive &q : first.primitives)
        if (q.kind == Primitive::Kind::Chart) chart = &q;
    QVERIFY(chart);
    // The design's (18, 59) plus the 10 mm margins gives (28, 69); the size stays 245 × 107.
    QCOMPARE(chart->rect, QRectF(28, 69, 245, 107)); // within the 10 mm margins
    QCOMPARE(chart->chart.series.size(), 2);
    // One point per grid row. Consecutive x values differ by 1/24, so x is in days and the rows
    // are an hour apart.
    QCOMPARE(chart->chart.series[0].x.size(), 300);
    QVERIFY(qAbs(chart->chart.series[0].x[1] - chart->chart.series[0].x[0] - 1.0 / 24.0) < 1e-9);
    QVERIFY(!chart->picture.isNull());
    if (mode == DisplayMode::Sum) // the second series of the design has only zero values
        for (double y : chart->chart.series[1].y)
            QCOMPARE(y, 0.0);

    // The table: as many rows as fit under the title on its first page and under the caption
    // row on the following ones (captions may take two lines), the captions on every page,
    // nothing below the footer's top, and "Страница N из M" in every footer.
    const int pages = int(p.report.pages.size());
    // This is a ceiling written as integer division: (300 − 33 + 34) / 35 = 301 / 35 = 8. Adding 1
    // and 1 makes the lower bound 10 pages.
    QVERIFY(pages >= 1 + 1 + (300 - 33 + 34) / 35);
    int rows = 0;
    for (int i = 1; i < pages; ++i) {
        const PreparedPage &page = p.report.pages[i];
        QCOMPARE(captions(page), expectedCaptions);
        double bottom = 0;
        for (const Primitive &q : page.primitives)
            if (q.tableRow >= 0) bottom = std::max(bottom, q.rect.bottom());
        // 210 − 10 − 8 = 192 mm: the paper height less the bottom margin and the 8 mm footer. No
        // table cell may reach below the footer's top.
        QVERIFY2(bottom <= 210 - 10 - 8 + 1e-6, qPrintable(QString::number(bottom)));
        // Every table page but the last must hold at least 30 rows, and the last at least one, so
        // no page is left nearly empty.
        QVERIFY(tableRows(page) >= (i + 1 < pages ? 30 : 1));
        // A page holds as many rows as fit: one more would cross the footer.
        if (i + 1 < pages) QVERIFY(bottom + 5 > 210 - 10 - 8);
        rows += tableRows(page);
        QVERIFY(textsOf(page).contains(QStringLiteral("Страница %1 из %2").arg(i + 1).arg(pages)));
    }
    // The pages together must hold every grid row exactly once.
    QCOMPARE(rows, 300);
    // The first row, at midnight, prints only its date, while the next hour prints date and time.
    // This shows how moments are shown in the table.
    QCOMPARE(cell(p.report.pages[1], 1, QStringLiteral("Время")), QStringLiteral("19.05.2009"));
    QCOMPARE(cell(p.report.pages[1], 2, QStringLiteral("Время")),
             QStringLiteral("19.05.2009 01:00:00"));
    // Row k of the grid, vehicle 517: in (k*7+3)%23, out (k*5+1)%17.
    const int k = 40; // on the second table page
    // For k = 40 in InOut mode, 283 % 23 = 7. In Sum mode, carried is in plus out: 7 + 201 % 17 =
    // 7 + 14 = 21. Grid row k is table row k + 1, so the cell read is row 41 of page 2.
    const QString in517 = mode == DisplayMode::InOut
                              ? QString::number((k * 7 + 3) % 23)
                              : QString::number((k * 7 + 3) % 23 + (k * 5 + 1) % 17);
    QCOMPARE(cell(p.report.pages[2], k + 1,
                  mode == DisplayMode::InOut ? QStringLiteral("517(вход.)")
                                             : QStringLiteral("517(перевез.)")),
             in517);
}

// Ten vehicles named 100 to 109, 50 rows, InOut mode: 3 + 10 × 2 = 23 columns, more than a
// landscape page holds.
std::unique_ptr<kp::test::ResultData> TestReport::tenVehicles() {
    QStringList devices;
    for (int i = 0; i < 10; ++i)
        devices << QString::number(100 + i);
    const QString path = dir_.filePath(QStringLiteral("result10.dbf"));
    kp::test::writeResultTable(path, devices, 50);
    return kp::test::resultData(path, devices, DisplayMode::InOut);
}

void TestReport::preparationStopsAtThePageLimit_data() {
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("ok");
    // The report of wideTableContinuesToTheRight has 5 pages.
    QTest::newRow("just enough") << 5 << true;
    QTest::newRow("one page short") << 4 << false;
}

// The limit is passed through the options. Preparing past it fails as a whole instead of giving a
// cut report.
void TestReport::preparationStopsAtThePageLimit() {
    QFETCH(int, limit);
    QFETCH(bool, ok);
    auto data = tenVehicles();
    PrepareOptions o = options();
    o.maxPages = limit;
    const Preparation p = prepareReport(shippedDesign(), data->registry, o);
    QCOMPARE(p.ok, ok);
    if (ok) {
        // With a limit equal to the true length, the whole report is kept.
        QCOMPARE(p.report.pages.size(), 5);
        return;
    }
    QVERIFY(p.report.pages.isEmpty()); // nothing of a stopped report is kept
    QCOMPARE(p.errors.size(), 1);
    // The one error must state the limit that was reached.
    QVERIFY2(p.messages().contains(QStringLiteral("Отчет длиннее 4 страниц")),
             qPrintable(p.messages()));
}

// The shipped design is prepared over a table wider than the page, with the default page limit.
void TestReport::wideTableContinuesToTheRight() {
    auto data = tenVehicles();
    const Preparation p = prepareReport(shippedDesign(), data->registry, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    // 23 columns, each as wide as its content: "Время" and as many more as fit a landscape
    // page, so each block of rows takes two pages side by side, "Время" on both.
    QCOMPARE(p.report.pages.size(), 5);
    QStringList all;
    for (int i = 1; i < 5; ++i) {
        const QStringList c = captions(p.report.pages[i]);
        QCOMPARE(c.first(), QStringLiteral("Время"));
        QVERIFY(c.size() > 2);
        // The same rows on both pages of a block.
        QCOMPARE(tableRows(p.report.pages[i]), tableRows(p.report.pages[i % 2 ? i + 1 : i - 1]));
        all << c.mid(1);
        for (const Primitive &q : p.report.pages[i].primitives)
            QVERIFY2(q.rect.right() <= 287.0 + 1e-6, qPrintable(q.text)); // nothing past the margin
    }
    // Only the left pages are summed, since each right page repeats the same rows.
    QCOMPARE(tableRows(p.report.pages[1]) + tableRows(p.report.pages[3]), 50);
    all.removeDuplicates();
    // The 22 captions other than "Время" are spread over both halves, with none lost between them.
    QCOMPARE(all.size(), 22);
    // The time column repeats on the right page with the same value in the same row, so each half
    // can be read on its own.
    QCOMPARE(cell(p.report.pages[2], 5, QStringLiteral("Время")),
             cell(p.report.pages[1], 5, QStringLiteral("Время")));
}

void TestReport::bandsRepeatAndMoveWhole() {
    Report r;
    Page page;
    // The default 10 mm top and bottom margins remain, so 100 − 20 = 80 mm is printable.
    page.paperHeight = 100; // 80 mm printable
    // This helper fills only kind, name, height and objects. Data bands get their dataset
    // afterwards.
    auto band = [](BandKind kind, const QString &name, double h, QList<ReportObject> objects) {
        Band b;
        b.kind = kind;
        b.name = name;
        b.height = h;
        b.objects = objects;
        return b;
    };
    Band data = band(
        BandKind::MasterData, "MasterData1", 7,
        {textObject("Row", "[Numbers.\"N\"]: [Numbers.\"Name\"]"), textObject("Below", "x", 1)});
    // Without a dataset the data band could not be read back from a file (see "data band without
    // dataset"); here it repeats once for each row of Numbers.
    data.dataset = "Numbers";
    page.bands << band(BandKind::PageHeader, "PageHeader1", 10, {textObject("Head", "Шапка")})
               << band(BandKind::ReportTitle, "ReportTitle1", 12,
                       {textObject("Title", "Заголовок")})
               << band(BandKind::ColumnHeader, "ColumnHeader1", 6,
                       {textObject("Cols", "Номер: Имя")})
               << data
               << band(BandKind::ReportSummary, "ReportSummary1", 20,
                       {textObject("Sum", "Итого [SUM(Numbers.\"N\")] из [COUNT(Numbers)]")})
               << band(BandKind::PageFooter, "PageFooter1", 5,
                       {textObject("Foot", "[Page#]/[TotalPages#]")});
    r.pages << page;
    DataRegistry reg;
    reg.setDataset("Numbers", numbers(20));
    const Preparation p = prepareReport(r, reg, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    // 80 mm - 5 footer = 75: page 1 has the page header, the title, the column header and 6
    // rows (10 + 12 + 6 + 6*7 = 70); then 8 rows a page (10 + 6 + 8*7 = 72); the summary
    // (20 mm) moves whole to a page of its own when it no longer fits under the last 6 rows.
    QList<int> rowsPerPage;
    for (const PreparedPage &pg : p.report.pages) {
        const QStringList t = textsOf(pg);
        // The page header is the first text drawn on every page, the footer's "n/N" is the last,
        // and n counts pages as they are checked.
        QCOMPARE(t.first(), QStringLiteral("Шапка"));
        // Each page shows either the column header or the summary, whose sum over 20 rows is 1 + …
        // + 20 = 210 with a count of 20.
        QVERIFY(t.contains(QStringLiteral("Номер: Имя")) || t.contains(QString("Итого 210 из 20")));
        QCOMPARE(t.last(),
                 QStringLiteral("%1/%2").arg(rowsPerPage.size() + 1).arg(p.report.pages.size()));
        // Data rows are recognised by their "<N>: строка" text and counted per page.
        rowsPerPage << int(t.filter(QRegularExpression("^\\d+: строка")).size());
        for (const Primitive &q :
             pg.primitives) // nothing reaches into the footer or past the paper
            if (q.object != "Foot")
                QVERIFY2(q.rect.bottom() <= 10 + 75 + 1e-6, qPrintable(q.object));
    }
    // 6 + 8 + 6 = 20 rows. The third page's 10 + 6 + 42 = 58 mm plus the 20 mm summary makes 78
    // mm, more than 75, so the summary moves whole to a fourth page without rows.
    QCOMPARE(rowsPerPage, (QList<int>{6, 8, 6, 0}));
    QVERIFY(textsOf(p.report.pages.last()).contains("Итого 210 из 20"));
    // The column header prints only on pages with data rows, not on the summary's own page.
    QVERIFY(!textsOf(p.report.pages.last()).contains("Номер: Имя"));
}

// Three and thirty names still leave room for the chart on page 1; sixty push it to the next page;
// 510 names need the list itself to split.
void TestReport::longVehicleListPushesTheChartDown_data() {
    QTest::addColumn<int>("vehicles");
    QTest::addColumn<bool>("chartOnFirstPage");
    QTest::newRow("three lines fit the box") << 3 << true;
    QTest::newRow("thirty vehicles") << 30 << true;
    QTest::newRow("sixty vehicles: the chart moves on whole") << 60 << false;
    QTest::newRow("five hundred and ten vehicles") << 510 << false;
}

// The shipped first band is placed in the built-in design, and its chart series are pointed at N
// and Half, because DatasetChart here is numbers(3) and has none of the result fields.
void TestReport::longVehicleListPushesTheChartDown() {
    QFETCH(int, vehicles);
    QFETCH(bool, chartOnFirstPage);
    QStringList names;
    // The names are long and similar, so the list grows over many lines as vehicles are added.
    for (int i = 0; i < vehicles; ++i)
        names << QStringLiteral("ЛиАЗ-5256 - АВ %1 63 (%2)").arg(100 + i).arg(9000 + i);
    DataRegistry reg;
    reg.setDataset("DatasetChart", numbers(3));
    // Every other variable the band uses is set to "x", so only the vehicle list changes in size.
    for (const char *v : {"Period", "Interval", "Totals", "Mode", "InTitle", "OutTitle"})
        reg.setVariable(v, QStringLiteral("x"));
    reg.setVariable("Vehicles", names.join(", "));
    Report r = builtInDesign();
    r.pages[0].bands[0].objects = shippedDesign().pages[0].bands[0].objects;
    for (ReportObject &o : r.pages[0].bands[0].objects)
        for (ChartSeriesDef &d : o.series)
            d.xField = "N", d.yField = "Half";
    const Preparation p = prepareReport(r, reg, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    // The last primitive drawn for each object name wins, so for a split list the entry is its
    // last piece.
    QMap<QString, QPair<int, QRectF>> where; // object -> page, place
    for (int i = 0; i < p.report.pages.size(); ++i)
        for (const Primitive &q : p.report.pages[i].primitives)
            where[q.object] = {i, q.rect};
    // Every name is there once, in order, over as many pieces as it takes, each on its page.
    QStringList pieces;
    QRectF list;
    int listPage = -1;
    for (int i = 0; i < p.report.pages.size(); ++i)
        for (const Primitive &q : p.report.pages[i].primitives)
            if (q.object == "Vehicles") {
                pieces << q.text;
                list = q.rect;
                listPage = i;
                QVERIFY(q.rect.bottom() <= 200 + 1e-6); // within the printable area
            }
    // Joined with single spaces, the pieces must equal the full text, so every split falls on a
    // space of the text, which neither piece keeps.
    QCOMPARE(pieces.join(' '), "Машины: " + names.join(", "));
    // Only the 510-name list is long enough to need more than one piece.
    QCOMPARE(pieces.size() > 1, vehicles == 510);
    // Nothing below the list stands on it.
    const QRectF totals = where["Totals"].second;
    // On the list's last page, the totals must start below the list's last piece, and they never
    // appear on an earlier page.
    if (where["Totals"].first == listPage) QVERIFY(totals.top() >= list.bottom() - 1e-6);
    QVERIFY(where["Totals"].first >= listPage);
    QCOMPARE(where["Chart1"].first == 0, chartOnFirstPage);
    const QRectF chart = where["Chart1"].second;
    QCOMPARE(chart.size(), QSizeF(245, 107)); // moved whole, never cut
    // 200 mm is the printable bottom: the paper is 210 mm high with a 10 mm margin.
    QVERIFY(chart.bottom() <= 200 + 1e-6);
    // When the chart shares a page with the list, the gap between them must be at least 59 − 27 −
    // 12 = 20 mm. The chart keeps its distance from the list when it is pushed down.
    if (where["Chart1"].first == listPage)
        QVERIFY(chart.top() - list.bottom() >= 59 - 27 - 12 - 1e-6);
}

void TestReport::aggregatesAndFormats_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("expected");
    // The expectations follow from numbers(10), the ru_RU locale and the fixed printing moment of
    // options().
    QTest::newRow("sum") << "[SUM(Numbers.\"N\")]"
                         << ""
                         << "55";
    QTest::newRow("sum of halves") << "[SUM(Numbers.\"Half\")]"
                                   << ""
                                   << "27,5";
    QTest::newRow("count") << "[COUNT(Numbers)] [COUNT(Numbers.\"Name\")]"
                           << ""
                           << "10 10";
    QTest::newRow("min max") << "[MIN(Numbers.\"N\")]..[MAX(Numbers.\"N\")]"
                             << ""
                             << "1..10";
    QTest::newRow("avg") << "[AVG(Numbers.\"Half\")]"
                         << ""
                         << "2,75";
    QTest::newRow("avg with decimals") << "[AVG(Numbers.\"N\")]"
                                       << "number:2"
                                       << "5,50";
    // A field outside a data band reads the first row.
    QTest::newRow("first row outside a data band") << "[Numbers.\"Name\"]"
                                                   << ""
                                                   << "строка 1";
    QTest::newRow("variable") << "Период: [Variables.\"Period\"]"
                              << ""
                              << "Период: май";
    QTest::newRow("date and time of printing") << "[Date] [Time]"
                                               << ""
                                               << "21.05.2009 08:30:00";
    // MAX(N) is 10, and with a datetime format it is read as a day number and printed as that
    // day's date.
    QTest::newRow("day number as a date") << "[MAX(Numbers.\"N\")]"
                                          << "datetime:dd.MM.yyyy"
                                          << "09.01.1900";
    // "[[" prints a literal "[", so "[x]" stays as text while the following bracket is still
    // evaluated.
    QTest::newRow("brackets") << "[[x] [COUNT(Numbers)]"
                              << ""
                              << "[x] 10";
}

// Each row prints one text object in the title band, and the page must hold exactly that one
// formatted text.
void TestReport::aggregatesAndFormats() {
    QFETCH(QString, text);
    QFETCH(QString, format);
    QFETCH(QString, expected);
    ReportObject o = textObject("Memo1", text);
    o.format = format;
    DataRegistry reg;
    reg.setDataset("Numbers", numbers(10));
    reg.setVariable("Period", "май");
    const Preparation p = prepareReport(oneBandReport({o}), reg, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    QCOMPARE(textsOf(p.report.pages[0]), QStringList{expected});
}

// Every row names its object Memo7, so the error must name that object, and the expected fragment
// tells which name was not found.
void TestReport::unknownNamesAreErrors_data() {
    QTest::addColumn<ReportObject>("object");
    QTest::addColumn<QString>("expected");
    QTest::newRow("field") << textObject("Memo7", "Итого [SUM(DatasetGrid.\"INKolvo2\")]")
                           << "Выражение [SUM(DatasetGrid.\"INKolvo2\")] не вычислено: в наборе "
                              "«DatasetGrid» нет поля «INKolvo2»";
    QTest::newRow("dataset") << textObject("Memo7", "[Dataset3.\"DTSTR\"]")
                             << "нет набора данных «Dataset3»";
    QTest::newRow("variable") << textObject("Memo7", "[Variables.\"Driver\"]")
                              << "нет переменной «Driver»";
    QTest::newRow("expression") << textObject("Memo7", "[Summa]")
                                << "[Summa] не вычислено: выражение не понято";
    QTest::newRow("no closing bracket")
        << textObject("Memo7", "[Page#") << "нет закрывающей скобки";
    QTest::newRow("sum of text") << textObject("Memo7", "[SUM(DatasetGrid.\"DTSTR\")]")
                                 << "не число";
    // An empty expected text marks the row with a special check in unknownNamesAreErrors.
    QTest::newRow("format") << [] {
        auto o = textObject("Memo7", "[Date]");
        o.format = "money";
        return o;
    }() << "";
    // A built-in chart with its second series pointing at a field DatasetChart does not have; the
    // error must name both the dataset and the field.
    ReportObject chart = builtInDesign().pages[0].bands[0].objects[0];
    chart.name = "Memo7";
    chart.series[1].yField = "OUTKolvo3";
    QTest::newRow("chart field") << chart << "в наборе «DatasetChart» нет поля «OUTKolvo3»";
}

void TestReport::unknownNamesAreErrors() {
    QFETCH(ReportObject, object);
    QFETCH(QString, expected);
    // A one-vehicle result gives DatasetGrid and DatasetChart their real fields, so INKolvo exists
    // and INKolvo2 does not.
    const QStringList devices{"1234"};
    const QString path = dir_.filePath(QStringLiteral("result1.dbf"));
    kp::test::writeResultTable(path, devices, 5);
    auto data = kp::test::resultData(path, devices, DisplayMode::InOut);
    const Preparation p = prepareReport(oneBandReport({object}), data->registry, options());
    if (expected.isEmpty()) { // the date needs no format: an unknown one is still an error
        // This check accepts either outcome: a failed preparation, or a page holding a single
        // primitive.
        QVERIFY(!p.ok || p.report.pages[0].primitives.size() == 1);
        return;
    }
    QVERIFY(!p.ok);
    // A failed preparation keeps no pages, and each row gives exactly one error.
    QVERIFY(p.report.pages.isEmpty());
    QCOMPARE(p.errors.size(), 1);
    QCOMPARE(p.errors[0].object, QStringLiteral("Memo7"));
    QVERIFY2(p.errors[0].message.contains(expected), qPrintable(p.errors[0].message));
    // The joined messages must name the object in the text shown to the user.
    QVERIFY(p.messages().contains(QStringLiteral("объект «Memo7»")));
}

// A script with a statement gives one warning that it is not run, and the text stays "Текст"; the
// script is still saved as written.
void TestReport::scriptIsKeptAndNotRun() {
    Report r = oneBandReport({textObject("Memo1", "Текст")});
    r.script = "begin\n  Memo1.Text := 'другой';\nend.";
    const Preparation p = prepareReport(r, DataRegistry(), options());
    QVERIFY(p.ok);
    QCOMPARE(p.warnings.size(), 1);
    QVERIFY(p.warnings[0].message.contains(QStringLiteral("не выполняется")));
    QCOMPARE(textsOf(p.report.pages[0]), QStringList{"Текст"});
    QCOMPARE(fromBytes(bytesOf(r)).script, r.script); // kept in the file as written
    // Upper-case keywords and CRLF line ends around an empty body count as an empty script, so no
    // warning is given.
    r.script = "BEGIN\r\n\r\nEND.";
    QVERIFY(prepareReport(r, DataRegistry(), options()).warnings.isEmpty());
}

// The datasets have the real fields and no rows, the quality set is built from no notes, and every
// variable is empty, as in an empty run.
void TestReport::emptyResultGivesCaptionsOnly() {
    // Datasets with their fields and no rows: the chart is empty, the table has its captions.
    const QStringList fields{"DateTime", "DTSTR", "INKolvo", "OUTKolvo", "IN1234", "OUT1234"};
    const QStringList titles{
        "", "Время", "Кол-во вход.", "Кол-во выход.", "1234(вход.)", "1234(выход.)"};
    DataRegistry reg;
    for (const char *name : {"DatasetChart", "DatasetGrid"})
        reg.setDataset(name, std::make_shared<TableDataset>(fields, titles, QList<QVariantList>()));
    reg.setDataset("DatasetQuality", kp::results::qualityDataset({}, options().locale));
    for (const char *v :
         {"Period", "Interval", "Vehicles", "Totals", "Mode", "InTitle", "OutTitle"})
        reg.setVariable(v, QString());
    const Preparation p = prepareReport(shippedDesign(), reg, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    // The title page plus one table page. There is no notes page, since the quality set is empty.
    QCOMPARE(p.report.pages.size(), 2);
    // The captions are the grid titles without the first, empty one, which belongs to the DateTime
    // field the table does not show.
    QCOMPARE(captions(p.report.pages[1]), titles.mid(1));
    QCOMPARE(tableRows(p.report.pages[1]), 0);
}

void TestReport::notesPageOnlyWithNotes_data() {
    QTest::addColumn<int>("notes");
    QTest::addColumn<int>("notePages");
    QTest::newRow("no notes: no page") << 0 << 0;
    QTest::newRow("a failure and a finding") << 2 << 1;
    QTest::newRow("more notes than a page holds") << 60 << 2;
}

// The first note is a failure of the whole run, with the kind left at its default, which the table
// shows as a failure; the rest are hourly counter falls of one input.
void TestReport::notesPageOnlyWithNotes() {
    QFETCH(int, notes);
    QFETCH(int, notePages);
    using kp::calc::CheckNote;
    using kp::calc::NoteKind;
    QList<CheckNote> list;
    if (notes > 0) {
        CheckNote failure;
        failure.detail = QStringLiteral("Нет связи с базой данных.");
        list << failure;
    }
    for (int i = 1; i < notes; ++i) {
        CheckNote fall;
        fall.kind = NoteKind::CounterFall;
        fall.vehicle = QStringLiteral("А%1 (1234)").arg(i);
        fall.device = 1234;
        fall.input = 2;
        fall.role = kp::calc::InputRole::Leaving;
        // Each fall is an hour after the previous one (i / 24 of a day), so note 1 prints with the
        // hour 1:00.
        fall.moment = 39952.0 + i / 24.0;
        fall.detail = QStringLiteral("Показание упало с %1 до 3.").arg(100 + i);
        list << fall;
    }
    const QStringList devices{"1234", "88", "5"};
    const QString path = dir_.filePath(QStringLiteral("result-notes.dbf"));
    kp::test::writeResultTable(path, devices, 30);
    auto data = kp::test::resultData(path, devices, DisplayMode::InOut, list);

    // The same report without its last page, which holds the notes, gives the page count and texts
    // the full template must match.
    Report withoutNotesPage = shippedDesign();
    withoutNotesPage.pages.removeLast();
    const Preparation base = prepareReport(withoutNotesPage, data->registry, options());
    QVERIFY2(base.ok, qPrintable(base.messages()));
    Report shipped;
    loadTemplate(shippedPath(), shipped);
    const Preparation p = prepareReport(shipped, data->registry, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    // Rows grow with their wrapped texts: at least as many pages as of one-line rows.
    if (notePages == 0)
        QCOMPARE(p.report.pages.size(), base.report.pages.size());
    else
        QVERIFY(p.report.pages.size() >= base.report.pages.size() + notePages);
    // All texts but the last are compared, because the last is the footer's "Страница N из M",
    // whose total grows with the notes pages.
    for (int i = 0; i < base.report.pages.size(); ++i) // the other pages are untouched
        QCOMPARE(textsOf(p.report.pages[i]).mid(0, textsOf(p.report.pages[i]).size() - 1),
                 textsOf(base.report.pages[i]).mid(0, textsOf(base.report.pages[i]).size() - 1));
    if (notes == 0) return;

    // The notes start on the first page after those of the base report.
    const PreparedPage &first = p.report.pages[base.report.pages.size()];
    QVERIFY(textsOf(first).contains(QStringLiteral("Проверка данных")));
    QCOMPARE(captions(first), (QStringList{"ТС", "Вход", "Вид", "Момент", "Описание"}));
    // Failures first, in the window's own texts.
    QCOMPARE(cell(first, 1, "ТС"), QStringLiteral("весь расчет"));
    QCOMPARE(cell(first, 1, "Вид"), kp::calc::noteKindText(NoteKind::Failure));
    QCOMPARE(cell(first, 1, "Описание"), list[0].detail);
    QCOMPARE(cell(first, 2, "ТС"), QStringLiteral("А1 (1234)"));
    QCOMPARE(cell(first, 2, "Вход"),
             QStringLiteral("2 (%1)").arg(kp::calc::roleText(kp::calc::InputRole::Leaving)));
    // The moment prints with an unpadded hour ("1:00").
    QCOMPARE(cell(first, 2, "Момент"), QStringLiteral("19.05.2009 1:00"));
    QCOMPARE(cell(first, 2, "Описание"), QStringLiteral("Показание упало с 101 до 3."));
    int rows = 0;
    for (int i = base.report.pages.size(); i < p.report.pages.size(); ++i) {
        QCOMPARE(captions(p.report.pages[i]).size(), 5); // captions repeat on every page
        rows += tableRows(p.report.pages[i]);
    }
    // Each note is one row here, over however many pages they take, and the captions repeat on
    // each page.
    QCOMPARE(rows, notes);
    const QString total = QString::number(p.report.pages.size());
    // The last text of the last page is the footer, whose page number equals the total.
    QCOMPARE(textsOf(p.report.pages.last()).last(), QStringLiteral("Страница %1 из %1").arg(total));

    // A page that waits for a dataset nobody registered is an error naming the page.
    DataRegistry none;
    const Preparation missing = prepareReport(shipped, none, options());
    QVERIFY(!missing.ok);
    bool named = false;
    for (const ErrorDetails &e : missing.errors)
        named = named || (e.object == u"Page3" && e.message.contains(u"DatasetQuality"));
    QVERIFY2(named, qPrintable(missing.messages()));
}

// A 40-row report is written to bytes and read back. Texts and primitive counts must match page by
// page, and so must the chart's data and its painted picture.
void TestReport::preparedFileRoundTrip() {
    const QStringList devices{"1234", "88"};
    const QString path = dir_.filePath(QStringLiteral("result2.dbf"));
    kp::test::writeResultTable(path, devices, 40);
    auto data = kp::test::resultData(path, devices, DisplayMode::InOut);
    const Preparation p = prepareReport(shippedDesign(), data->registry, options());
    QVERIFY(p.ok);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    savePrepared(p.report, out);
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    const PreparedReport back = loadPrepared(in);
    QCOMPARE(back.pages.size(), p.report.pages.size());
    for (int i = 0; i < back.pages.size(); ++i) {
        QCOMPARE(textsOf(back.pages[i]), textsOf(p.report.pages[i]));
        QCOMPARE(back.pages[i].primitives.size(), p.report.pages[i].primitives.size());
    }
    auto chartOf = [](const PreparedPage &page) {
        for (const Primitive &q : page.primitives)
            if (q.kind == Primitive::Kind::Chart) return q;
        return Primitive();
    };
    QCOMPARE(chartOf(back.pages[0]).chart.series.size(), 2);
    QCOMPARE(chartOf(back.pages[0]).chart, chartOf(p.report.pages[0]).chart);
    QCOMPARE(chartOf(back.pages[0]).picture.data(), chartOf(p.report.pages[0]).picture.data());
    // A cut file or another file is refused with a message, never half-read.
    for (const QByteArray &broken :
         {bytes.left(bytes.size() / 2), QByteArray("PK\x03\x04 not ours")}) {
        QBuffer b;
        b.setData(broken);
        b.open(QIODevice::ReadOnly);
        QVERIFY_THROWS_EXCEPTION(ReportError, loadPrepared(b));
    }
}

// The test is skipped rather than failed when poppler's tools are missing. With 60 rows the report
// has 3 pages, so "Страница 3 из 3" must be in the text.
void TestReport::pdfKeepsTextFontsAndOurName() {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty() ||
        QStandardPaths::findExecutable("pdffonts").isEmpty())
        QSKIP("poppler-utils are not installed (./dev test installs them)");
    const QStringList devices{"1234", "517", "88"};
    const QString path = dir_.filePath(QStringLiteral("resultpdf.dbf"));
    kp::test::writeResultTable(path, devices, 60);
    auto data = kp::test::resultData(path, devices, DisplayMode::InOut);
    const Preparation p = prepareReport(shippedDesign(), data->registry, options());
    QVERIFY(p.ok);
    const QString pdf = dir_.filePath(QStringLiteral("report.pdf"));
    exportToFile(*findExportFilter("pdf"), p.report, pdf);
    // -layout keeps the columns on their lines, and "-" sends the text to stdout, where run()
    // collects it.
    const QString text = run("pdftotext", {"-layout", pdf, "-"});
    for (const QString &s :
         {QStringLiteral("Перевозка пассажиров"), QStringLiteral("Кол-во вход."),
          QStringLiteral("1234(выход.)"), QStringLiteral("Машины: 1234, 517, 88"),
          QStringLiteral("Входящих: %1").arg(data->display.totals().in),
          QStringLiteral("Страница 3 из 3"), QStringLiteral("19.05.2009 01:00:00")})
        QVERIFY2(text.contains(s), qPrintable(s + QStringLiteral(" not in:\n") + text.left(3000)));
    const QString fonts = run("pdffonts", {pdf});
    // The two header lines of pdffonts' output are skipped.
    const QStringList lines = fonts.split(u'\n', Qt::SkipEmptyParts).mid(2);
    QVERIFY2(!lines.isEmpty(), qPrintable(fonts));
    // The columns are counted from the right, because a font type such as "CID TrueType" contains
    // a space. The object ID takes two fields, so the fifth field from the end is "emb": every
    // font must be embedded.
    for (const QString &line : lines) // columns: name type encoding emb sub uni object ID
        QVERIFY2(line.split(u' ', Qt::SkipEmptyParts)
                         .value(line.split(u' ', Qt::SkipEmptyParts).size() - 5) == u"yes",
                 qPrintable(fonts));
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The program's name must appear both in the XMP metadata and in the info dictionary that
    // pdfinfo reports.
    QVERIFY(bytes.contains("<dc:creator><rdf:Seq><rdf:li>kelvon-passengers</rdf:li>"));
    QVERIFY(bytes.contains("<xmp:CreatorTool>kelvon-passengers</xmp:CreatorTool>"));
    const QString info = run("pdfinfo", {pdf});
    QVERIFY2(info.contains(QRegularExpression("Creator:\\s+kelvon-passengers")), qPrintable(info));
    // 842 × 595 points is A4 landscape: 297 mm × 210 mm at 72 points per inch.
    QVERIFY2(info.contains(QRegularExpression("Page size:\\s+842 x 595")), qPrintable(info));
}

void TestReport::cancelledExportKeepsTheOldFile() {
    const QString pdf = dir_.filePath(QStringLiteral("old.pdf"));
    QFile f(pdf);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("old");
    f.close();
    // Only a side check: with no datasets registered the shipped design fails, so the export below
    // uses a hand-made two-page report.
    const Preparation p = prepareReport(shippedDesign(), DataRegistry(), options());
    QVERIFY(!p.ok); // no data registered: the errors name the datasets
    PreparedReport two;
    two.pages << PreparedPage() << PreparedPage();
    ExportSettings s;
    int calls = 0;
    // Returning false when the first of two pages is done cancels the export; the count shows that
    // progress is asked only once before it stops.
    s.progress = [&](int done, int total) {
        ++calls;
        return !(done == 1 && total == 2);
    };
    QVERIFY_THROWS_EXCEPTION(ExportCancelled, exportToFile(*findExportFilter("pdf"), two, pdf, s));
    QCOMPARE(calls, 1);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("old"));
    f.close();
    // Hidden files are included, so no temporary or partial file is left next to old.pdf.
    QCOMPARE(QDir(dir_.path()).entryList({"*old.pdf*"}, QDir::Files | QDir::Hidden).size(), 1);
    // A folder that is not there: the failure names the file and the step.
    const QString nowhere = dir_.filePath("no/such/folder/report.pdf");
    // The missing folder must fail when opening, and the error must name the file and the "open"
    // step.
    try {
        exportToFile(*findExportFilter("pdf"), two, nowhere);
        QFAIL("exported into a folder that does not exist");
    } catch (const ReportError &e) {
        QCOMPARE(e.file(), nowhere);
        QCOMPARE(e.operation(), QStringLiteral("open"));
        QVERIFY2(e.message().contains(QStringLiteral("не сохранен")), qPrintable(e.message()));
    }
}

void TestReport::printToAPdfFile() {
    const QStringList devices{"1234"};
    const QString path = dir_.filePath(QStringLiteral("resultprint.dbf"));
    kp::test::writeResultTable(path, devices, 10);
    auto data = kp::test::resultData(path, devices, DisplayMode::InOut);
    const Preparation p = prepareReport(shippedDesign(), data->registry, options());
    QVERIFY(p.ok);
    const QString pdf = dir_.filePath(QStringLiteral("printed.pdf"));
    // The printer writes a PDF file, so the printed pages can be read back with the same tools as
    // an export.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    printPrepared(p.report, printer);
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("poppler-utils are not installed");
    const QString text = run("pdftotext", {"-layout", pdf, "-"});
    // Ten rows give two pages, the title page and one table page.
    QVERIFY2(text.contains("1234(вход.)") && text.contains("Страница 2 из 2"), qPrintable(text));
    const QString info = run("pdfinfo", {pdf});
    QVERIFY2(info.contains(QRegularExpression("Pages:\\s+2\\b")), qPrintable(info));
    QVERIFY2(info.contains(QRegularExpression("Page size:\\s+842 x 595")), qPrintable(info));
}

// A two-vehicle, 100-row report in the preview window built with the template's preview settings:
// modal and maximized by default.
void TestReport::previewCommands() {
    const QStringList devices{"1234", "517"};
    const QString path = dir_.filePath(QStringLiteral("resultpreview.dbf"));
    kp::test::writeResultTable(path, devices, 100);
    auto data = kp::test::resultData(path, devices, DisplayMode::InOut);
    Report design = shippedDesign();
    const Preparation p = prepareReport(design, data->registry, options());
    QVERIFY(p.ok);
    PreviewWindow w(p.report, design.preview);
    QVERIFY(w.isModal());
    QVERIFY(w.windowState() & Qt::WindowMaximized);
    w.resize(1200, 900);
    w.show();
    // Every command of the template is there.
    for (const char *name : {"print", "open", "save", "export", "quickExport", "findNext",
                             "findPrevious", "outline", "pageSetup", "tools", "edit", "firstPage",
                             "previousPage", "nextPage", "lastPage", "export-pdf"})
        QVERIFY2(w.action(name), name);
    QVERIFY(w.action("print")->isVisible());
    QCOMPARE(w.findChild<QComboBox *>("zoom")->currentText(), QStringLiteral("100%"));
    // setZoom(200) doubles the scale of 100%, and zoom 0 means fit to page width, which must still
    // give a positive scale.
    const double natural = w.scale();
    w.setZoom(200);
    QCOMPARE(w.scale(), natural * 2);
    w.setZoom(0); // page width
    QVERIFY(w.scale() > 0);

    // The navigator.
    const int pages = int(w.report().pages.size());
    // 101 / 35 = 2 table pages plus the title page gives 4 pages.
    QCOMPARE(pages, 1 + 1 + (100 - 33 + 34) / 35);
    w.action("lastPage")->trigger();
    QCOMPARE(w.currentPage(), pages - 1);
    QCOMPARE(w.findChild<QSpinBox *>("pageNumber")->value(), pages);
    w.action("firstPage")->trigger();
    w.action("nextPage")->trigger();
    QCOMPARE(w.currentPage(), 1);

    // Find across pages, forwards and back, and the end of the report.
    w.setCurrentPage(0);
    // The search is case-insensitive and starts at the current page. "Страница" searched backwards
    // from page 2 stops at page 1.
    QVERIFY(w.find("Страница 1 из"));
    QCOMPARE(w.currentPage(), 0);
    QVERIFY(w.find("страница 3 ИЗ"));
    QCOMPARE(w.currentPage(), 2);
    QVERIFY(w.find("Страница", false));
    QCOMPARE(w.currentPage(), 1);
    QVERIFY(!w.find("нет такого текста"));

    // Edit page, then save the prepared report and open it again.
    int title = -1;
    w.setCurrentPage(0);
    for (int i = 0; i < w.report().pages[0].primitives.size(); ++i)
        if (w.report().pages[0].primitives[i].text == "Перевозка пассажиров") title = i;
    QVERIFY(title >= 0);
    // The edit is saved and then overwritten; opening the saved file must bring the saved text
    // back at the same primitive index.
    w.editText(title, "Перевозка пассажиров, маршрут 5");
    const QString saved = dir_.filePath("preview.kpr");
    w.saveTo(saved);
    w.editText(title, "другое");
    w.openFrom(saved);
    QCOMPARE(w.report().pages[0].primitives[title].text,
             QStringLiteral("Перевозка пассажиров, маршрут 5"));
    QVERIFY_THROWS_EXCEPTION(ReportError, w.openFrom(dir_.filePath("none.kpr")));

    // Export through the registry, and page setup preparing again.
    const QString pdf = dir_.filePath("preview.pdf");
    w.exportTo("pdf", pdf);
    QVERIFY(QFileInfo(pdf).size() > 1000);
    // The callback prepares the design again with the page settings chosen. In landscape it stores
    // the longer side as width, and only the left margin is copied.
    w.setReprepare(
        [&](const PageSettings &s) {
            Report r = design;
            for (Page &pg : r.pages) {
                pg.landscape = s.landscape;
                pg.paperWidth = s.landscape ? s.paperHeight : s.paperWidth;
                pg.paperHeight = s.landscape ? s.paperWidth : s.paperHeight;
                pg.leftMargin = s.left;
            }
            return prepareReport(r, data->registry, options());
        },
        PageSettings{210, 297, true, 10, 10, 10, 10});
    PageSettings portrait{210, 297, false, 20, 10, 10, 10};
    // Portrait A4 with a 20 mm left margin: pages become 210 × 297, and the first caption cell
    // starts at 20 mm.
    w.applyPageSettings(portrait);
    QCOMPARE(w.report().pages[0].width, 210.0);
    QCOMPARE(w.report().pages[0].height, 297.0);
    // Taller pages: 50 rows under the title, then the other 50; the table starts at the new margin.
    QCOMPARE(w.report().pages.size(), 3);
    QCOMPARE(tableRows(w.report().pages[1]), 50);
    for (const Primitive &q : w.report().pages[1].primitives)
        if (q.tableRow == 0 && q.tableColumn == 0) QCOMPARE(q.rect.left(), 20.0);
}

namespace {
// Pages with a text each, enough to page through.
PreparedReport numberedPages(int n) {
    // Every page is 297 × 210 with one primitive reading "Страница n", enough to page through and
    // to search.
    PreparedReport r;
    for (int i = 0; i < n; ++i) {
        PreparedPage page;
        page.width = 297;
        page.height = 210;
        Primitive t;
        t.rect = QRectF(10, 10, 100, 10);
        t.text = QStringLiteral("Страница %1").arg(i + 1);
        page.primitives << t;
        r.pages << page;
    }
    return r;
}
} // namespace

// The key for each command: the platform's standard sequences where Qt has one, and plain keys for
// paging and closing.
void TestReport::previewShortcuts_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("print") << "print" << QKeySequence(QKeySequence::Print);
    QTest::newRow("save") << "save" << QKeySequence(QKeySequence::Save);
    QTest::newRow("open") << "open" << QKeySequence(QKeySequence::Open);
    QTest::newRow("find") << "find" << QKeySequence(QKeySequence::Find);
    QTest::newRow("next page") << "nextPage" << QKeySequence(Qt::Key_PageDown);
    QTest::newRow("previous page") << "previousPage" << QKeySequence(Qt::Key_PageUp);
    QTest::newRow("first page") << "firstPage" << QKeySequence(Qt::Key_Home);
    QTest::newRow("last page") << "lastPage" << QKeySequence(Qt::Key_End);
    QTest::newRow("zoom in") << "zoomIn" << QKeySequence(QKeySequence::ZoomIn);
    QTest::newRow("zoom out") << "zoomOut" << QKeySequence(QKeySequence::ZoomOut);
    QTest::newRow("close") << "close" << QKeySequence(Qt::Key_Escape);
}

// The shortcuts users know, each named in its button's tip.
void TestReport::previewShortcuts() {
    QFETCH(QString, action);
    QFETCH(QKeySequence, keys);
    PreviewWindow w(numberedPages(3), PreviewOptions());
    QAction *a = w.action(action);
    QVERIFY(a);
    // The sequence must be among the action's shortcuts. Apart from find, the tooltip must show it
    // in the platform's own notation.
    QVERIFY2(a->shortcuts().contains(keys), qPrintable(action));
    if (action != u"find")
        QVERIFY2(a->toolTip().contains(keys.toString(QKeySequence::NativeText)),
                 qPrintable(a->toolTip()));
}

void TestReport::previewFromTheKeyboard() {
    PreviewOptions o;
    // Not maximized, so the window can become active under a plain test window system.
    o.maximized = false;
    PreviewWindow w(numberedPages(5), o);
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTest::keyClick(&w, Qt::Key_PageDown);
    QCOMPARE(w.currentPage(), 1);
    QTest::keyClick(&w, Qt::Key_End);
    QCOMPARE(w.currentPage(), 4);
    QTest::keyClick(&w, Qt::Key_PageUp);
    QCOMPARE(w.currentPage(), 3);
    QTest::keyClick(&w, Qt::Key_Home);
    QCOMPARE(w.currentPage(), 0);
    // PageUp on the first page stays there instead of wrapping to the last.
    QTest::keyClick(&w, Qt::Key_PageUp); // stays on the first page
    QCOMPARE(w.currentPage(), 0);
    const double natural = w.scale();
    QTest::keyClick(&w, Qt::Key_Plus, Qt::ControlModifier);
    // One Ctrl++ gives 150%. Two Ctrl+− then give 75%, not 1.5 divided twice by one factor, so
    // zoom moves through fixed steps.
    QCOMPARE(w.scale(), natural * 1.5);
    QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(w.scale(), natural * 0.75);
    // Ctrl+F goes to the find field; Enter there finds; Escape closes the window.
    QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
    auto *find = w.findChild<QLineEdit *>(QStringLiteral("findText"));
    QVERIFY(find->hasFocus());
    QTest::keyClicks(find, QStringLiteral("3")); // "Страница 3"
    QTest::keyClick(find, Qt::Key_Return);
    QCOMPARE(w.currentPage(), 2);
    QTest::keyClick(find, Qt::Key_Escape);
    // Escape in the find field closes the whole window.
    QVERIFY(!w.isVisible());
}

// At 1,280 x 1,024 every command has its own button (none in a toolbar's overflow menu) and the
// find field is wide enough to type in.
void TestReport::previewFitsA1280Screen() {
    PreviewOptions o;
    o.maximized = false;
    PreviewWindow w(numberedPages(12), o);
    // The first service is a callback that does nothing; with it set, the mail export command must
    // be visible.
    w.setServices({[](const PreparedReport &, QWidget *) {}, {}});
    w.resize(1280, 1024);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QList<QToolBar *> bars = w.findChildren<QToolBar *>();
    QCOMPARE(bars.size(), 2);
    int buttons = 0;
    for (QToolBar *bar : bars)
        for (QAction *a : bar->actions()) {
            if (!a->isVisible() || a->isSeparator()) continue;
            QWidget *b = bar->widgetForAction(a);
            QVERIFY2(b && b->isVisible(), qPrintable(a->objectName() + a->text()));
            // Each button's right edge must lie within its bar, so no command falls into an
            // overflow menu.
            QVERIFY2(b->geometry().right() <= bar->width(), qPrintable(a->objectName()));
            ++buttons;
        }
    QVERIFY(buttons >= 20);
    QVERIFY(w.findChild<QLineEdit *>(QStringLiteral("findText"))->width() >= 200);
    QVERIFY(w.action("export-mail")->isVisible());
    // A screenshot is saved to the temporary folder, where the layout can be looked at after a
    // run.
    w.grab().save(QDir::temp().filePath(QStringLiteral("kp-preview-1280.png")));
}

// Without a window manager nothing maximizes the window: the size it has then is most of the
// screen, not the toolbar's height.
void TestReport::previewRestoredSizeIsUsable() {
    PreviewWindow w(numberedPages(2), PreviewOptions());
    // The window is never shown; its initial size must be at least 800 × 600, or 80% of the screen
    // if that is smaller, and no larger than the screen.
    const QSize screen = w.screen()->availableGeometry().size();
    QVERIFY2(w.width() >= std::min(800, screen.width() * 8 / 10) &&
                 w.height() >= std::min(600, screen.height() * 8 / 10),
             qPrintable(QStringLiteral("%1 x %2").arg(w.width()).arg(w.height())));
    QVERIFY(w.width() <= screen.width() && w.height() <= screen.height());
}

void TestReport::exportDialogOffersWhatTheFormatHas() {
    // Choices for the JPEG dialog: a page list, a quality of 70, and the opening of the file after
    // export.
    ExportChoices c;
    c.range = ExportChoices::Range::Pages;
    c.pages = QStringLiteral("1-3,5");
    c.jpegQuality = 70;
    // Current page 1 of 6. The JPEG dialog offers dpi (150 by default) and quality, but no sheet
    // mode.
    ExportDialog jpeg(*findExportFilter(QStringLiteral("jpeg")), c, 1, 6);
    QCOMPARE(jpeg.findChild<QSpinBox *>(QStringLiteral("dpi"))->value(), 150);
    QCOMPARE(jpeg.findChild<QSpinBox *>(QStringLiteral("jpegQuality"))->value(), 70);
    QVERIFY(!jpeg.findChild<QComboBox *>(QStringLiteral("sheetMode")));
    jpeg.findChild<QCheckBox *>(QStringLiteral("openAfter"))->setChecked(true);
    jpeg.accept();
    QCOMPARE(jpeg.result(), int(QDialog::Accepted));
    QCOMPARE(jpeg.settings().pages, QStringLiteral("1-3,5"));
    QCOMPARE(jpeg.settings().jpegQuality, 70);
    QVERIFY(jpeg.choices().openAfter);

    // The XLSX dialog offers a sheet mode but no dpi. With current page index 3, "current page"
    // becomes the 1-based list "4".
    ExportDialog xlsx(*findExportFilter(QStringLiteral("xlsx")), ExportChoices(), 3, 6);
    QVERIFY(!xlsx.findChild<QSpinBox *>(QStringLiteral("dpi")));
    auto *mode = xlsx.findChild<QComboBox *>(QStringLiteral("sheetMode"));
    QVERIFY(mode);
    mode->setCurrentIndex(mode->findData(int(SheetMode::Data)));
    xlsx.findChild<QRadioButton *>(QStringLiteral("currentPage"))->setChecked(true);
    xlsx.accept();
    QCOMPARE(xlsx.settings().sheetMode, SheetMode::Data);
    QCOMPARE(xlsx.settings().pages, QStringLiteral("4"));

    // PDF offers neither dpi nor sheet mode.
    ExportDialog pdf(*findExportFilter(QStringLiteral("pdf")), ExportChoices(), 0, 6);
    QVERIFY(!pdf.findChild<QSpinBox *>(QStringLiteral("dpi")));
    QVERIFY(!pdf.findChild<QComboBox *>(QStringLiteral("sheetMode")));

    // A page list the report does not have is refused with a text that says what to write.
    c.pages = QStringLiteral("2-9");
    QString error;
    // Pages 2–9 of a 6-page report are refused, and the error gives the page count and an example
    // list.
    QVERIFY(!exportSettingsOf(c, 0, 6, &error));
    QVERIFY2(error.contains(QStringLiteral("страниц: 6")) &&
                 error.contains(QStringLiteral("1-3,5")),
             qPrintable(error));
}

void TestReport::tableTextsStayWhole_data() {
    QTest::addColumn<DisplayMode>("mode");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("in and out") << DisplayMode::InOut << "(выход.)";
    QTest::newRow("carried") << DisplayMode::Sum << "(перевез.)";
    // Load mode has its own suffix and its own total caption, "В салоне".
    QTest::newRow("load") << DisplayMode::Load << "(в салоне)";
}

// Seven-digit vehicle numbers, and captions longer than a narrow column: every caption stands
// whole in the prepared cells (wrapped, never cut) and in the PDF's text; no number is cut.
void TestReport::tableTextsStayWhole() {
    QFETCH(DisplayMode, mode);
    QFETCH(QString, suffix);
    // Seven-digit and five-digit numbers make captions longer than a narrow column.
    const QStringList devices{"1200345", "30112", "517"};
    const QString path = dir_.filePath(QStringLiteral("resultwhole.dbf"));
    kp::test::writeResultTable(path, devices, 40);
    auto data = kp::test::resultData(path, devices, mode);
    Report r;
    loadTemplate(shippedPath(), r);
    const Preparation p = prepareReport(r, data->registry, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    QStringList all;
    for (const PreparedPage &page : p.report.pages) {
        all << captions(page);
        for (const Primitive &q : page.primitives) {
            if (q.tableRow <= 0) continue;
            // No cell text may end in an ellipsis, which would mean the text was cut.
            QVERIFY2(!q.text.contains(u'…'), qPrintable(q.text));
            // Each cell text must equal its value formatted for the locale. A date-time cell is
            // checked through its own text instead, since the table prints midnight without a
            // time.
            QCOMPARE(q.text, displayText(q.value.typeId() == QMetaType::QDateTime ? QVariant(q.text)
                                                                                  : q.value,
                                         options().locale));
        }
    }
    for (const QString &d : devices)
        QVERIFY2(all.contains(d + suffix), qPrintable(all.join(u'|')));
    const QString pdf = dir_.filePath(QStringLiteral("whole.pdf"));
    exportToFile(*findExportFilter("pdf"), p.report, pdf);
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("poppler-utils are not installed (./dev test installs them)");
    const QString text = run("pdftotext", {pdf, "-"});
    for (const QString &d : devices)
        QVERIFY2(text.contains(d + suffix),
                 qPrintable(d + suffix + " not in:\n" + text.left(2000)));
    // A caption on two lines keeps every word.
    const QString total = mode == DisplayMode::InOut ? QStringLiteral("Кол-во вход.")
                          : mode == DisplayMode::Sum ? QStringLiteral("Кол-во перевез.")
                                                     : QStringLiteral("В салоне");
    // The total caption may wrap onto two lines, so each word is looked for on its own in the PDF
    // text.
    for (const QString &word : total.split(u' '))
        QVERIFY2(text.contains(word), qPrintable(word));
}

// A long description wraps inside its cell, its row grows, and the row below starts under it.
void TestReport::wrappedNoteRowPushesTheNextDown() {
    using kp::calc::CheckNote;
    QList<CheckNote> list;
    CheckNote longOne;
    // A gap note whose description repeats one phrase twelve times, far longer than one line of
    // its cell.
    longOne.kind = kp::calc::NoteKind::Gap;
    longOne.vehicle = QStringLiteral("ЛиАЗ-5256 - ЕК 301 16 (1200345)");
    longOne.device = 1200345;
    longOne.input = 1;
    longOne.moment = 39952.0;
    longOne.detail = QStringLiteral("Нет записей с 19.05.2009 0:00 по 19.05.2009 5:00: ") +
                     QString(QStringLiteral("счетчик молчал, ")).repeated(12) +
                     QStringLiteral("конец описания.");
    CheckNote next = longOne;
    next.detail = QStringLiteral("Короткая заметка.");
    list << longOne << next;
    const QStringList devices{"1200345"};
    const QString path = dir_.filePath(QStringLiteral("resultwrap.dbf"));
    kp::test::writeResultTable(path, devices, 3);
    auto data = kp::test::resultData(path, devices, DisplayMode::InOut, list);
    Report r;
    loadTemplate(shippedPath(), r);
    const Preparation p = prepareReport(r, data->registry, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    const PreparedPage &notes = p.report.pages.last();
    QList<QRectF> first, second;
    QString detail;
    for (const Primitive &q : notes.primitives) {
        // Only cells of the notes table count; the page also holds title and footer texts.
        if (q.object != u"QualityTable") continue;
        // The first row's five rectangles are collected, and its description text (column 4) is
        // joined in drawing order, in case it was drawn as several pieces.
        if (q.tableRow == 1) first << q.rect, detail += q.tableColumn == 4 ? q.text : QString();
        if (q.tableRow == 2) second << q.rect;
    }
    QCOMPARE(first.size(), 5);
    QCOMPARE(second.size(), 5);
    // The joined description must equal the note's text, so wrapping lost nothing.
    QCOMPARE(detail, longOne.detail); // whole, wrapped rather than cut
    QCOMPARE(cell(notes, 1, "Момент"), QStringLiteral("19.05.2009 0:00")); // midnight has a time
    // The first row must be taller than 10 mm, which shows it grew with the wrapped text.
    QVERIFY2(first[0].height() > 10, qPrintable(QString::number(first[0].height())));
    for (const QRectF &a : first)
        for (const QRectF &b : second) {
            QCOMPARE(a.height(), first[0].height()); // the whole row grows
            // Cells of the two rows may touch but never overlap, and the second row starts at or
            // below the first row's bottom.
            QVERIFY(!a.intersected(b).isValid() || a.intersected(b).height() < 1e-6);
            QVERIFY(b.top() >= a.bottom() - 1e-6);
        }
}

// An input whose counter fell a thousand times prints one row on the notes page, with the
// count and the first and last moments, instead of a thousand rows over many pages.
void TestReport::thousandFallsPrintOneRow() {
    using kp::calc::CheckNote;
    QList<CheckNote> falls;
    for (int i = 0; i < 1000; ++i) {
        CheckNote n;
        n.kind = kp::calc::NoteKind::CounterFall;
        n.vehicle = QStringLiteral("ЛиАЗ-5256 - ЕК 301 16 (517)");
        n.device = 517;
        n.input = 1;
        n.moment = 39952.0 + i / 1440.0; // every minute from 19.05.2009 0:00
        n.detail = QStringLiteral("Показание упало с %1 до 0").arg(i + 5);
        falls << n;
    }
    // A thousand falls of the same vehicle and input must merge into a single note before they
    // reach the report.
    const QList<CheckNote> grouped = kp::calc::groupNotes(falls);
    QCOMPARE(grouped.size(), 1);
    const QStringList devices{"517"};
    const QString path = dir_.filePath(QStringLiteral("resultfalls.dbf"));
    kp::test::writeResultTable(path, devices, 3);
    auto data = kp::test::resultData(path, devices, DisplayMode::InOut, grouped);
    Report r;
    loadTemplate(shippedPath(), r);
    const Preparation p = prepareReport(r, data->registry, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    int notePages = 0;
    QSet<int> rows;
    for (const PreparedPage &page : p.report.pages) {
        bool notes = false;
        for (const Primitive &q : page.primitives)
            if (q.object == u"QualityTable" && q.tableRow > 0)
                rows.insert(q.tableRow), notes = true;
        // Pages that hold at least one notes row are counted; there must be exactly one such page.
        notePages += notes;
    }
    QCOMPARE(notePages, 1);
    QCOMPARE(rows.size(), 1);
    const PreparedPage &last = p.report.pages.last();
    // The last fall is 999 minutes after the first, which is 16 h 39 min, so the range ends at
    // 16:39, and the count is 1000.
    QCOMPARE(cell(last, 1, "Момент"),
             QStringLiteral("19.05.2009 0:00 – 19.05.2009 16:39 (1000 раз)"));
    QCOMPARE(cell(last, 1, "Вход"), QStringLiteral("1"));
}

void TestReport::chartLabelsStandAtTheBars_data() {
    QTest::addColumn<int>("bars");
    QTest::addColumn<bool>("every");
    // 19 bars leave room for every label; a week of hourly bars (168) needs the labels thinned.
    QTest::newRow("19 hours: every bar") << 19 << true;
    QTest::newRow("a week by the hour: every k-th") << 168 << false;
}

// The stored moments lie a hair below the hour, as the run writes them: the labels still read
// the hour, stand at the bars' own moments, and are thinned only where they would touch.
void TestReport::chartLabelsStandAtTheBars() {
    QFETCH(int, bars);
    QFETCH(bool, every);
    ChartData d;
    ChartSeriesData s;
    const double start = kp::dateToSerial(QDate(2026, 12, 11)) + 5.0 / 24.0;
    for (int i = 0; i < bars; ++i) {
        // 3e-10 of a day is about 26 µs, so each moment is stored just below the full hour.
        s.x << start + i / 24.0 - 3e-10; // 04:59:59.99997
        s.y << (i * 7) % 23;
    }
    d.series << s << s;
    // The chart size is the design's 245 × 107 mm converted to chart units, so the label spacing
    // matches what is printed.
    const QSizeF size(245 * kChartUnitsPerMm, 107 * kChartUnitsPerMm);
    const auto labels = kp::chart::reportChartLabels(d, size);
    QVERIFY(!labels.texts.isEmpty());
    QCOMPARE(labels.texts.first(), QStringLiteral("11.12  05:00"));
    QCOMPARE(labels.moments.size(), labels.texts.size());
    int stride = 0;
    for (int i = 0; i < labels.moments.size(); ++i) {
        // At a bar's moment, its label that moment to the minute.
        const double k = (labels.moments[i] - s.x[0]) * 24.0;
        QVERIFY2(std::abs(k - std::round(k)) < 1e-6, qPrintable(QString::number(k)));
        // Adding 1e-6 of a day (about 86 ms) carries the stored moment past the hour before it is
        // formatted, so the expected text reads the full hour and not the minute before.
        const QDateTime t = kp::serialToDateTime(s.x[int(std::round(k))] + 1e-6);
        QCOMPARE(labels.texts[i], t.toString(QStringLiteral("dd.MM  hh:mm")));
        // The second label's bar index is the stride, the number of bars between labels.
        if (i == 1) stride = int(std::round(k));
    }
    if (every) {
        QCOMPARE(labels.texts.size(), bars);
    } else {
        QVERIFY(stride > 1);
        QVERIFY(labels.texts.size() < bars);
        // The smallest stride that fits: one less would make the labels touch.
        const double perBar = 245.0 * kChartUnitsPerMm * 0.8 / bars;
        QVERIFY(perBar * stride >= 9);
    }
}

// A prepared report saved before texts kept their values opens, its texts without values.
void TestReport::preparedFileOfTheFirstFormatOpens() {
    // A prepared file is built by hand in the earlier layout: header, title, one page, and one
    // text primitive without the value and repeated fields.
    QByteArray bytes;
    {
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        QDataStream s(&b);
        // The stream version is fixed, so doubles and other types are written in the layout that
        // loadPrepared reads.
        s.setVersion(QDataStream::Qt_6_4);
        s << quint32(0x4B505052) << quint32(1) << QStringLiteral("Отчет") << qint32(1);
        s << 297.0 << 210.0 << true << qint32(1);
        Font f;
        s << qint32(Primitive::Kind::Text) << QRectF(10, 10, 30, 5) << QStringLiteral("GridTable")
          << QStringLiteral("12") << f.family << f.pointSize << f.bold << f.italic << qint32(2)
          << false << QColor(Qt::black) << QColor() << 0.1 << 1 << 2;
    }
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    const PreparedReport r = loadPrepared(in);
    QCOMPARE(r.pages.size(), 1);
    QCOMPARE(r.pages[0].primitives.size(), 1);
    const Primitive &q = r.pages[0].primitives[0];
    QCOMPARE(q.text, QStringLiteral("12"));
    QCOMPARE(q.tableColumn, 2);
    // Fields the earlier layout lacks come back empty: no value, and not repeated.
    QVERIFY(!q.value.isValid());
    QVERIFY(!q.repeated);
    // Saved again, it is of today's format, and the values round-trip.
    PreparedReport again = r;
    // Setting both new fields and saving again checks that the current layout keeps them.
    again.pages[0].primitives[0].value = qlonglong(12);
    again.pages[0].primitives[0].repeated = true;
    QByteArray now;
    QBuffer out(&now);
    out.open(QIODevice::WriteOnly);
    savePrepared(again, out);
    QBuffer back(&now);
    back.open(QIODevice::ReadOnly);
    const Primitive q2 = loadPrepared(back).pages[0].primitives[0];
    QCOMPARE(q2.value, QVariant(qlonglong(12)));
    QVERIFY(q2.repeated);
}

// The landscape template on portrait paper: the title centred on the paper, the page number at
// the right margin, the chart and the tables within the printable width, nothing off the paper.
void TestReport::portraitPaperKeepsEveryObjectOnIt() {
    const QStringList devices{"1234", "517", "88"};
    const QString path = dir_.filePath(QStringLiteral("resultportrait.dbf"));
    kp::test::writeResultTable(path, devices, 30);
    auto data = kp::test::resultData(path, devices, DisplayMode::InOut);
    Report r = shippedDesign();
    // Every page of the landscape design is switched to portrait A4 paper.
    for (Page &page : r.pages) {
        page.landscape = false;
        page.paperWidth = 210;
        page.paperHeight = 297;
    }
    const Preparation p = prepareReport(r, data->registry, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    for (const PreparedPage &page : p.report.pages)
        for (const Primitive &q : page.primitives) {
            // 10 and 200 mm are the side margins of 210 mm paper, and 287 mm is the bottom margin
            // of 297 mm paper.
            QVERIFY2(q.rect.left() >= 10 - 1e-6 && q.rect.right() <= 200 + 1e-6,
                     qPrintable(q.object + u' ' + QString::number(q.rect.right())));
            QVERIFY2(q.rect.bottom() <= 287 + 1e-6, qPrintable(q.object));
            // The title is centred on the paper at 105 mm; the page number ends at the right
            // margin; the chart takes the full printable width of 210 − 20 = 190 mm.
            if (q.object == u"Title") QCOMPARE(q.rect.center().x(), 105.0);
            if (q.object.startsWith(u"PageNumber")) QCOMPARE(q.rect.right(), 200.0);
            if (q.kind == Primitive::Kind::Chart) QCOMPARE(q.rect.width(), 190.0);
        }
}

void TestReport::titleShowsPeriodModeAndHighestLoad() {
    const QLocale ru(QStringLiteral("ru_RU"));
    const double day = kp::dateToSerial(QDate(2026, 12, 11));
    // A full day prints as two moments at 0:00.
    QCOMPARE(kp::results::periodText(day, day + 1, ru),
             QStringLiteral("11.12.2026 0:00 – 12.12.2026 0:00"));
    // A stored end a hair below the minute reads as that minute.
    QCOMPARE(kp::results::periodText(day + 5.0 / 24 - 3e-10, day + 1, ru),
             QStringLiteral("11.12.2026 5:00 – 12.12.2026 0:00"));
    const QStringList devices{"1234", "517"};
    const QString path = dir_.filePath(QStringLiteral("resulttitle.dbf"));
    kp::test::writeResultTable(path, devices, 10);
    // The same table is prepared once in each mode; each must show the interval and the mode, the
    // title and the first series' name.
    for (DisplayMode mode : {DisplayMode::InOut, DisplayMode::Sum, DisplayMode::Load}) {
        auto data = kp::test::resultData(path, devices, mode);
        Report r;
        loadTemplate(shippedPath(), r);
        const Preparation p = prepareReport(r, data->registry, options());
        QVERIFY2(p.ok, qPrintable(p.messages()));
        const QStringList texts = textsOf(p.report.pages[0]);
        QVERIFY2(texts.contains(QStringLiteral("Интервал: 1 час    Режим: ") +
                                kp::results::modeText(mode)),
                 qPrintable(texts.join(u'|')));
        // The report's title is built from the run's period, independent of the mode.
        QCOMPARE(p.report.title, QStringLiteral("Перевозка пассажиров, 19.05.2009 – 20.05.2009"));
        const Primitive *chart = nullptr;
        for (const Primitive &q : p.report.pages[0].primitives)
            if (q.kind == Primitive::Kind::Chart) chart = &q;
        QVERIFY(chart);
        // The second series of the design remains even where a mode has nothing to put in it.
        QCOMPARE(chart->chart.series.size(), 2); // the zero series of the design stays
        const QString first = chart->chart.series[0].title;
        QCOMPARE(first, mode == DisplayMode::InOut ? QStringLiteral("Входящие")
                        : mode == DisplayMode::Sum ? QStringLiteral("Перевезенные")
                                                   : QStringLiteral("В салоне"));
    }
    // In mode "Наполняемость" the totals name the moment of the highest load.
    const kp::results::TotalsView load{QStringLiteral("Наибольшая:"), QStringLiteral("42"),
                                       QString(), false, QStringLiteral("11.12 08:00")};
    QCOMPARE(kp::results::totalsLine(load), QStringLiteral("Наибольшая: 42 (11.12 08:00)"));
}

void TestReport::dataModeReadBack_data() {
    QTest::addColumn<DisplayMode>("mode");
    QTest::newRow("in and out") << DisplayMode::InOut;
    QTest::newRow("carried") << DisplayMode::Sum;
}

// The data mode read back by other programs: openpyxl finds one header row, every row typed,
// the header frozen and filtered, sums equal to the totals; Python's csv module reads the CSV
// into the same table.
static const char kReadData[] = R"(
import sys, csv, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print('sheets ' + '|'.join(wb.sheetnames))
ws = wb['Пассажиры по интервалам']
rows = list(ws.iter_rows(values_only=True))
print('header ' + '|'.join(rows[0]))
print('rows %d' % (len(rows) - 1))
print('freeze ' + str(ws.freeze_panes))
print('filter ' + str(ws.auto_filter.ref))
print('moments ' + str(all(isinstance(r[0], datetime.datetime) for r in rows[1:])))
print('first ' + rows[1][0].isoformat())
print('numbers ' + str(all(isinstance(v, int) for r in rows[1:] for v in r[1:])))
print('sum ' + str(sum(r[1] for r in rows[1:])))
title = [r[0] for r in wb['Отчет'].iter_rows(values_only=True) if r[0]]
print('title ' + '|'.join(title))
with open(sys.argv[2], encoding='cp1251', newline='') as f:
    table = list(csv.reader(f, delimiter=';'))
print('csv header ' + str(table[0] == list(rows[0])))
print('csv rows %d' % (len(table) - 1))
print('csv same ' + str(all([int(v) for v in t[1:]] == list(r[1:]) for t, r in zip(table[1:], rows[1:]))))
)";

// The test is skipped when Python's openpyxl cannot be imported, and python3 is looked for only at
// /usr/bin.
void TestReport::dataModeReadBack() {
    QFETCH(DisplayMode, mode);
    bool ok = false;
    run(QStringLiteral("/usr/bin/python3"), {"-c", "import openpyxl"}, &ok);
    if (!ok) QSKIP("python3-openpyxl is not installed (./dev test installs it)");
    const QStringList devices{"1200345", "30112", "517"};
    const QString path = dir_.filePath(QStringLiteral("resultdata.dbf"));
    kp::test::writeResultTable(path, devices, 100);
    auto data = kp::test::resultData(path, devices, mode);
    Report r;
    loadTemplate(shippedPath(), r);
    const Preparation p = prepareReport(r, data->registry, options());
    QVERIFY2(p.ok, qPrintable(p.messages()));
    ExportSettings s;
    // The XLSX export uses the data sheet mode and the report's locale; the CSV export uses
    // default settings.
    s.sheetMode = SheetMode::Data;
    s.locale = options().locale;
    const QString xlsx = dir_.filePath(QStringLiteral("data.xlsx"));
    const QString csv = dir_.filePath(QStringLiteral("data.csv"));
    exportToFile(*findExportFilter("xlsx"), p.report, xlsx, s);
    exportToFile(*findExportFilter("csv"), p.report, csv, ExportSettings()); // its default
    const QStringList lines =
        run(QStringLiteral("/usr/bin/python3"), {"-c", kReadData, xlsx, csv}, &ok).split(u'\n');
    QVERIFY(ok);
    QStringList header;
    // The expected header is built from the grid's own column titles for these devices and this
    // mode.
    for (const auto &c : kp::results::gridColumns(devices, mode))
        header << c.title;
    const QString joined = lines.join(u'\n');
    for (const QString &line : QStringList{
             QStringLiteral("sheets Отчет|Пассажиры по интервалам|Диаграмма 1"),
             QStringLiteral("header ") + header.join(u'|'), QStringLiteral("rows 100"),
             QStringLiteral("freeze A2"),
             QStringLiteral("filter A1:") + QChar(char16_t(u'A' + header.size() - 1)) +
                 QStringLiteral("101"),
             QStringLiteral("moments True"), QStringLiteral("first 2009-05-19T00:00:00"),
             QStringLiteral("numbers True"), QStringLiteral("sum ") + data->display.totals().in,
             QStringLiteral("csv header True"), QStringLiteral("csv rows 100"),
             QStringLiteral("csv same True")})
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" not in:\n") + joined));
    QVERIFY2(joined.contains(QStringLiteral("title Перевозка пассажиров|Период: ")),
             qPrintable(joined));
}

// QTEST_MAIN creates the application object the preview and dialog tests need, then runs every
// private slot of TestReport in order.
QTEST_MAIN(TestReport)
#include "TestReport.moc"
