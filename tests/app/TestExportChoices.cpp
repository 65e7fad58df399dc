// The export dialog's choices kept in TS/Export.ini: read back per format as they were saved,
// defaults for a missing file or a value out of range, and a failed save that leaves the file.
#include "app/ExportChoicesFile.h"
#include "tests/support/FaultyIo.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using kp::report::ExportChoices;
using kp::report::ExportSettings;

class TestExportChoices : public QObject {
    Q_OBJECT
private slots:
    void savedChoicesComeBackPerFormat();
    void badValuesGiveDefaults();
    void failedSaveLeavesTheFile();
};

// Each format gets its own section of one file: saving xlsx after jpeg keeps jpeg intact, and pdf,
// never saved, reads back as the defaults.
void TestExportChoices::savedChoicesComeBackPerFormat() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Export.ini");
    QCOMPARE(kp::app::loadExportChoices(path, "jpeg"), ExportChoices()); // no file yet
    ExportChoices jpeg;
    jpeg.range = ExportChoices::Range::Pages;
    jpeg.pages = "1-3,5";
    jpeg.dpi = 200;
    jpeg.jpegQuality = 75;
    jpeg.openAfter = true;
    ExportChoices xlsx;
    xlsx.range = ExportChoices::Range::Current;
    xlsx.sheetMode = kp::report::SheetMode::Data;
    kp::app::saveExportChoices(path, "jpeg", jpeg);
    kp::app::saveExportChoices(path, "xlsx", xlsx);
    QCOMPARE(kp::app::loadExportChoices(path, "jpeg"), jpeg);
    QCOMPARE(kp::app::loadExportChoices(path, "xlsx"), xlsx);
    QCOMPARE(kp::app::loadExportChoices(path, "pdf"), ExportChoices());
}

void TestExportChoices::badValuesGiveDefaults() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Export.ini");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Every value in the bmp section is unusable (text for Pages, dpi 5000, quality 0, an unknown
    // sheet mode), and the loaded choices must equal ExportChoices().
    f.write("[bmp]\r\nPages=some\r\nDpi=5000\r\nJpegQuality=0\r\nSheetMode=x\r\n");
    f.close();
    QCOMPARE(kp::app::loadExportChoices(path, "bmp"), ExportChoices());
}

void TestExportChoices::failedSaveLeavesTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath("Export.ini");
    ExportChoices first;
    first.dpi = 96;
    kp::app::saveExportChoices(path, "gif", first);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    ExportChoices second;
    second.dpi = 300;
    FaultyIo io;
    bool finished = false;
    // The n-th I/O operation fails for n = 1, 2, … until a save gets through with no failure; each
    // save that throws must leave the file byte for byte as it was.
    for (int n = 1; n < 100 && !finished; ++n) {
        io.failAt(n);
        try {
            kp::app::saveExportChoices(path, "gif", second, io);
        } catch (const std::exception &) {
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), before);
            f.close();
        }
        finished = !io.failed();
        // After a failed pass the file is rewritten with dpi 96, so the next attempt starts from
        // the same contents.
        if (!finished) kp::app::saveExportChoices(path, "gif", first);
    }
    // The pass that finished saved dpi 300, which must now read back.
    QVERIFY(finished);
    QCOMPARE(kp::app::loadExportChoices(path, "gif").dpi, 300);
}

QTEST_GUILESS_MAIN(TestExportChoices)
#include "TestExportChoices.moc"
