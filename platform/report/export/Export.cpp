#include "Export.h"

#include "platform/report/model/ReportError.h"

#include "platform/core/AtomicFile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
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
    if (!filter.pagePerFile || pages <= 1) return {path};
    const QFileInfo fi(path);
    const QString suffix = fi.suffix();
    QString stem = path;
    if (!suffix.isEmpty()) stem.chop(suffix.size() + 1);
    const int digits = std::max<int>(2, int(QString::number(pages).size()));
    QStringList names;
    for (int i = 1; i <= pages; ++i)
        names << stem + u'-' + QStringLiteral("%1").arg(i, digits, 10, QLatin1Char('0')) +
                     (suffix.isEmpty() ? QString() : u'.' + suffix);
    return names;
}

std::optional<QList<int>> parsePageRange(const QString &text, int pageCount) {
    static const QRegularExpression part(QStringLiteral("^\\s*(\\d+)\\s*(?:-\\s*(\\d+)\\s*)?$"));
    QList<int> pages;
    QSet<int> seen;
    const QStringList parts = text.split(u',');
    for (const QString &p : parts) {
        const QRegularExpressionMatch m = part.match(p);
        if (!m.hasMatch()) return std::nullopt;
        bool ok1 = false, ok2 = true;
        const int from = m.captured(1).toInt(&ok1);
        const int to = m.captured(2).isEmpty() ? from : m.captured(2).toInt(&ok2);
        if (!ok1 || !ok2 || from < 1 || to < from || to > pageCount) return std::nullopt;
        for (int i = from; i <= to; ++i)
            if (!seen.contains(i - 1)) seen.insert(i - 1), pages << i - 1;
    }
    if (pages.isEmpty()) return std::nullopt;
    return pages;
}

PreparedReport selectedPages(const PreparedReport &report, const ExportSettings &settings) {
    if (settings.pages.isEmpty()) return report;
    PreparedReport out;
    out.title = report.title;
    for (int i : settings.pages)
        if (i >= 0 && i < report.pages.size()) out.pages << report.pages[i];
    return out;
}

void exportToFile(const ExportFilter &filter, const PreparedReport &whole, const QString &path,
                  const ExportSettings &settings, FileIo &io) {
    const PreparedReport report = selectedPages(whole, settings);
    const int total = int(report.pages.size());
    const QStringList names = exportFileNames(filter, path, total);
    // Every file of the export is committed only after all of them were written; a cancel or
    // a failure leaves every old file as it was.
    std::vector<std::unique_ptr<AtomicFile>> files;
    int i = 0;
    try {
        for (i = 0; i < names.size(); ++i) {
            files.push_back(std::make_unique<AtomicFile>(names[i], io));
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
                    s.pages.clear();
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
        std::vector<AtomicFile *> all;
        for (const auto &f : files)
            all.push_back(f.get());
        if (all.size() == 1)
            all.front()->commit();
        else
            AtomicFile::commitAll(all);
    } catch (const EFileError &e) {
        ErrorDetails d;
        // The step's own text says what became of the old files.
        d.message = QStringLiteral("Отчет не сохранен в файл. %1").arg(e.message());
        d.operation = e.operation();
        d.file = e.file().isEmpty() ? names.value(i, path) : e.file();
        throw ReportError(d);
    }
}

} // namespace kp::report
