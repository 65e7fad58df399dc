// The report template file (trans.fr3): our own XML with a format version, one element per
// page, band and object. Reading is strict: an unknown element or attribute, or a value that
// does not parse, fails with the line and column and what was expected there. Writing is
// canonical, so a file this program wrote reads back and writes again to the same bytes.
#pragma once

#include "platform/core/FileIo.h"
#include "platform/report/model/Report.h"
#include "platform/report/model/ReportError.h"

#include <QIODevice>

namespace kp::report {

// The version of the file format this program reads and writes.
constexpr int kTemplateFormat = 1;

// Reads a template from an open device; `file` names it in errors. Throws ReportError.
Report readTemplate(QIODevice &device, const QString &file = QString());
void writeTemplate(const Report &report, QIODevice &device);

// Loads the file into `report`, replacing everything it held. A missing file leaves the report
// empty, without a file name, and is not an error. Throws ReportError for a broken or
// unreadable file.
void loadTemplate(const QString &path, Report &report, FileIo &io = FileIo::system());
// Writes the whole file or nothing (the old file stays as it was on any failure).
void saveTemplate(const Report &report, const QString &path, FileIo &io = FileIo::system());

} // namespace kp::report
