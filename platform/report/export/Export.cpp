#include "Export.h"

#include "platform/report/model/ReportError.h"

#include "platform/core/AtomicFile.h"

#include <QFileInfo>
#include <memory>

namespace kp::report {

QString programName() { return QStringLiteral("kelvon-passengers"); }

const QList<ExportFilter> &exportFilters() {
    static const QList<ExportFilter> filters = {
        {QStringLiteral("pdf"), QStringLiteral("Документ PDF"), QStringLiteral("pdf"), exportPdf},
        {QStringLiteral("html"), QStringLiteral("Страница HTML"), QStringLiteral("html"),
         exportHtml},
        {QStringLiteral("xlsx"), QStringLiteral("Книга Excel"), QStringLiteral("xlsx"), exportXlsx},
        {QStringLiteral("xml"), QStringLiteral("Таблица Excel 2003 XML"), QStringLiteral("xml"),
         exportExcelXml},
        {QStringLiteral("rtf"), QStringLiteral("Документ RTF"), QStringLiteral("rtf"), exportRtf},
        {QStringLiteral("bmp"), QStringLiteral("Рисунок BMP"), QStringLiteral("bmp"), exportBmp,
         true},
        {QStringLiteral("jpeg"), QStringLiteral("Рисунок JPEG"), QStringLiteral("jpg"), exportJpeg,
         true},
        {QStringLiteral("tiff"), QStringLiteral("Рисунок TIFF"), QStringLiteral("tif"), exportTiff},
        {QStringLiteral("gif"), QStringLiteral("Рисунок GIF"), QStringLiteral("gif"), exportGif,
         true},
        {QStringLiteral("txt"), QStringLiteral("Текст"), QStringLiteral("txt"), exportText},
        {QStringLiteral("csv"), QStringLiteral("Таблица CSV"), QStringLiteral("csv"), exportCsv},
        {QStringLiteral("ods"), QStringLiteral("Таблица OpenDocument"), QStringLiteral("ods"),
         exportOds},
        {QStringLiteral("odt"), QStringLiteral("Текст OpenDocument"), QStringLiteral("odt"),
         exportOdt},
    };
    return filters;
}

const ExportFilter *findExportFilter(const QString &id) {
    for (const ExportFilter &f : exportFilters())
        if (f.id == id) return &f;
    return nullptr;
}

QStringList exportFileNames(const ExportFilter &filter, const QString &path, int pages) {
    QStringList names{path};
    if (!filter.pagePerFile) return names;
    const QFileInfo fi(path);
    const QString suffix = fi.suffix();
    QString stem = path;
    if (!suffix.isEmpty()) stem.chop(suffix.size() + 1);
    for (int i = 2; i <= pages; ++i)
        names << stem + u'-' + QString::number(i) + (suffix.isEmpty() ? QString() : u'.' + suffix);
    return names;
}

void exportToFile(const ExportFilter &filter, const PreparedReport &report, const QString &path,
                  const ExportSettings &settings) {
    const int total = int(report.pages.size());
    const QStringList names = exportFileNames(filter, path, total);
    // Every file of the export is committed only after all of them were written; a cancel or
    // a failure leaves every old file as it was.
    std::vector<std::unique_ptr<AtomicFile>> files;
    int i = 0;
    try {
        for (i = 0; i < names.size(); ++i) {
            files.push_back(std::make_unique<AtomicFile>(names[i]));
            AtomicFile &f = *files.back();
            f.open();
            try {
                if (names.size() == 1) {
                    filter.write(report, f.device(), settings);
                } else {
                    PreparedReport one;
                    one.title = report.title;
                    one.pages << report.pages[i];
                    ExportSettings s = settings;
                    s.progress = [&](int, int) {
                        return !settings.progress || settings.progress(i + 1, total);
                    };
                    filter.write(one, f.device(), s);
                }
            } catch (const ReportError &e) {
                ErrorDetails d = e.details();
                if (d.file.isEmpty()) d.file = names[i];
                throw ReportError(d);
            }
        }
        for (i = 0; i < int(files.size()); ++i)
            files[i]->commit();
    } catch (const EFileError &e) {
        ErrorDetails d;
        // The file error already says what happened and what to do.
        d.message = QStringLiteral("%1: отчет не сохранен. %2").arg(filter.title, e.message());
        d.operation = e.operation();
        d.file = names.value(i, path);
        throw ReportError(d);
    }
}

} // namespace kp::report
