/*
 * Turns what the operator chose in the export dialog into the settings of one export, and tells
 * which of the dialog's controls a format uses. exportSettingsOf checks a typed page list against
 * the report's page count before anything is written, and returns the operator's text instead of
 * settings when the list is refused.
 */
#include "ExportChoices.h"

#include "platform/report/model/ReportError.h"

#include <algorithm>

namespace kp::report {

// The one-page image formats, plus TIFF, which holds every page in one file; all of them take a
// resolution.
bool isPictureFormat(const ExportFilter &f) {
    return f.pagePerFile || f.id == QLatin1String("tiff");
}

bool isSheetFormat(const ExportFilter &f) {
    static const QStringList sheets = {QStringLiteral("xlsx"), QStringLiteral("xml"),
                                       QStringLiteral("ods"), QStringLiteral("csv")};
    return sheets.contains(f.id);
}

std::optional<ExportSettings> exportSettingsOf(const ExportChoices &c, int currentPage,
                                               int pageCount, QString *error) {
    ExportSettings s;
    // Out-of-range values are pulled to the nearest limit rather than refused, so the dialog can
    // never fail on them.
    s.dpi = std::clamp(c.dpi, 36, 1200);
    s.jpegQuality = std::clamp(c.jpegQuality, 1, 100);
    s.sheetMode = c.sheetMode;
    switch (c.range) {
    case ExportChoices::Range::All:
        break;
    case ExportChoices::Range::Current:
        // The zero-based current page becomes a one-based range of one page, clamped to the
        // report: current 7 of 5 pages gives "5"; with no pages at all it gives "1".
        s.pages = QString::number(std::clamp(currentPage, 0, std::max(0, pageCount - 1)) + 1);
        break;
    case ExportChoices::Range::Pages:
        try {
            pageRange(c.pages, pageCount); // only to refuse a list that names no page
        } catch (const ReportError &e) {
            if (error) *error = e.details().message;
            return std::nullopt;
        }
        // An empty list would mean every page: the operator chose "pages" and named none.
        if (c.pages.trimmed().isEmpty()) {
            if (error)
                *error = QStringLiteral("Страницы не указаны: введите номера и промежутки через "
                                        "запятую, например 1-3,5, или выберите «Все».");
            return std::nullopt;
        }
        s.pages = c.pages;
        break;
    }
    return s;
}

} // namespace kp::report
