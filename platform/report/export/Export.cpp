/*
 * Holds the list of export formats and the steps shared around them. It turns a page-range text
 * into page numbers, names one file per page for formats that need it, and writes every file
 * through AtomicFile so that all of them are committed together. exportToFile is the entry point:
 * it selects the pages, derives the file names and hands each file's device to the filter's write
 * function. File errors become a ReportError that names the file.
 */
#include "Export.h"

#include "platform/report/model/ReportError.h"

#include "platform/core/AtomicFile.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <memory>

namespace kp::report {

QString programName() { return QStringLiteral("kelvon-passengers"); }

const QList<ExportFilter> &exportFilters() {
    // Built once on the first call. findExportFilter hands out pointers into this static list, and
    // they stay valid as long as the program runs.
    static const QList<ExportFilter> filters = {
        {QStringLiteral("pdf"), QStringLiteral("Документ PDF"), QStringLiteral("pdf"), exportPdf},
        {QStringLiteral("html"), QStringLiteral("Страница HTML"), QStringLiteral("html"),
         exportHtml},
        {QStringLiteral("xlsx"), QStringLiteral("Книга Excel"), QStringLiteral("xlsx"), exportXlsx,
         false, true},
        {QStringLiteral("xml"), QStringLiteral("Таблица Excel 2003 XML"), QStringLiteral("xml"),
         exportExcelXml, false, true},
        {QStringLiteral("rtf"), QStringLiteral("Документ RTF"), QStringLiteral("rtf"), exportRtf},
        {QStringLiteral("bmp"), QStringLiteral("Рисунок BMP"), QStringLiteral("bmp"), exportBmp,
         true},
        {QStringLiteral("jpeg"), QStringLiteral("Рисунок JPEG"), QStringLiteral("jpg"), exportJpeg,
         true},
        {QStringLiteral("tiff"), QStringLiteral("Рисунок TIFF"), QStringLiteral("tif"), exportTiff},
        {QStringLiteral("gif"), QStringLiteral("Рисунок GIF"), QStringLiteral("gif"), exportGif,
         true},
        {QStringLiteral("txt"), QStringLiteral("Текст"), QStringLiteral("txt"), exportText},
        {QStringLiteral("csv"), QStringLiteral("Таблица CSV"), QStringLiteral("csv"), exportCsv,
         false, true},
        {QStringLiteral("ods"), QStringLiteral("Таблица OpenDocument"), QStringLiteral("ods"),
         exportOds, false, true},
        {QStringLiteral("odt"), QStringLiteral("Текст OpenDocument"), QStringLiteral("odt"),
         exportOdt},
    };
    return filters;
}

// The first filter with a matching id wins; an unknown id gives nullptr.
const ExportFilter *findExportFilter(const QString &id) {
    for (const ExportFilter &f : exportFilters())
        if (f.id == id) return &f;
    return nullptr;
}

// A format without page-per-file, or a report of one page or none, writes only path. Otherwise
// "r.bmp" with 12 pages gives "r-01.bmp" … "r-12.bmp", and with 150 pages "r-001.bmp" …
// "r-150.bmp"; a path without suffix gives "r-01" and so on.
QStringList exportFileNames(const ExportFilter &filter, const QString &path, int pages) {
    if (!filter.pagePerFile || pages <= 1) return {path};
    const QFileInfo fi(path);
    const QString suffix = fi.suffix();
    QString stem = path;
    // The suffix and its dot are removed; the number goes between stem and suffix.
    if (!suffix.isEmpty()) stem.chop(suffix.size() + 1);
    // As many digits as the last number has, at least two: the files sort by page.
    const int digits = std::max(2, int(QString::number(pages).size()));
    QStringList names;
    for (int i = 1; i <= pages; ++i)
        names << stem + u'-' + QStringLiteral("%1").arg(i, digits, 10, QChar(u'0')) +
                     (suffix.isEmpty() ? QString() : u'.' + suffix);
    return names;
}

// Returns 1-based page numbers in the order they are first named, dropping repeats. "3-5,1,4" with
// 6 pages gives 3, 4, 5, 1. A blank text gives every page (none when total is 0) and "5-" runs to
// the last page. Empty parts such as in "1,,2" are skipped. Every other problem throws a
// ReportError through bad.
QList<int> pageRange(const QString &text, int total) {
    auto bad = [&](const QString &why) {
        ErrorDetails d;
        d.message = QStringLiteral("Страницы «%1» не выбраны: %2. Укажите номера и диапазоны "
                                   "страниц через запятую, например 1-3,5; в отчете страниц: %3.")
                        .arg(text, why)
                        .arg(total);
        throw ReportError(d);
    };
    QList<int> pages;
    if (text.trimmed().isEmpty()) {
        for (int i = 1; i <= total; ++i)
            pages << i;
        return pages;
    }
    QSet<int> seen;
    for (const QString &part : text.split(u',')) {
        const QString p = part.trimmed();
        if (p.isEmpty()) continue;
        const qsizetype dash = p.indexOf(u'-');
        bool ok1 = true, ok2 = true;
        int from = 0, to = 0;
        if (dash < 0) {
            from = to = p.toInt(&ok1);
        } else {
            from = p.left(dash).trimmed().toInt(&ok1);
            const QString end = p.mid(dash + 1).trimmed();
            to = end.isEmpty() ? total : end.toInt(&ok2);
        }
        // bad throws, so the checks below see only numbers that parsed. "-3" fails here, since its
        // left side is empty.
        if (!ok1 || !ok2) bad(QStringLiteral("«%1» не номер страницы и не диапазон").arg(p));
        if (from < 1 || to < from)
            bad(QStringLiteral("в «%1» номера должны идти от 1 по возрастанию").arg(p));
        // "5-" is accepted even when the report has fewer than 5 pages only if it passes this
        // check: its end is total, so from > total fails the order check above.
        if (to > total) bad(QStringLiteral("страницы %1 в отчете нет").arg(to));
        for (int i = from; i <= to; ++i)
            if (!seen.contains(i)) seen.insert(i), pages << i;
    }
    // A text of only commas or spaces names no page and is refused.
    if (pages.isEmpty()) bad(QStringLiteral("не названо ни одной страницы"));
    return pages;
}

// A blank range returns the report itself; otherwise only the title and the chosen pages, in range
// order, are carried over.
PreparedReport selectPages(const PreparedReport &report, const QString &range) {
    if (range.trimmed().isEmpty()) return report;
    PreparedReport out;
    out.title = report.title;
    for (int page : pageRange(range, int(report.pages.size())))
        out.pages << report.pages[page - 1];
    return out;
}

void exportToFile(const ExportFilter &filter, const PreparedReport &whole, const QString &path,
                  const ExportSettings &settings, FileIo &io) {
    const PreparedReport report = selectPages(whole, settings.pages); // shares the pages
    const int total = int(report.pages.size());
    const QStringList names = exportFileNames(filter, path, total);
    // Every file of the export is committed only after all of them were written; a cancel or
    // a failure leaves every old file as it was.
    std::vector<std::unique_ptr<AtomicFile>> files;
    // Declared outside the loop so the outer handler can name the file being written when the
    // error came.
    int i = 0;
    try {
        for (i = 0; i < names.size(); ++i) {
            files.push_back(std::make_unique<AtomicFile>(names[i], io));
            AtomicFile &f = *files.back();
            f.open();
            try {
                // One file takes the whole selection with the caller's settings. Several files
                // take one page each. Their progress reports file i+1 of total, whatever count the
                // filter passes.
                if (names.size() == 1) {
                    filter.write(report, f.device(), settings);
                } else {
                    PreparedReport one;
                    one.title = report.title;
                    one.pages << report.pages[i];
                    ExportSettings s = settings;
                    s.pages.clear();
                    // i is captured by reference; the callback runs during write, while i is still
                    // this file's index.
                    s.progress = [&](int, int) {
                        return !settings.progress || settings.progress(i + 1, total);
                    };
                    filter.write(one, f.device(), s);
                    // Closed now, so that a report of a thousand pages does not hold a
                    // thousand open files; the renames wait for the last page.
                    f.finish();
                }
            } catch (const ReportError &e) {
                // A filter's error is given this file's name when it names none.
                ErrorDetails d = e.details();
                if (d.file.isEmpty()) d.file = names[i];
                throw ReportError(d);
            }
        }
        std::vector<AtomicFile *> all;
        for (const auto &f : files)
            all.push_back(f.get());
        // A single file is committed alone; several go through commitAll so that they are
        // committed together.
        if (all.size() == 1)
            all.front()->commit();
        else
            AtomicFile::commitAll(all);
    } catch (const EFileError &e) {
        ErrorDetails d;
        // The file error already says what happened and what to do.
        d.message = QStringLiteral("%1: отчет не сохранен. %2").arg(filter.title, e.message());
        d.operation = e.operation();
        // The error's own file wins. Otherwise names[i] is used, and when the failure came after
        // the loop, with i equal to the count of names, names.value falls back to path.
        d.file = e.file().isEmpty() ? names.value(i, path) : e.file();
        throw ReportError(d);
    }
}

} // namespace kp::report
