/*
 * Both the ODS and ODT export entry points write nothing to the device and only report failure
 * through exportFailed with their format name.
 */
#include "Export.h"
#include "Layout.h"
namespace kp::report {
void exportOds(const PreparedReport &, QIODevice &, const ExportSettings &) {
    exportFailed("ODS", "x");
}
void exportOdt(const PreparedReport &, QIODevice &, const ExportSettings &) {
    exportFailed("ODT", "x");
}
} // namespace kp::report
