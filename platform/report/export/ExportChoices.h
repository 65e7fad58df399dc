// What the operator chose in the export dialog for one format: which pages, the resolution and
// JPEG quality of pictures, the spreadsheet mode, and whether to open the file afterwards. The
// application keeps them between exports; this turns them into the settings of one export.
#pragma once

#include "platform/report/export/Export.h"

#include <QString>
#include <optional>

namespace kp::report {

struct ExportChoices {
    enum class Range { All, Current, Pages };
    Range range = Range::All;
    QString pages; // Range::Pages: "1-3,5"
    int dpi = 150;
    int jpegQuality = 90;
    SheetMode sheetMode = SheetMode::Default;
    bool openAfter = false;
    bool operator==(const ExportChoices &) const = default;
};

// Which settings a format has.
bool isPictureFormat(const ExportFilter &filter);
bool isSheetFormat(const ExportFilter &filter);

// The settings of one export; the operator's text of what is wrong (a page list that does not
// parse or names a page the report does not have) instead.
std::optional<ExportSettings> exportSettingsOf(const ExportChoices &choices, int currentPage,
                                               int pageCount, QString *error);

// Where the application keeps the choices, per format; a store that cannot save throws
// kp::Exception with the operator's text.
struct ExportChoicesStore {
    std::function<ExportChoices(const QString &formatId)> load;
    std::function<void(const QString &formatId, const ExportChoices &choices)> save;
};

} // namespace kp::report
