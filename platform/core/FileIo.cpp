/*
 * Implements the real file system behind the FileIo seam and the helpers built on it. Each hook
 * calls the POSIX function of the same name. Open, read, write, pread and pwrite loop while the
 * call fails with EINTR, and open adds O_CLOEXEC to every flag set. identityOf turns a stat result
 * into a FileIdentity, and identityOfNative puts absence or failure into its size field.
 * readWholeFile opens, checks and reads a file through any FileIo, so a test's FileIo sees every
 * step.
 */
#include "platform/core/FileIo.h"

#include "platform/core/FileHandle.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kp {

int FileIo::open(const char *path, int flags, int mode) {
    int fd;
    // Only an interrupted call is retried; any other failure returns -1 with errno left for the
    // caller.
    do
        fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

ssize_t FileIo::pread(int fd, void *buf, size_t count, off_t offset) {
    ssize_t n;
    do
        n = ::pread(fd, buf, count, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t FileIo::pwrite(int fd, const void *buf, size_t count, off_t offset) {
    ssize_t n;
    do
        n = ::pwrite(fd, buf, count, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t FileIo::read(int fd, void *buf, size_t count) {
    ssize_t n;
    do
        n = ::read(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t FileIo::write(int fd, const void *buf, size_t count) {
    ssize_t n;
    do
        n = ::write(fd, buf, count);
    while (n < 0 && errno == EINTR);
    return n;
}

int FileIo::fstat(int fd, struct stat *st) { return ::fstat(fd, st); }
int FileIo::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int FileIo::fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int FileIo::stat(const char *path, struct stat *st) { return ::stat(path, st); }
int FileIo::fsync(int fd) { return ::fsync(fd); }
int FileIo::close(int fd) { return ::close(fd); }
int FileIo::unlink(const char *path) { return ::unlink(path); }
int FileIo::link(const char *from, const char *to) { return ::link(from, to); }

int FileIo::rename(const char *from, const char *to, bool noReplace) {
    if (!noReplace) return ::rename(from, to);
    // RENAME_NOREPLACE is tried first. Only EINVAL or ENOSYS, a file system or kernel without the
    // flag, lead to the fallbacks below; any other result is returned as it is.
    int r = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (r == 0 || (errno != EINVAL && errno != ENOSYS)) return r;
    // The file system cannot refuse a replacement itself: link() refuses an existing name.
    if (::link(from, to) == 0) return ::unlink(from), 0;
    // EEXIST from link means `to` exists, which is the refusal asked for.
    if (errno == EEXIST) return -1;
    struct stat st;
    // Link failed for another reason, such as a file system without hard links. A `to` that stat
    // finds becomes EEXIST; otherwise a plain rename moves the file.
    if (::stat(to, &st) == 0) return errno = EEXIST, -1;
    return ::rename(from, to);
}

FileIo &FileIo::system() {
    // One function-local static, built on the first call and shared by every caller.
    static FileIo io;
    return io;
}

FileIdentity identityOf(const struct stat &st) {
    FileIdentity id;
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    // Seconds times 10^9 plus nanoseconds: tv_sec 2 and tv_nsec 500 give 2000000500.
    id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

FileIdentity identityOf(FileIo &io, const QString &path) {
    return identityOfNative(io, nativePath(path));
}

FileIdentity identityOfNative(FileIo &io, const QByteArray &nativeName) {
    struct stat st;
    if (io.stat(nativeName.constData(), &st) != 0) {
        FileIdentity id;
        // A missing file, or a missing folder on the way, gives the default identity with size -1.
        // Any other failure, EACCES say, gives size -2 with the errno in inode.
        if (errno != ENOENT && errno != ENOTDIR) id.size = -2, id.inode = std::uint64_t(errno);
        return id;
    }
    // Anything that exists but is not a regular file, such as a folder or a FIFO, counts as no
    // file: size -1.
    if (!S_ISREG(st.st_mode)) return FileIdentity{};
    return identityOf(st);
}

WholeFile readWholeFile(FileIo &io, const QString &path) {
    WholeFile result;
    // Non-blocking, so that a FIFO or a device in the file's place is refused below instead of
    // waiting for a writer; a regular file reads the same either way.
    const FileHandle fd(
        io, io.open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0));
    if (!fd.isOpen()) {
        result.status = errno == ENOENT ? WholeFile::Missing : WholeFile::Unreadable;
        return result;
    }
    // From here on every early return reports Unreadable; only a read through to end of file
    // reaches Loaded.
    result.status = WholeFile::Unreadable;
    struct stat st {};
    // fstat on the descriptor checks the file that was actually opened, not whatever the path
    // names by now.
    if (io.fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return result;
    QByteArray bytes;
    // The reservation is only a starting size: the loop reads until read returns 0, so a file that
    // grew meanwhile is still read to its end.
    bytes.reserve(qsizetype(st.st_size));
    char chunk[16384];
    for (;;) {
        const ssize_t n = io.read(fd.get(), chunk, sizeof chunk);
        // A read error returns an empty result, so part of a file is never passed on as its
        // contents.
        if (n < 0) return result;
        if (n == 0) break;
        bytes.append(chunk, qsizetype(n));
    }
    result.status = WholeFile::Loaded;
    result.bytes = std::move(bytes);
    return result;
}

QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

// strerror text is in the locale's encoding, hence fromLocal8Bit.
QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

} // namespace kp
