// The one file seam of the system: every read and write of a file (the INI files, the dBASE
// tables, the report's exports) goes through a FileIo passed to the code that handles the file,
// so that a test can make the Nth operation fail, once or from then on, and check what is left
// on disk. FileIo::system() is the real file system.
#pragma once

#include <QByteArray>
#include <QString>
#include <climits>
#include <cstdint>
#include <sys/types.h>

struct stat;

namespace kp {

// POSIX-shaped hooks. Each returns what the POSIX call returns and leaves errno set on failure;
// open, read, write, pread and pwrite retry on EINTR.
class FileIo {
public:
    virtual ~FileIo() = default;
    virtual int open(const char *path, int flags, int mode);
    virtual ssize_t read(int fd, void *buf, size_t count);
    virtual ssize_t write(int fd, const void *buf, size_t count);
    virtual ssize_t pread(int fd, void *buf, size_t count, off_t offset);
    virtual ssize_t pwrite(int fd, const void *buf, size_t count, off_t offset);
    virtual int fstat(int fd, struct stat *st);
    virtual int stat(const char *path, struct stat *st);
    virtual int fchmod(int fd, mode_t mode);
    virtual int fchown(int fd, uid_t owner, gid_t group);
    virtual int fsync(int fd);
    virtual int close(int fd);
    // With noReplace the call fails with EEXIST when `to` exists.
    virtual int rename(const char *from, const char *to, bool noReplace = false);
    virtual int unlink(const char *path);
    // A second name for an existing file (a backup that keeps the file in place).
    virtual int link(const char *from, const char *to);

    // The real file system.
    static FileIo &system();
};

// What identifies one version of a file on disk: a rewrite through rename gives a new inode, an
// append changes the size and the modification time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;
    std::int64_t mtimeNs = 0;
    bool operator==(const FileIdentity &) const = default;

    // After an append of our own the size is known but the modification time is not; the
    // next look at the file by path supplies it.
    static constexpr std::int64_t kUnknownTime = INT64_MIN;
    bool isOwnWriteOf(const FileIdentity &actual) const {
        return mtimeNs == kUnknownTime && size >= 0 && device == actual.device &&
               inode == actual.inode && size == actual.size;
    }
};

// The identity of a file by path: size -1 when there is no such file, -2 when it could not be
// looked at (the errno is then in `inode`).
FileIdentity identityOf(FileIo &io, const QString &path);
FileIdentity identityOf(const struct stat &st);
// The same for a name already encoded with nativePath.
FileIdentity identityOfNative(FileIo &io, const QByteArray &nativeName);

// A whole file read through the seam. A file that does not exist is Missing; one that exists but
// cannot be read (a folder, no permission, an I/O error) is Unreadable, so that a caller never
// writes over a file whose contents it could not see.
struct WholeFile {
    enum Status { Missing, Unreadable, Loaded };
    Status status = Missing;
    QByteArray bytes;
};
WholeFile readWholeFile(FileIo &io, const QString &path);

// The encoded file name for the system calls.
QByteArray nativePath(const QString &path);

// The text of errno for messages ("No such file or directory").
QString errnoText(int err);

} // namespace kp
