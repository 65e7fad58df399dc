// The export filters over a small prepared report of our own: golden files for the text, CSV
// and HTML output, the Excel XML read back as XML, RTF, the pictures identified by ImageMagick,
// and for every filter: cancel and failure leave the old file, metadata names our program.
#include "ExportFixture.h"
#include "platform/report/export/Export.h"
#include "platform/report/export/Spool.h"
#include "platform/report/model/ReportError.h"
#include "tests/support/FaultyIo.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <sys/resource.h>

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

// LibreOffice with its word processor, which is what reads RTF: a machine may have LibreOffice
// with other parts only (the spreadsheet alone), and then soffice cannot load the file at all.
bool haveLibreOfficeWriter() {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    return !soffice.isEmpty() &&
           QFileInfo::exists(QFileInfo(soffice).canonicalPath() + QStringLiteral("/libswlo.so"));
}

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
    void gifGradientIsNotBanded();
    void everyFilterCancelsAndFailsCleanly_data();
    void everyFilterCancelsAndFailsCleanly();
    void exportKeepsOldFilesAtEveryFailingStep_data();
    void exportKeepsOldFilesAtEveryFailingStep();
    void pageFilesSortAndPageRanges();
    void pageFilesCloseAsTheyGo();
    void spoolKeepsLongTextsWhole();
    void xlsxReadBackWithOpenpyxl_data();
    void xlsxReadBackWithOpenpyxl();
    void odfReadBackWithOdfpy_data();
    void odfReadBackWithOdfpy();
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
    // LibreOffice is no test dependency: where its word processor is, it reads the file.
    if (!haveLibreOfficeWriter()) return;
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

// A gradient (the chart's bars have one) comes out of the 256-colour GIF mixed from the
// palette's neighbours, not as a few flat bands; the white paper stays white.
void TestExports::gifGradientIsNotBanded() {
    QImage gradient(40, 400, QImage::Format_RGB32);
    for (int y = 0; y < gradient.height(); ++y)
        for (int x = 0; x < gradient.width(); ++x)
            gradient.setPixel(x, y, qRgb(30 + y / 4, 60 + y / 3, 150 + y / 5));
    PreparedReport r;
    PreparedPage page;
    page.width = 100;
    page.height = 150;
    Primitive picture;
    picture.kind = Primitive::Kind::Picture;
    picture.rect = QRectF(20, 20, 20, 110);
    picture.image = gradient;
    page.primitives << picture;
    r.pages << page;
    ExportSettings s = ruSettings();
    s.dpi = 100;
    QImage gif = QImage::fromData(exported(QStringLiteral("gif"), r, s), "GIF");
    QVERIFY(!gif.isNull());
    gif = gif.convertToFormat(QImage::Format_RGB32);
    QCOMPARE(gif.pixelColor(2, 2), QColor(Qt::white));
    // Down the middle of the gradient: the longest run of one colour.
    const int x = int(30 / 25.4 * 100);
    int longest = 0, run = 0;
    for (int y = int(25 / 25.4 * 100); y < int(125 / 25.4 * 100); ++y) {
        run = gif.pixel(x, y) == gif.pixel(x, y - 1) ? run + 1 : 1;
        longest = std::max(longest, run);
    }
    QVERIFY2(longest < 12, qPrintable(QString::number(longest)));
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
        QCOMPARE(e.details().file,
                 exportFileNames(*f, bad, int(kp::test::exportFixture().pages.size())).first());
        QVERIFY2(!e.details().operation.isEmpty(), e.what()); // the step that failed
        // The format first, and each sentence once.
        QVERIFY2(e.message().startsWith(f->title + QStringLiteral(": ")), e.what());
        QCOMPARE(e.message().count(QStringLiteral("Прежний файл не изменен"), Qt::CaseInsensitive),
                 1);
    }
}

void TestExports::exportKeepsOldFilesAtEveryFailingStep_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("mode");
    for (const char *id : {"pdf", "bmp"}) {
        QTest::addRow("%s, failing once", id) << id << int(FaultyIo::Once);
        QTest::addRow("%s, failing from then on", id) << id << int(FaultyIo::FromThenOn);
    }
}

// Every file operation of one export is made to fail in turn. A single-file export and one of
// a file per page (three pages over an older export of two: one file is new) either put all
// their new files in place or leave the folder exactly as it was; when the failure never ends,
// no old contents are lost either (what could not be put back is kept beside, and said).
void TestExports::exportKeepsOldFilesAtEveryFailingStep() {
    QFETCH(QString, id);
    QFETCH(int, mode);
    const ExportFilter *f = findExportFilter(id);
    QVERIFY(f);
    const PreparedReport report = kp::test::repeatedFixture(3);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("отчет.") + f->extension);
    const QStringList names = exportFileNames(*f, path, int(report.pages.size()));
    const QStringList oldNames = names.size() > 1 ? names.mid(0, 2) : names;
    auto writeOld = [&] {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(dir.path());
        for (const QString &n : oldNames) {
            QFile o(n);
            QVERIFY(o.open(QIODevice::WriteOnly));
            o.write("old " + n.toUtf8());
        }
    };
    auto contents = [&] {
        QMap<QString, QByteArray> all;
        for (const QFileInfo &fi :
             QDir(dir.path()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            QFile in(fi.filePath());
            if (in.open(QIODevice::ReadOnly)) all.insert(fi.filePath(), in.readAll());
        }
        return all;
    };
    ExportSettings s = ruSettings();
    s.dpi = 30;
    // A clean run names the operations; of a run of writes, the first and the last are made
    // to fail (the ones between fail the same way).
    FaultyIo io;
    QStringList ops;
    io.onOp = [&](const char *op, const char *) {
        ops << QString::fromLatin1(op);
        return 0;
    };
    writeOld();
    exportToFile(*f, report, path, s, io);
    io.onOp = nullptr;
    const auto isWrite = [&](int k) { return k >= 0 && k < ops.size() && ops[k] == u"write"; };
    bool finished = false;
    for (int n = 1; n <= ops.size() + 1 && !finished; ++n) {
        if (isWrite(n - 1) && isWrite(n - 2) && isWrite(n)) continue;
        writeOld();
        const QMap<QString, QByteArray> before = contents();
        io.failAt(n, FaultyIo::Mode(mode));
        bool thrown = false;
        QString message;
        try {
            exportToFile(*f, report, path, s, io);
        } catch (const ReportError &e) {
            thrown = true;
            message = e.details().message;
            QVERIFY2(!e.details().file.isEmpty(), qPrintable(message));
        }
        finished = !io.failed();
        const QMap<QString, QByteArray> after = contents();
        if (!thrown) {
            // The failure came after the new files were in place (a backup not removed, the
            // folder not synced): every name holds its new file.
            for (const QString &name : names)
                QVERIFY2(after.contains(name) && !after[name].startsWith("old "),
                         qPrintable(QStringLiteral("step %1: %2").arg(n).arg(name)));
            continue;
        }
        QVERIFY2(!message.isEmpty(), qPrintable(QString::number(n)));
        if (mode == FaultyIo::Once) {
            QVERIFY2(after == before, qPrintable(QStringLiteral("step %1: %2 files after, %3 "
                                                                "before: %4")
                                                     .arg(n)
                                                     .arg(after.size())
                                                     .arg(before.size())
                                                     .arg(message)));
            continue;
        }
        // Nothing old is lost: each old file is at its name or, said in the message, beside it.
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (after.value(it.key()) == it.value()) continue;
            const QString kept = after.key(it.value());
            QVERIFY2(
                !kept.isEmpty() && message.contains(kept),
                qPrintable(QStringLiteral("step %1: %2 lost (%3)").arg(n).arg(it.key(), message)));
        }
    }
    QVERIFY(finished);
}

void TestExports::pageFilesSortAndPageRanges() {
    const ExportFilter *bmp = findExportFilter(QStringLiteral("bmp"));
    QCOMPARE(exportFileNames(*bmp, QStringLiteral("/t/r.bmp"), 1), QStringList{"/t/r.bmp"});
    const QStringList ten = exportFileNames(*bmp, QStringLiteral("/t/r.bmp"), 10);
    QCOMPARE(ten.first(), QStringLiteral("/t/r-01.bmp"));
    QCOMPARE(ten.last(), QStringLiteral("/t/r-10.bmp"));
    QStringList sorted = ten;
    sorted.sort();
    QCOMPARE(sorted, ten);
    QCOMPARE(exportFileNames(*bmp, QStringLiteral("/t/r.bmp"), 120)[4],
             QStringLiteral("/t/r-005.bmp"));
    QCOMPARE(
        exportFileNames(*findExportFilter(QStringLiteral("pdf")), QStringLiteral("/t/r.pdf"), 10),
        QStringList{"/t/r.pdf"});

    // Only the chosen pages are exported, in the files numbered for them.
    QTemporaryDir dir;
    ExportSettings s = ruSettings();
    s.dpi = 30;
    s.pages = QStringLiteral("1,3");
    const QString path = dir.filePath(QStringLiteral("r.bmp"));
    exportToFile(*bmp, kp::test::repeatedFixture(3), path, s);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"r-01.bmp", "r-02.bmp"}));
    const PreparedReport two = selectPages(kp::test::repeatedFixture(3), s.pages);
    QCOMPARE(two.pages.size(), 2);
}

// A report of many pages as a file a page: each file is closed when its page is written, so a
// long report does not run out of the descriptors a process may hold (1,024 on many desktops).
void TestExports::pageFilesCloseAsTheyGo() {
    const int pages = 150;
    const PreparedReport report = kp::test::repeatedFixture(pages);
    QTemporaryDir dir;
    ExportSettings s = ruSettings();
    s.dpi = 36;
    rlimit old{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &old) == 0);
    rlimit low = old;
    low.rlim_cur = rlim_t(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size() + 60);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &low) == 0);
    QString error;
    try {
        exportToFile(*findExportFilter(QStringLiteral("gif")), report,
                     dir.filePath(QStringLiteral("r.gif")), s);
    } catch (const ReportError &e) {
        error = e.details().message;
    }
    setrlimit(RLIMIT_NOFILE, &old);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), pages);
}

// The text of a long export passes through in pieces and comes out whole and in order, also
// when a part spooled aside is appended; a device that refuses it fails naming the format.
void TestExports::spoolKeepsLongTextsWhole() {
    QString text;
    Spool part(QStringLiteral("Проба"));
    for (int i = 0; i < 60000; ++i) {
        const QString line = QStringLiteral("Строка отчета №%1\n").arg(i);
        text += line;
        part += line;
    }
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        Spool whole(out, QStringLiteral("Проба"));
        whole += QStringLiteral("начало\n");
        whole += part;
        whole += QStringLiteral("конец\n");
        whole.flush();
    }
    QCOMPARE(QString::fromUtf8(out.data()),
             QStringLiteral("начало\n") + text + QStringLiteral("конец\n"));

    Spool latin(QStringLiteral("RTF"), Spool::Encoding::Latin1);
    latin += QStringLiteral("{\\rtf1 abc}");
    QFile f(latin.fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("{\\rtf1 abc}"));

    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    Spool refused(readOnly, QStringLiteral("HTML"));
    try {
        refused += QString(600 * 1024, u'x');
        refused.flush();
        QFAIL("no error");
    } catch (const ReportError &e) {
        QVERIFY2(e.details().message.contains(QStringLiteral("HTML")), e.what());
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

int main(int argc, char **argv) {
    QApplication app(argc, argv); // the chart and SVG drawing need a GUI application
    TestExports t;
    return QTest::qExec(&t, argc, argv);
}

#include "TestExports.moc"
