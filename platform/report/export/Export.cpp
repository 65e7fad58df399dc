#include "Export.h"

#include "platform/report/model/ReportError.h"

#include "platform/core/AtomicFile.h"

namespace kp::report {

QString programName() { return QStringLiteral("kelvon-passengers"); }

const QList<ExportFilter> &exportFilters() {
    static const QList<ExportFilter> filters = {
        {QStringLiteral("pdf"), QStringLiteral("Документ PDF"), QStringLiteral("pdf"), exportPdf},
    };
    return filters;
}

const ExportFilter *findExportFilter(const QString &id) {
    for (const ExportFilter &f : exportFilters())
        if (f.id == id) return &f;
    return nullptr;
}

void exportToFile(const ExportFilter &filter, const PreparedReport &report, const QString &path,
                  const ExportSettings &settings) {
    try {
        AtomicFile f(path);
        f.open();
        filter.write(report, f.device(), settings); // a cancel leaves the old file as it was
        f.commit();
    } catch (const EFileError &e) {
        ErrorDetails d;
        d.message = QStringLiteral("Отчет не сохранен в файл: %1 Прежний файл не изменен. "
                                   "Проверьте место на диске и права на папку.")
                        .arg(e.message());
        d.operation = e.operation();
        d.file = path;
        throw ReportError(d);
    }
}

} // namespace kp::report
