// The export filters over a small prepared report of our own: golden files for the text, CSV
// and HTML output, the Excel XML read back as XML, RTF, the pictures identified by ImageMagick,
// and for every filter: cancel and failure leave the old file, metadata names our program.
#include "ExportFixture.h"
#include "platform/report/export/Export.h"
#include "platform/report/export/Mail.h"
#include "platform/report/model/ReportError.h"
#include "platform/report/preview/MailDialog.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

using namespace kp::report;

namespace {

ExportSettings ruSettings() {
    ExportSettings s;
    s.locale = QLocale(QStringLiteral("ru_RU"));
    s.dpi = 100;
    return s;
}

QByteArray exported(const QString &id, const PreparedReport &r,
                    const ExportSettings &s = ruSettings()) {
    const ExportFilter *f = findExportFilter(id);
    if (!f) qFatal("no filter %s", qPrintable(id));
    QBuffer b;
    b.open(QIODevice::ReadWrite);
    f->write(r, b, s);
    return b.data();
}

QString fromCp1251(const QByteArray &b) {
    QStringDecoder d("windows-1251");
    return d.decode(b);
}

QString goldenPath(const QString &name) {
    return qEnvironmentVariable("KP_SOURCE_DIR") + QStringLiteral("/tests/data/exports/") + name;
}

// Runs a reader; the test fails when it does not run or fails.
QString run(const QString &program, const QStringList &args, bool *ok = nullptr) {
    QProcess p;
    p.start(program, args);
    const bool done = p.waitForFinished(60000);
    const bool good = done && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok) *ok = good;
    if (!good) qWarning("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

bool have(const char *program) { return !QStandardPaths::findExecutable(program).isEmpty(); }

} // namespace

class TestExports : public QObject {
    Q_OBJECT
private slots:
    void goldenFiles_data();
    void goldenFiles();
    void csvAndTextAreWindows1251();
    void excelXmlKeepsTypesAndRows();
    void rtfHasTextPicturesAndFooters();
    void imagesOnePerPage_data();
    void imagesOnePerPage();
    void jpegFailureIsReportedNotFatal();
    void everyFilterCancelsAndFailsCleanly_data();
    void everyFilterCancelsAndFailsCleanly();
    void xlsxReadBackWithOpenpyxl_data();
    void xlsxReadBackWithOpenpyxl();
    void odfReadBackWithOdfpy_data();
    void odfReadBackWithOdfpy();
    void mailSettingsKeepNoPassword();
    void mailReachesALocalSink();
    void mailFailuresAreClear_data();
    void mailFailuresAreClear();
    void mailDialogSendsAndKeepsSettings();
    void pageRangeSelectsPages_data();
    void pageRangeSelectsPages();
    void metadataNamesOurProgram_data();
    void metadataNamesOurProgram();

private:
    QTemporaryDir dir_;
};

void TestExports::goldenFiles_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("golden");
    QTest::newRow("text") << "txt"
                          << "fixture.txt";
    QTest::newRow("csv") << "csv"
                         << "fixture.csv";
    QTest::newRow("html") << "html"
                          << "fixture.html";
}

void TestExports::goldenFiles() {
    QFETCH(QString, id);
    QFETCH(QString, golden);
    ExportSettings s = ruSettings();
    s.title = QStringLiteral("Отчет");
    const QByteArray out = exported(id, kp::test::exportFixture(), s);
    QFile f(goldenPath(golden));
    if (qEnvironmentVariableIsSet("KP_UPDATE_GOLDEN")) {
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(out);
        f.close();
    }
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
    QCOMPARE(out, f.readAll());
}

void TestExports::csvAndTextAreWindows1251() {
    const PreparedReport r = kp::test::exportFixture();
    const QByteArray csv = exported(QStringLiteral("csv"), r);
    // "Время" in Windows-1251, a quoted field with its quotes doubled, Windows line ends.
    QVERIFY(csv.contains("\xC2\xF0\xE5\xEC\xFF;"));
    QVERIFY(csv.contains(";\"a;b \"\"c\"\"\""));
    QVERIFY(!csv.contains('\n' + QByteArray(1, '\n')));
    // The data mode, CSV's own: the table alone, its caption row and its rows, every field.
    const QStringList lines = fromCp1251(csv).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(lines, QStringList({"Время;Кол-во вход.;Примечание",
                                 "19.05.2009 13:00:00;12;\"a;b \"\"c\"\"\"",
                                 "19.05.2009 14:00:00;1,5;", "20.05.2009;0;текст"}));
    // The page layout: one line per row with text: title, period, footer, caption, 4 table
    // rows, footer.
    ExportSettings pages = ruSettings();
    pages.sheetMode = SheetMode::PageLayout;
    const QStringList laid = fromCp1251(exported(QStringLiteral("csv"), r, pages))
                                 .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    QCOMPARE(laid.size(), 9);
    QCOMPARE(laid[4], QStringLiteral("Время;Кол-во вход.;Примечание"));
    QCOMPARE(laid[6], QStringLiteral("19.05.2009 14:00:00;1,5"));

    const QString text = fromCp1251(exported(QStringLiteral("txt"), r));
    QVERIFY(!text.contains(QStringLiteral("\r\n\r\n"))); // no empty lines
    QVERIFY(!text.contains(u'|') && !text.contains(u'─'));
    QVERIFY(text.contains(QStringLiteral("Пассажиры по интервалам")));
    QVERIFY(QRegularExpression(QStringLiteral("19\\.05\\.2009 13:00:00 +12 +a;b \"c\""))
                .match(text)
                .hasMatch());
}

void TestExports::excelXmlKeepsTypesAndRows() {
    const QByteArray xml = exported(QStringLiteral("xml"), kp::test::exportFixture());
    QXmlStreamReader rd(xml);
    QStringList types, values;
    int rows = 0, breaks = 0, worksheets = 0;
    QString author;
    while (!rd.atEnd()) {
        rd.readNext();
        if (!rd.isStartElement()) continue;
        if (rd.name() == u"Row" && worksheets == 1) ++rows;
        if (rd.name() == u"RowBreak") ++breaks;
        if (rd.name() == u"Worksheet") ++worksheets;
        if (rd.name() == u"Author") author = rd.readElementText();
        if (rd.name() == u"Data" && worksheets == 1) {
            types << rd.attributes().value(QStringLiteral("ss:Type")).toString();
            if (types.last().isEmpty())
                types.last() = rd.attributes().value(QStringLiteral("Type")).toString();
            values << rd.readElementText();
        }
    }
    QVERIFY2(!rd.hasError(), qPrintable(rd.errorString()));
    QCOMPARE(author, programName());
    QCOMPARE(worksheets, 2); // the report and the chart's series
    QCOMPARE(breaks, 1);
    // Empty rows stay: page one alone has title, gap, period, gap, chart, gap, footer rows.
    QVERIFY2(rows >= 14, qPrintable(QString::number(rows)));
    auto typeOf = [&](const QString &v) { return types.value(int(values.indexOf(v))); };
    QCOMPARE(typeOf(QStringLiteral("12")), QStringLiteral("Number"));
    QCOMPARE(typeOf(QStringLiteral("1.5")), QStringLiteral("Number"));
    QCOMPARE(typeOf(QStringLiteral("2009-05-19T13:00:00.000")), QStringLiteral("DateTime"));
    QCOMPARE(typeOf(QStringLiteral("2009-05-20T00:00:00.000")), QStringLiteral("DateTime"));
    QCOMPARE(typeOf(QStringLiteral("Время")), QStringLiteral("String"));
    QCOMPARE(typeOf(QStringLiteral("Страница 2 из 2")), QStringLiteral("String"));
}

void TestExports::rtfHasTextPicturesAndFooters() {
    const QByteArray rtf = exported(QStringLiteral("rtf"), kp::test::exportFixture());
    QVERIFY(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1251"));
    QCOMPARE(rtf.count('{'), rtf.count('}'));
    QCOMPARE(rtf.count("\\pngblip"), 1);       // the chart
    QCOMPARE(rtf.count("\\sectd"), 1);         // one paper size
    QCOMPARE(rtf.count("\\page\\par"), 1);     // and a page break between the pages
    QVERIFY(rtf.contains("\\u1057?\\u1090?")); // "Ст" of the footer, as its text
    QVERIFY(!rtf.contains("{\\footer"));
    QVERIFY(rtf.contains("a;b \"c\""));
    if (!have("soffice")) return; // LibreOffice is no test dependency: where it is, it reads it
    const QString path = dir_.filePath(QStringLiteral("r.rtf"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(rtf);
    f.close();
    bool ok = false;
    run(QStringLiteral("soffice"),
        {"-env:UserInstallation=file://" + dir_.filePath(QStringLiteral("lo")), "--headless",
         "--convert-to", "txt:Text (encoded):UTF8", "--outdir", dir_.path(), path},
        &ok);
    QVERIFY(ok);
    QFile txt(dir_.filePath(QStringLiteral("r.txt")));
    QVERIFY(txt.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(txt.readAll());
    QVERIFY2(text.contains(QStringLiteral("Перевозка пассажиров")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Страница 2 из 2")));
    QVERIFY(text.contains(QStringLiteral("a;b \"c\"")));
}

void TestExports::imagesOnePerPage_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("frames");
    QTest::newRow("bmp") << "bmp" << 3 << 1;
    QTest::newRow("jpeg") << "jpeg" << 3 << 1;
    QTest::newRow("gif") << "gif" << 3 << 1;
    QTest::newRow("tiff") << "tiff" << 1 << 3;
}

void TestExports::imagesOnePerPage() {
    QFETCH(QString, id);
    QFETCH(int, files);
    QFETCH(int, frames);
    if (!have("identify")) QSKIP("ImageMagick is not installed (./dev test installs it)");
    const ExportFilter *f = findExportFilter(id);
    QVERIFY(f);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("report.") + f->extension);
    ExportSettings s = ruSettings();
    s.dpi = 100;
    exportToFile(*f, kp::test::repeatedFixture(3), path, s);
    const QStringList names = exportFileNames(*f, path, 3);
    QCOMPARE(names.size(), files);
    if (files > 1) // numbered with leading zeros, so that they sort by page
        QVERIFY2(names[1].endsWith(QStringLiteral("report-02.") + f->extension),
                 qPrintable(names[1]));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), files);
    for (const QString &name : names) {
        bool ok = false;
        const QString info =
            run(QStringLiteral("identify"), {"-format", "%w %h %x %U\n", name}, &ok);
        QVERIFY(ok);
        const QStringList lines = info.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), frames);
        for (const QString &l : lines) {
            // A4 landscape at 100 dots an inch: 297 mm and 210 mm.
            QVERIFY2(l.startsWith(QStringLiteral("1169 827")), qPrintable(l));
            if (id == u"gif") continue; // GIF keeps no resolution
            const QStringList fields = l.split(u' ');
            const double dpi =
                fields.value(2).toDouble() * (fields.value(3).contains(u"Centimeter") ? 2.54 : 1);
            QVERIFY2(std::abs(dpi - 100) < 0.5, qPrintable(l));
        }
    }
    // The second page is the table: its pixels differ from the first page's.
    if (files > 1) {
        QImage a(names[0]), b(names[1]);
        QVERIFY(!a.isNull() && !b.isNull());
        QVERIFY(a != b);
        QCOMPARE(a.pixelColor(2, 2), QColor(Qt::white)); // white paper stays white
    }
}

void TestExports::jpegFailureIsReportedNotFatal() {
    // A page too large for JPEG (more than 65,500 dots) makes the library fail: the filter
    // reports it instead of ending the program.
    PreparedReport r;
    PreparedPage p;
    p.width = 1700;
    p.height = 5;
    r.pages << p;
    ExportSettings s = ruSettings();
    s.dpi = 1200;
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    try {
        exportJpeg(r, b, s);
        QFAIL("no error");
    } catch (const ReportError &e) {
        QVERIFY2(e.details().message.contains(QStringLiteral("JPEG")), e.what());
    }
}

void TestExports::everyFilterCancelsAndFailsCleanly_data() {
    QTest::addColumn<QString>("id");
    for (const ExportFilter &f : exportFilters())
        QTest::newRow(qPrintable(f.id)) << f.id;
}

void TestExports::everyFilterCancelsAndFailsCleanly() {
    QFETCH(QString, id);
    const ExportFilter *f = findExportFilter(id);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("old.") + f->extension);
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    ExportSettings s = ruSettings();
    int calls = 0;
    s.progress = [&](int done, int total) {
        ++calls;
        return done < total; // stops at the last page
    };
    QVERIFY_THROWS_EXCEPTION(ExportCancelled, exportToFile(*f, kp::test::exportFixture(), path, s));
    QVERIFY(calls >= 1);
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("old"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter(f->extension).size(), 1);

    // A folder that does not exist: the failure names the file and the step.
    const QString bad = dir.filePath(QStringLiteral("нет/отчет.") + f->extension);
    try {
        exportToFile(*f, kp::test::exportFixture(), bad, ruSettings());
        QFAIL("no error");
    } catch (const ReportError &e) {
        QCOMPARE(e.details().file, exportFileNames(*f, bad, 2).first());
        QVERIFY2(!e.details().operation.isEmpty(), e.what()); // the step that failed
        // The format first, and each sentence once.
        QVERIFY2(e.message().startsWith(f->title + QStringLiteral(": ")), e.what());
        QCOMPARE(e.message().count(QStringLiteral("Прежний файл не изменен"), Qt::CaseInsensitive),
                 1);
    }
}

void TestExports::xlsxReadBackWithOpenpyxl_data() {
    QTest::addColumn<int>("arrangement");
    QTest::addColumn<QString>("grouping");
    QTest::newRow("side by side") << int(ChartArrangement::SideBySide) << "clustered";
    QTest::newRow("stacked") << int(ChartArrangement::Stacked) << "stacked";
}

// What openpyxl reads: the typed cells, the page breaks, the footers, the chart's kind and the
// values of the cells its series refer to.
static const char kReadXlsx[] = R"(
import sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Отчет']
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is not None:
            cells[str(c.value) if not isinstance(c.value, str) else c.value] = c
def kind(text):
    for c in ws.iter_rows():
        for x in c:
            if isinstance(x.value, str) and x.value == text: return 'text'
    return None
out = []
for v in ws.iter_rows(values_only=True):
    for x in v:
        if isinstance(x, datetime.datetime): out.append('date ' + x.isoformat())
        elif isinstance(x, (int, float)) and not isinstance(x, bool): out.append('number %g' % x)
out.append('breaks %d' % len(ws.row_breaks.brk))
out.append('footer ' + str(kind('Страница 2 из 2')))
out.append('creator ' + wb.properties.creator)
for ch in ws._charts:
    out.append('chart %s %s' % (ch.tagname, ch.grouping))
    for s in ch.series:
        ref = s.val.numRef.f
        sheet, rng = ref.rsplit('!', 1)
        sheet = sheet.strip("'")
        vals = [c.value for r in wb[sheet][rng.replace('$', '')] for c in r]
        out.append('series ' + ' '.join('%g' % v for v in vals))
print('\n'.join(out))
)";

void TestExports::xlsxReadBackWithOpenpyxl() {
    QFETCH(int, arrangement);
    QFETCH(QString, grouping);
    bool ok = false;
    run(QStringLiteral("/usr/bin/python3"), {"-c", "import openpyxl"}, &ok);
    if (!ok) QSKIP("python3-openpyxl is not installed (./dev test installs it)");
    PreparedReport r = kp::test::exportFixture();
    r.pages[0].primitives[2].chart.arrangement = ChartArrangement(arrangement);
    const QString path = dir_.filePath(QStringLiteral("r.xlsx"));
    exportToFile(*findExportFilter(QStringLiteral("xlsx")), r, path, ruSettings());
    const QStringList lines =
        run(QStringLiteral("/usr/bin/python3"), {"-c", kReadXlsx, path}, &ok).split(u'\n');
    QVERIFY(ok);
    QVERIFY2(lines.contains(QStringLiteral("number 12")), qPrintable(lines.join(u'|')));
    QVERIFY(lines.contains(QStringLiteral("number 1.5")));
    QVERIFY(lines.contains(QStringLiteral("number 0")));
    QVERIFY(lines.contains(QStringLiteral("date 2009-05-19T13:00:00")));
    QVERIFY(lines.contains(QStringLiteral("date 2009-05-20T00:00:00")));
    QVERIFY(lines.contains(QStringLiteral("breaks 1")));
    QVERIFY(lines.contains(QStringLiteral("footer text")));
    QVERIFY(lines.contains(QStringLiteral("creator ") + programName()));
    QVERIFY2(lines.contains(QStringLiteral("chart barChart ") + grouping),
             qPrintable(lines.join(u'|')));
    QVERIFY(lines.contains(QStringLiteral("series 3 5 0")));
    QVERIFY(lines.contains(QStringLiteral("series 1 2 4")));
    const QByteArray app = [&] {
        QProcess p;
        p.start(QStringLiteral("unzip"), {"-p", path, "docProps/app.xml"});
        p.waitForFinished();
        return p.readAllStandardOutput();
    }();
    if (!app.isEmpty()) QVERIFY(app.contains("<Application>kelvon-passengers</Application>"));
}

void TestExports::odfReadBackWithOdfpy_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("mime");
    QTest::newRow("ods") << "ods"
                         << "application/vnd.oasis.opendocument.spreadsheet";
    QTest::newRow("odt") << "odt"
                         << "application/vnd.oasis.opendocument.text";
}

// The cells (with their value types) and paragraphs as python3-odf reads them.
static const char kReadOdf[] = R"(
import sys
from odf.opendocument import load
from odf import table, text, meta, draw
doc = load(sys.argv[1])
out = []
for c in doc.getElementsByType(table.TableCell):
    t = c.getAttribute('valuetype')
    if t:
        ps = ' / '.join(str(p) for p in c.getElementsByType(text.P))
        v = c.getAttribute('value') or c.getAttribute('datevalue') or ''
        out.append('cell %s %s %s' % (t, v, ps))
out.append('tables %d' % len(doc.getElementsByType(table.Table)))
out.append('images %d' % len(doc.getElementsByType(draw.Image)))
out.append('generator ' + str(doc.getElementsByType(meta.Generator)[0]))
print('\n'.join(out))
)";

void TestExports::odfReadBackWithOdfpy() {
    QFETCH(QString, id);
    QFETCH(QString, mime);
    const QByteArray bytes = exported(id, kp::test::exportFixture());
    // The first entry is "mimetype", stored (method 0), its text the format's type.
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    QCOMPARE(quint8(bytes[8]) | quint8(bytes[9]) << 8, 0);
    const int nameLength = quint8(bytes[26]) | quint8(bytes[27]) << 8;
    const int extra = quint8(bytes[28]) | quint8(bytes[29]) << 8;
    QCOMPARE(bytes.mid(30, nameLength), QByteArray("mimetype"));
    QCOMPARE(bytes.mid(30 + nameLength + extra, mime.size()), mime.toLatin1());

    bool ok = false;
    run(QStringLiteral("/usr/bin/python3"), {"-c", "import odf"}, &ok);
    if (!ok) QSKIP("python3-odf is not installed (./dev test installs it)");
    const QString path = dir_.filePath(QStringLiteral("r.") + id);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const QStringList lines =
        run(QStringLiteral("/usr/bin/python3"), {"-c", kReadOdf, path}, &ok).split(u'\n');
    QVERIFY(ok);
    const QString all = lines.join(u'|');
    QVERIFY2(lines.contains(QStringLiteral("cell float 12 12")), qPrintable(all));
    QVERIFY(lines.contains(QStringLiteral("cell float 1.5 1,5")));
    QVERIFY(lines.contains(QStringLiteral("cell date 2009-05-19T13:00:00 19.05.2009 13:00:00")));
    QVERIFY(lines.contains(QStringLiteral("cell string  a;b \"c\"")));
    QVERIFY(lines.contains(QStringLiteral("cell string  Страница 2 из 2")));
    QVERIFY(lines.contains(QStringLiteral("cell string  Перевозка пассажиров")));
    QVERIFY(lines.contains(QStringLiteral("images 1")));
    QVERIFY(lines.contains(QStringLiteral("tables ") + (id == u"ods" ? u'1' : u'2')));
    QVERIFY(lines.contains(QStringLiteral("generator ") + programName()));
}

void TestExports::pageRangeSelectsPages_data() {
    QTest::addColumn<QString>("range");
    QTest::addColumn<QList<int>>("pages"); // empty: refused
    QTest::newRow("all") << "" << QList<int>{1, 2, 3, 4, 5};
    QTest::newRow("one") << "3" << QList<int>{3};
    QTest::newRow("ranges") << " 1-3, 5" << QList<int>{1, 2, 3, 5};
    QTest::newRow("to the end, once each") << "4-,2,4" << QList<int>{4, 5, 2};
    QTest::newRow("past the end") << "2-6" << QList<int>{};
    QTest::newRow("backwards") << "3-1" << QList<int>{};
    QTest::newRow("zero") << "0" << QList<int>{};
    QTest::newRow("words") << "первая" << QList<int>{};
    QTest::newRow("only commas") << ",," << QList<int>{};
}

void TestExports::pageRangeSelectsPages() {
    QFETCH(QString, range);
    QFETCH(QList<int>, pages);
    if (pages.isEmpty()) {
        try {
            pageRange(range, 5);
            QFAIL("no error");
        } catch (const ReportError &e) { // says what was wrong and what to write
            QVERIFY2(e.details().message.contains(QStringLiteral("например 1-3,5")), e.what());
        }
        return;
    }
    QCOMPARE(pageRange(range, 5), pages);
    // The export writes those pages only.
    const PreparedReport r = kp::test::repeatedFixture(5);
    QTemporaryDir dir;
    ExportSettings s = ruSettings();
    s.pages = range;
    const QString path = dir.filePath(QStringLiteral("r.tif"));
    int total = 0;
    s.progress = [&](int, int all) {
        total = all;
        return true;
    };
    exportToFile(*findExportFilter(QStringLiteral("tiff")), r, path, s);
    QCOMPARE(total, int(pages.size()));
}

void TestExports::metadataNamesOurProgram_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("pattern");
    QTest::newRow("html") << "html"
                          << "<meta name=\"generator\" content=\"kelvon-passengers\">";
    QTest::newRow("xml") << "xml"
                         << "<Author>kelvon-passengers</Author>";
    QTest::newRow("rtf") << "rtf"
                         << "{\\author kelvon-passengers}";
    QTest::newRow("tiff") << "tiff"
                          << "kelvon-passengers";
}

void TestExports::metadataNamesOurProgram() {
    QFETCH(QString, id);
    QFETCH(QString, pattern);
    const QByteArray out = exported(id, kp::test::exportFixture());
    QVERIFY(out.contains(pattern.toUtf8()));
}

// ---- e-mail ----

namespace {

// A local SMTP sink: accepts every message into `out`, or refuses every recipient.
const char kSink[] = R"(
import sys, asyncio
from aiosmtpd.controller import Controller
port, out, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
class Handler:
    async def handle_RCPT(self, server, session, envelope, address, options):
        if mode == 'refuse':
            return '550 5.1.1 mailbox unavailable'
        envelope.rcpt_tos.append(address)
        return '250 OK'
    async def handle_DATA(self, server, session, envelope):
        with open(out, 'wb') as f:
            f.write(envelope.original_content or envelope.content)
        return '250 Message accepted'
c = Controller(Handler(), hostname='127.0.0.1', port=port)
c.start()
print('ready', flush=True)
sys.stdin.read()
c.stop()
)";

// The attachment of a received message into a file; prints its name and the decoded subject.
const char kReadMail[] = R"(
import sys, email, email.header
m = email.message_from_bytes(open(sys.argv[1], 'rb').read())
print(str(email.header.make_header(email.header.decode_header(m['Subject']))))
for p in m.walk():
    if p.get_filename():
        open(sys.argv[2], 'wb').write(p.get_payload(decode=True))
        print(str(email.header.make_header(email.header.decode_header(p.get_filename()))))
    elif p.get_content_type() == 'text/plain':
        print(p.get_payload(decode=True).decode('utf-8'))
)";

int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class Sink {
public:
    Sink(const QString &out, const QString &mode) : port_(freePort()) {
        p_.start(QStringLiteral("/usr/bin/python3"),
                 {"-c", kSink, QString::number(port_), out, mode});
        p_.waitForReadyRead(20000);
        ready_ = p_.readAllStandardOutput().contains("ready");
    }
    ~Sink() {
        p_.closeWriteChannel();
        if (!p_.waitForFinished(10000)) p_.kill();
        p_.waitForFinished(5000);
    }
    bool ready() const { return ready_; }
    int port() const { return port_; }

private:
    int port_;
    QProcess p_;
    bool ready_ = false;
};

bool haveSink() {
    bool ok = false;
    run(QStringLiteral("/usr/bin/python3"), {"-c", "import aiosmtpd"}, &ok);
    return ok;
}

MailSettings sinkSettings(int port) {
    MailSettings s;
    s.server = QStringLiteral("127.0.0.1");
    s.port = port;
    s.fromAddress = QStringLiteral("depot@example.org");
    s.fromName = QStringLiteral("Диспетчер");
    s.timeoutSeconds = 10;
    return s;
}

} // namespace

void TestExports::mailSettingsKeepNoPassword() {
    const QString path = dir_.filePath(QStringLiteral("TS/Mail.ini"));
    QDir().mkpath(dir_.filePath(QStringLiteral("TS")));
    const MailSettings defaults = loadMailSettings(path); // no file yet
    QCOMPARE(defaults.port, 25);
    QCOMPARE(defaults.timeoutSeconds, 60);
    QCOMPARE(defaults.readConfirmation, false);
    MailSettings s = sinkSettings(2525);
    s.login = QStringLiteral("depot");
    s.to = QStringLiteral("plan@example.org; city@example.org");
    s.subject = QStringLiteral("Отчет за май");
    s.format = QStringLiteral("xlsx");
    saveMailSettings(path, s);
    const MailSettings back = loadMailSettings(path);
    QCOMPARE(back.server, s.server);
    QCOMPARE(back.port, 2525);
    QCOMPARE(back.login, s.login);
    QCOMPARE(back.to, s.to);
    QCOMPARE(back.subject, s.subject);
    QCOMPARE(back.format, s.format);
    QCOMPARE(back.fromName, s.fromName);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().toLower().contains("password"));
    if (!secretStoreRunning()) QVERIFY(!storeMailPassword(s, QStringLiteral("secret")));
}

void TestExports::mailReachesALocalSink() {
    if (!haveSink()) QSKIP("python3-aiosmtpd is not installed (./dev test installs it)");
    const QString received = dir_.filePath(QStringLiteral("received.eml"));
    Sink sink(received, QStringLiteral("accept"));
    QVERIFY(sink.ready());
    MailMessage m;
    m.to = QStringLiteral("plan@example.org");
    m.subject = QStringLiteral("Перевозка пассажиров за 19.05.2009");
    m.text = QStringLiteral("Отчет во вложении.");
    m.attachment = exported(QStringLiteral("xlsx"), kp::test::exportFixture());
    m.attachmentName = QStringLiteral("Отчет.xlsx");
    m.attachmentType = mimeTypeOf(QStringLiteral("xlsx"));
    sendMail(sinkSettings(sink.port()), QString(), m);
    const QString attachment = dir_.filePath(QStringLiteral("attachment.bin"));
    bool ok = false;
    const QStringList lines =
        run(QStringLiteral("/usr/bin/python3"), {"-c", kReadMail, received, attachment}, &ok)
            .split(u'\n');
    QVERIFY(ok);
    QCOMPARE(lines.value(0), m.subject);
    QVERIFY(lines.contains(m.text));
    QVERIFY(lines.contains(m.attachmentName));
    QFile a(attachment);
    QVERIFY(a.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), m.attachment); // the attachment intact
}

void TestExports::mailFailuresAreClear_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nobody listens") << "closed"
                                    << "не принимает соединение";
    QTest::newRow("recipient refused") << "refuse"
                                       << "сервер отказал (код 550)";
    QTest::newRow("bad address") << "badaddress"
                                 << "адрес получателя";
}

void TestExports::mailFailuresAreClear() {
    QFETCH(QString, mode);
    QFETCH(QString, expected);
    if (mode == u"refuse" && !haveSink()) QSKIP("python3-aiosmtpd is not installed");
    std::unique_ptr<Sink> sink;
    int port = freePort();
    if (mode == u"refuse") {
        sink = std::make_unique<Sink>(dir_.filePath(QStringLiteral("never.eml")), mode);
        QVERIFY(sink->ready());
        port = sink->port();
    }
    MailMessage m;
    m.to = mode == u"badaddress" ? QStringLiteral("plan at example") : QStringLiteral("a@b.org");
    m.subject = QStringLiteral("Отчет");
    m.attachment = QByteArray("data");
    m.attachmentName = QStringLiteral("r.txt");
    m.attachmentType = QStringLiteral("text/plain");
    try {
        sendMail(sinkSettings(port), QString(), m);
        QFAIL("no error");
    } catch (const ReportError &e) {
        const QString text = e.details().message;
        QVERIFY2(text.contains(expected), qPrintable(text));
        QVERIFY(text.startsWith(QStringLiteral("Письмо не отправлено")));
        QVERIFY(text.contains(QStringLiteral("127.0.0.1")));
    }
    QVERIFY(!QFile::exists(dir_.filePath(QStringLiteral("never.eml"))));
}

void TestExports::mailDialogSendsAndKeepsSettings() {
    if (!haveSink()) QSKIP("python3-aiosmtpd is not installed (./dev test installs it)");
    const QString received = dir_.filePath(QStringLiteral("dialog.eml"));
    Sink sink(received, QStringLiteral("accept"));
    QVERIFY(sink.ready());
    const QString ini = dir_.filePath(QStringLiteral("dialog-Mail.ini"));
    saveMailSettings(ini, sinkSettings(sink.port()));
    const PreparedReport r = kp::test::exportFixture();
    MailDialog d(r, ini);
    auto field = [&](const char *name) { return d.findChild<QLineEdit *>(QLatin1String(name)); };
    QVERIFY(field("to") && field("password"));
    QCOMPARE(field("server")->text(), QStringLiteral("127.0.0.1"));
    // A wrong address: the dialog says so and keeps what was typed.
    field("to")->setText(QStringLiteral("плановый отдел"));
    QVERIFY(d.send().contains(QStringLiteral("адрес получателя")));
    QCOMPARE(field("to")->text(), QStringLiteral("плановый отдел"));
    field("to")->setText(QStringLiteral("plan@example.org"));
    field("password")->setText(QStringLiteral("secret"));
    QCOMPARE(d.send(), QString());
    QVERIFY(QFile::exists(received));
    QFile message(received);
    QVERIFY(message.open(QIODevice::ReadOnly));
    QVERIFY(message.readAll().contains("application/pdf")); // the default format
    const MailSettings kept = loadMailSettings(ini);
    QCOMPARE(kept.to, QStringLiteral("plan@example.org"));
    QFile f(ini);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(!f.readAll().contains("secret"));
}

int main(int argc, char **argv) {
    QApplication app(argc, argv); // the chart and SVG drawing need a GUI application
    TestExports t;
    return QTest::qExec(&t, argc, argv);
}

#include "TestExports.moc"
