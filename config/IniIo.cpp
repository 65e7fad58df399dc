/*
 * Reads an INI file whole and replaces it whole, both through the kp::FileIo seam. loadFile
 * reports each outcome as a status and never throws: it opens the file read-only, requires a
 * regular file, and reads it in chunks until the end. replaceFile checks an existing target before
 * anything is written and throws kp::EFileError through refuse, naming the step, before AtomicFile
 * opens.
 */
#include "config/IniIo.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Exceptions.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace kp::config {

namespace {

// Closes the descriptor on every way out.
class Fd {
public:
    Fd(kp::FileIo &io, int fd) : io_(io), fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) io_.close(fd_);
    }
    int get() const { return fd_; }

private:
    kp::FileIo &io_;
    int fd_;
};

[[noreturn]] void refuse(const QString &path, const char *step, int err) {
    const QString s = QString::fromLatin1(step);
    throw kp::EFileError(kp::fileStepMessage(path, s, err), kp::ErrorPlace{s, path}, err);
}

} // namespace

LoadedFile loadFile(kp::FileIo &io, const QString &path) {
    LoadedFile result;
    const QByteArray native = QFile::encodeName(path);
    // O_CLOEXEC keeps the descriptor from leaking into programs started by exec.
    int raw = io.open(native.constData(), O_RDONLY | O_CLOEXEC, 0);
    if (raw < 0) {
        // Only ENOENT counts as Missing; permission denied or any other open error is Unreadable.
        result.status = (errno == ENOENT) ? LoadedFile::Missing : LoadedFile::Unreadable;
        return result;
    }
    Fd fd(io, raw);
    // The status stays Unreadable until the whole read succeeds, so every early return below
    // reports it.
    result.status = LoadedFile::Unreadable;
    struct stat st {};
    if (io.fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
    QByteArray bytes;
    // The fstat size only reserves space; reading goes on until read returns 0.
    bytes.reserve(qsizetype(st.st_size));
    char chunk[16384];
    for (;;) {
        ssize_t n = io.read(fd.get(), chunk, sizeof chunk);
        // A read error drops whatever was already read.
        if (n < 0) return result;
        if (n == 0) break;
        bytes.append(chunk, qsizetype(n));
    }
    result.status = LoadedFile::Loaded;
    result.bytes = std::move(bytes);
    return result;
}

void replaceFile(kp::FileIo &io, const QString &path, const QByteArray &bytes) {
    kp::AtomicFile file(path, io);
    const QByteArray target =
        QFile::encodeName(QFileInfo(path).isSymLink() ? QFileInfo(path).canonicalFilePath() : path);
    struct stat old {};
    if (io.stat(target.constData(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) refuse(path, "stat", EISDIR);
        // Like the read-only attribute on Windows: no write bit means nobody writes it, root too.
        if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) refuse(path, "stat", EACCES);
    } else if (errno != ENOENT) {
        // ENOENT means a new file is made; any other stat error stops before a temporary file is
        // opened.
        refuse(path, "stat", errno);
    }
    file.open();
    file.write(bytes);
    file.commit();
}

} // namespace kp::config
