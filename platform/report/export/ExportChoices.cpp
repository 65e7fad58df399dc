#include "ExportChoices.h"

#include <algorithm>

namespace kp::report {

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
    s.dpi = std::clamp(c.dpi, 36, 1200);
    s.jpegQuality = std::clamp(c.jpegQuality, 1, 100);
    s.sheetMode = c.sheetMode;
    switch (c.range) {
    case ExportChoices::Range::All:
        break;
    case ExportChoices::Range::Current:
        s.pages = {std::clamp(currentPage, 0, std::max(0, pageCount - 1))};
        break;
    case ExportChoices::Range::Pages: {
        const auto pages = parsePageRange(c.pages, pageCount);
        if (!pages) {
            if (error)
                *error = QStringLiteral("Страницы «%1» не поняты: в отчете страницы с 1 по %2. "
                                        "Укажите номера и промежутки через запятую, например "
                                        "1-3,5.")
                             .arg(c.pages)
                             .arg(pageCount);
            return std::nullopt;
        }
        s.pages = *pages;
        break;
    }
    }
    return s;
}

} // namespace kp::report
