/*
 * Reads and writes the export dialog's choices for one format as one INI section named by the
 * format id, under six fixed keys. The range and the sheet mode are stored as lowercase words from
 * rangeName and sheetName; loading lowercases the file's word and keeps the default when no enum
 * value's word matches it. Numbers outside their ranges also keep the defaults. exportChoicesStore
 * wraps load and save over exportChoicesPath for the preview.
 */
#include "app/ExportChoicesFile.h"

#include "config/IniFile.h"
#include "platform/core/AppDir.h"

namespace kp::app {

using report::ExportChoices;
using report::ExportSettings;

namespace {

const QString kPages = QStringLiteral("Pages");
const QString kPageList = QStringLiteral("PageList");
const QString kDpi = QStringLiteral("Dpi");
const QString kQuality = QStringLiteral("JpegQuality");
const QString kSheet = QStringLiteral("SheetMode");
const QString kOpen = QStringLiteral("OpenAfterExport");

// Each word here must differ from the others, because loading matches a file's word back to its
// value by this function alone.
QString rangeName(ExportChoices::Range r) {
    switch (r) {
    case ExportChoices::Range::Current:
        return QStringLiteral("current");
    case ExportChoices::Range::Pages:
        return QStringLiteral("list");
    case ExportChoices::Range::All:
        break;
    }
    return QStringLiteral("all");
}

QString sheetName(report::SheetMode m) {
    switch (m) {
    case report::SheetMode::PageLayout:
        return QStringLiteral("pages");
    case report::SheetMode::Data:
        return QStringLiteral("data");
    case report::SheetMode::Default:
        break;
    }
    return QStringLiteral("default");
}

} // namespace

QString exportChoicesPath() { return kp::appDir() + QStringLiteral("/TS/Export.ini"); }

ExportChoices loadExportChoices(const QString &path, const QString &format, FileIo &io) {
    const config::IniFile ini(path, io);
    ExportChoices c;
    // The default passed is the default range's own word, so a missing key matches that value and
    // leaves c.range as it was; lowering the case lets "Current" match too.
    const QString range = ini.readString(format, kPages, rangeName(c.range)).toLower();
    for (auto r :
         {ExportChoices::Range::All, ExportChoices::Range::Current, ExportChoices::Range::Pages})
        if (range == rangeName(r)) c.range = r;
    c.pages = ini.readString(format, kPageList, c.pages);
    const int dpi = ini.readInteger(format, kDpi, c.dpi);
    // Dpi=20 or Dpi=2400 is ignored and the default stays; 36 and 1200 are accepted.
    if (dpi >= 36 && dpi <= 1200) c.dpi = dpi;
    const int quality = ini.readInteger(format, kQuality, c.jpegQuality);
    if (quality >= 1 && quality <= 100) c.jpegQuality = quality;
    const QString sheet = ini.readString(format, kSheet, sheetName(c.sheetMode)).toLower();
    for (auto m :
         {report::SheetMode::Default, report::SheetMode::PageLayout, report::SheetMode::Data})
        if (sheet == sheetName(m)) c.sheetMode = m;
    // Any nonzero integer, such as 2, means true; a missing key reads 0, which means false.
    c.openAfter = ini.readInteger(format, kOpen, 0) != 0;
    return c;
}

void saveExportChoices(const QString &path, const QString &format, const ExportChoices &c,
                       FileIo &io) {
    config::IniFile ini(path, io);
    // All six writes go through this update and are committed together at the end.
    config::IniFile::Update update(ini);
    ini.writeString(format, kPages, rangeName(c.range));
    ini.writeString(format, kPageList, c.pages);
    ini.writeInteger(format, kDpi, c.dpi);
    ini.writeInteger(format, kQuality, c.jpegQuality);
    ini.writeString(format, kSheet, sheetName(c.sheetMode));
    ini.writeInteger(format, kOpen, c.openAfter ? 1 : 0);
    update.commit();
}

report::ExportChoicesStore exportChoicesStore() {
    report::ExportChoicesStore store;
    store.load = [](const QString &format) {
        try {
            return loadExportChoices(exportChoicesPath(), format);
        } catch (const std::exception &) {
            return ExportChoices(); // an unreadable file: the defaults; saving says what failed
        }
    };
    // Unlike load, this lambda catches nothing, so a failed write reaches the caller as its
    // exception.
    store.save = [](const QString &format, const ExportChoices &c) {
        saveExportChoices(exportChoicesPath(), format, c);
    };
    return store;
}

} // namespace kp::app
