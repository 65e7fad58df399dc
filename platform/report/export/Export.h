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

// How a spreadsheet (XLSX, ODS, Excel XML) or CSV holds the report.
enum class SheetMode {
    Default,    // the format's own: Data for CSV, PageLayout for the spreadsheets
    PageLayout, // the printed look: every page under the one before, as on paper
    Data,       // the report's tables as tables: one header row, every row, typed values
};

struct ExportSettings {
    int dpi = 150;        // raster formats; vector formats ignore it
    int jpegQuality = 90; // 1 to 100
    // GIF: the 256 colours by error diffusion, so that gradients show no bands; flat fills
    // otherwise (smaller files, exact colours for text and lines).
    bool gifDither = true;
    SheetMode sheetMode = SheetMode::Default;
    // The pages to export: "" for all, else numbers and ranges from 1, "1-3,5".
    QString pages;
    QString title;
    QString author;  // empty: programName()
    QString subject; // empty: "Отчет о перевозке пассажиров"
    // Called after each page with the pages done and the total; false cancels the export.
    std::function<bool(int done, int total)> progress;
    // Called with a text for the operator when the file holds less than the report asked for
    // (more page breaks than the format allows); the export itself goes on.
    std::function<void(const QString &)> notice;
    QVariantMap options; // settings of one format, by name
    // The decimal separator of numbers written as text (CSV); the other formats write values.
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
    // its own, numbered with leading zeros so that they sort: NAME-01.EXT ... NAME-12.EXT.
    // A report of one page is the chosen name itself.
    bool pagePerFile = false;
    // A spreadsheet or CSV, which the settings' sheet mode applies to.
    bool sheets = false;
};

// Every format, in the order of the preview's export menu.
const QList<ExportFilter> &exportFilters();
const ExportFilter *findExportFilter(const QString &id);

// The files exportToFile writes for a report of `pages` pages.
QStringList exportFileNames(const ExportFilter &filter, const QString &path, int pages);

// The page numbers (from 1, in the given order, each once) a range text selects from a report
// of `total` pages: "" is every page, "3", "1-3,5", "7-" to the end. Throws ReportError with a
// text for the operator when it names no page or a page the report has not.
QList<int> pageRange(const QString &text, int total);
// The report with the pages of a range text only.
PreparedReport selectPages(const PreparedReport &report, const QString &range);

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
