// Export filters: one function per format that writes a prepared report to an open device,
// listed in one explicit registry. A filter reads prepared pages only, reports progress and
// stops when asked; the caller owns the file and commits it only when the filter succeeded.
#pragma once

#include "platform/core/FileIo.h"
#include "platform/report/prepare/Prepared.h"

#include <QIODevice>
#include <QLocale>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace kp::report {

// The name our program writes into the files it makes (creator, author).
QString programName();

struct ExportSettings {
    int dpi = 150;        // raster formats; vector formats ignore it
    int jpegQuality = 90; // 1-100
    // The pages to export, numbered from 0 in the order given; empty: every page.
    QList<int> pages;
    // Spreadsheets and CSV: the printed look page by page, or the report's table as one sheet.
    // Default is the format's own choice (the table for CSV, the pages for the spreadsheets).
    enum class SheetMode { Default, PageLayout, Data };
    SheetMode sheetMode = SheetMode::Default;
    QString title;
    QString author;  // empty: programName()
    QString subject; // empty: "Отчет о перевозке пассажиров"
    // Called after each page with the pages done and the total; false cancels the export.
    std::function<bool(int done, int total)> progress;
    QVariantMap options; // settings of one format, by name
    // Reads numbers and dates back from the cell texts (the locale the report was prepared in).
    QLocale locale;
};

using ExportFunction =
    std::function<void(const PreparedReport &, QIODevice &, const ExportSettings &)>;

struct ExportFilter {
    QString id;        // "pdf"
    QString title;     // the menu text, "Документ PDF"
    QString extension; // "pdf"
    ExportFunction write;
    // A format that holds one page (BMP, JPEG, GIF): exportToFile writes each page to a file of
    // its own. One page goes under the chosen name; several as NAME-01.EXT, NAME-02.EXT, ...
    // numbered with as many digits as the last page needs (at least two), so they sort.
    bool pagePerFile = false;
};

// Every format, in the order of the preview's export menu.
const QList<ExportFilter> &exportFilters();
const ExportFilter *findExportFilter(const QString &id);

// The files exportToFile writes for a report of `pages` pages.
QStringList exportFileNames(const ExportFilter &filter, const QString &path, int pages);

// The pages of "1-3,5" (numbered from 1 as the operator sees them) as indexes from 0, in order,
// each once; nullopt when the text is not such a list or names a page outside 1..pageCount.
std::optional<QList<int>> parsePageRange(const QString &text, int pageCount);

// The report with only the pages the settings name (all when they name none).
PreparedReport selectedPages(const PreparedReport &report, const ExportSettings &settings);

// Writes the file whole or not at all: the old file stays on failure or cancel. A format with a
// file per page replaces all its files or none. Every file operation goes through `io`.
// Throws ReportError naming the file and the step that failed.
void exportToFile(const ExportFilter &filter, const PreparedReport &report, const QString &path,
                  const ExportSettings &settings = ExportSettings(), FileIo &io = FileIo::system());

// The filters themselves.
void exportPdf(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
void exportHtml(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
void exportXlsx(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
void exportExcelXml(const PreparedReport &report, QIODevice &device,
                    const ExportSettings &settings);
void exportRtf(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
// The one-page image formats write the first page of the report they are given.
void exportBmp(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
void exportJpeg(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
void exportGif(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
// TIFF holds every page in one file.
void exportTiff(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
void exportText(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
void exportCsv(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
void exportOds(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);
void exportOdt(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);

// Thrown by a filter when its progress callback asked to stop.
class ExportCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "export cancelled"; }
};

} // namespace kp::report
