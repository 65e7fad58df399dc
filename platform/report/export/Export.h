// Export filters: one function per format that writes a prepared report to an open device,
// listed in one explicit registry. A filter reads prepared pages only, reports progress and
// stops when asked; the caller owns the file and commits it only when the filter succeeded.
#pragma once

#include "platform/report/prepare/Prepared.h"

#include <QIODevice>
#include <QVariantMap>
#include <functional>

namespace kp::report {

// The name our program writes into the files it makes (creator, author).
QString programName();

struct ExportSettings {
    int dpi = 300; // raster formats; vector formats ignore it
    QString title;
    QString author;  // empty: programName()
    QString subject; // empty: "Отчет о перевозке пассажиров"
    // Called after each page with the pages done and the total; false cancels the export.
    std::function<bool(int done, int total)> progress;
    QVariantMap options; // settings of one format, by name
};

using ExportFunction =
    std::function<void(const PreparedReport &, QIODevice &, const ExportSettings &)>;

struct ExportFilter {
    QString id;        // "pdf"
    QString title;     // the menu text, "Документ PDF"
    QString extension; // "pdf"
    ExportFunction write;
};

// Every format, in the order of the preview's export menu.
const QList<ExportFilter> &exportFilters();
const ExportFilter *findExportFilter(const QString &id);

// Writes the file whole or not at all: the old file stays on failure or cancel.
// Throws ReportError naming the file and the step that failed.
void exportToFile(const ExportFilter &filter, const PreparedReport &report, const QString &path,
                  const ExportSettings &settings = ExportSettings());

// The filters themselves.
void exportPdf(const PreparedReport &report, QIODevice &device, const ExportSettings &settings);

// Thrown by a filter when its progress callback asked to stop.
class ExportCancelled : public std::exception {
public:
    const char *what() const noexcept override { return "export cancelled"; }
};

} // namespace kp::report
