// A file written whole or not at all: the bytes go to a temporary file beside the target, which
// is synced and then renamed over the target, and the folder is synced after it. On any failure
// the target is exactly as it was and the temporary file is removed. Every whole-file writer of
// the system (the INI files, a dBASE table we create, the report's exports) writes through it.
#pragma once

#include "platform/core/FileIo.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <memory>
#include <vector>

namespace kp {

class AtomicFile {
public:
    enum class Existing {
        Replace, // an existing target is replaced, keeping its permissions and owner
        Refuse,  // an existing target (also one that appears meanwhile) fails with EEXIST
    };

    // Nothing is touched before open(). A symbolic link is followed: the file it names is
    // replaced and the link stays.
    explicit AtomicFile(const QString &path, FileIo &io = FileIo::system(),
                        Existing existing = Existing::Replace);
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Creates the temporary file. Throws kp::EFileError (operation "stat" or "open").
    void open();
    // The open temporary file, for writers that take a QIODevice. A failed write returns -1
    // and is reported again by commit().
    QIODevice &device();
    void write(const QByteArray &bytes);

    // Syncs the temporary file, renames it over the target and syncs the folder. Throws
    // kp::EFileError naming the step that failed ("write", "sync", "close", "rename"); the target
    // is then untouched. A failed sync of the folder after the rename is not reported: the new
    // file is in place by then, and saying otherwise would be wrong.
    void commit();
    // The first half of commit(): syncs and closes the temporary file, touching no target.
    // Throws like commit(). commit() after it only renames.
    void finish();
    // Removes the temporary file; the target stays as it was.
    void cancel();

    // Commits several files all or none: each is finished first, then the existing targets are
    // kept under a backup name, then the new files are renamed into place; a failure at any step
    // puts every old file back and removes the new ones. Throws kp::EFileError naming the file
    // and step that failed. When the putting back fails too (the disk went away), the message
    // names the backup files that still hold the old contents.
    static void commitAll(const std::vector<AtomicFile *> &files);

    const QString &path() const { return path_; }
    // The file actually replaced (the target of a symbolic link).
    const QString &target() const { return target_; }

    // The whole sequence for bytes already in memory.
    static void write(const QString &path, const QByteArray &bytes, FileIo &io = FileIo::system(),
                      Existing existing = Existing::Replace);

private:
    class Device;
    [[noreturn]] void fail(const char *step, int err);
    void removeTemp();
    void renameIntoPlace();
    void syncFolder();

    QString path_;
    QString target_;
    FileIo &io_;
    Existing existing_;
    QByteArray nativeTarget_;
    QByteArray nativeTemp_;
    std::unique_ptr<Device> device_;
    bool committed_ = false;
    bool finished_ = false;
};

// The operator's text for a failed step of writing `path` (Russian): what failed and the
// system's reason.
QString fileStepMessage(const QString &path, const QString &step, int err);

} // namespace kp
