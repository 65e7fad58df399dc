// The export dialog's choices kept between exports in TS/Export.ini beside the program, one
// section per format ("[pdf]", "[jpeg]", ...), through our INI layer.
#pragma once

#include "platform/core/FileIo.h"
#include "platform/report/export/ExportChoices.h"

namespace kp::app {

QString exportChoicesPath();
// A missing file, section or key gives the default; a value out of range too.
report::ExportChoices loadExportChoices(const QString &path, const QString &formatId,
                                        FileIo &io = FileIo::system());
// All keys of the format in one replacement of the file. Throws kp::Exception naming the file.
void saveExportChoices(const QString &path, const QString &formatId,
                       const report::ExportChoices &choices, FileIo &io = FileIo::system());
// The store the preview is handed, over exportChoicesPath().
report::ExportChoicesStore exportChoicesStore();

} // namespace kp::app
