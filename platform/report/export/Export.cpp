#include "Export.h"

#include "platform/report/model/ReportError.h"

#include <QSaveFile>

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
    QSaveFile f(path);
    auto failed = [&](const QString &step, const char *operation, const QString &why) {
        ErrorDetails d;
        d.operation = QLatin1String(operation);
        d.message = QStringLiteral("Отчет не сохранен в файл (%1: %2); прежний файл не изменен. "
                                   "Проверьте место на диске и права на папку.")
                        .arg(step, why);
        d.file = path;
        throw ReportError(d);
    };
    if (!f.open(QIODevice::WriteOnly))
        failed(QStringLiteral("создание временного файла"), "open", f.errorString());
    filter.write(report, f, settings); // a cancel leaves the temporary file uncommitted
    if (f.error() != QFileDevice::NoError)
        failed(QStringLiteral("запись"), "write", f.errorString());
    if (!f.commit()) failed(QStringLiteral("переименование"), "rename", f.errorString());
}

} // namespace kp::report
