// What the INI layer does with a file, through the file seam (platform/core/FileIo.h) passed to
// each file: read it whole, and replace it whole through kp::AtomicFile.
#pragma once

#include "platform/core/FileIo.h"

#include <QByteArray>
#include <QString>

namespace kp::config {

struct LoadedFile {
    enum Status { Missing, Unreadable, Loaded };
    Status status = Missing;
    QByteArray bytes;
};

// Reads a whole file. A file that does not exist is Missing; one that exists but cannot be read
// (a directory, no permission, an I/O error) is Unreadable, so that a write never replaces a
// file whose contents it could not see.
LoadedFile loadFile(kp::FileIo &io, const QString &path);

// Replaces the file at path with bytes through kp::AtomicFile (the old file's permissions and
// owner kept, a symbolic link followed). A file without any write permission bit counts as
// read-only, as the read-only attribute does on Windows. Throws kp::EFileError naming the
// failing step; the old file is then untouched and the temporary file removed.
void replaceFile(kp::FileIo &io, const QString &path, const QByteArray &bytes);

} // namespace kp::config
