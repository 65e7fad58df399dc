#include "Export.h"
#include "Layout.h"
namespace kp::report {
void exportXlsx(const PreparedReport &, QIODevice &, const ExportSettings &) {
    exportFailed("XLSX", "x");
}
void exportOds(const PreparedReport &, QIODevice &, const ExportSettings &) {
    exportFailed("ODS", "x");
}
void exportOdt(const PreparedReport &, QIODevice &, const ExportSettings &) {
    exportFailed("ODT", "x");
}
} // namespace kp::report
