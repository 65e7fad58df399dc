/*
 * Writes a file whole or not at all through the FileIo seam, so every system call can be
 * substituted. open() creates a hidden, randomly named temporary file beside the resolved target,
 * and Device streams the bytes into it, keeping the first error. finish() reports that error,
 * copies the old file's mode and owner, then syncs and closes; renameIntoPlace() and syncFolder()
 * complete commit(). Every failure goes through fail() or failAt(), which remove temporary files
 * before throwing EFileError with a Russian message. commitAll() extends this to several files by
 * keeping backups of the old targets and rolling back on any failure.
 */
#include "platform/core/AtomicFile.h"

#include "platform/core/Exceptions.h"
#include "platform/core/FileHandle.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace kp {

namespace {
// The reason of a failed file operation as the operator reads it: the common causes in plain
// words, anything else in the system's own text.
QString reasonText(int err) {
    switch (err) {
    case ENOSPC:
        return QStringLiteral("на диске нет места");
    case EDQUOT:
        return QStringLiteral("исчерпана квота на диске");
    case EROFS:
        return QStringLiteral("диск доступен только для чтения");
    case EACCES:
    case EPERM:
        return QStringLiteral("нет доступа (недостаточно прав)");
    default:
        return QString::fromLocal8Bit(std::strerror(err));
    }
}
} // namespace

// The temporary file as a QIODevice: unbuffered, every write goes to the file through the seam.
// The first failure is kept for commit().
class AtomicFile::Device : public QIODevice {
public:
    // Unbuffered, so each QIODevice::write reaches writeData at once and nothing is left to flush
    // before finish().
    Device(FileIo &io, int fd) : io_(io), file_(io, fd) { QIODevice::open(WriteOnly | Unbuffered); }

    int fd() const { return file_.get(); }
    int error() const { return error_; }
    // Closes the descriptor; false (errno set) when the close reported a failure.
    bool closeFd() { return file_.close() == 0; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Loops because a write may take only part of the data: for 10 bytes, returns of 4 and then 6
    // give done = 10. Once error_ is set, every later write returns -1, so finish() sees the first
    // failure.
    qint64 writeData(const char *data, qint64 size) override {
        if (error_ || !file_.isOpen()) return -1;
        qint64 done = 0;
        while (done < size) {
            const ssize_t n = io_.write(file_.get(), data + done, size_t(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                // errno of 0 becomes EIO so that a nonzero error_ always marks the failure.
                error_ = errno ? errno : EIO;
                setErrorString(reasonText(error_));
                return -1;
            }
            // A zero-byte write would loop forever; it is taken as a full disk.
            if (n == 0) {
                error_ = ENOSPC;
                setErrorString(reasonText(error_));
                return -1;
            }
            done += n;
        }
        return done;
    }

private:
    FileIo &io_;
    FileHandle file_;
    int error_ = 0;
};

namespace {

// The file a write really replaces: the target of a symbolic link, so the link survives.
QString resolvedTarget(const QString &path) {
    // canonicalFilePath is empty for a dangling link, and then the link itself is what gets
    // replaced.
    QFileInfo info(path);
    if (info.isSymLink()) {
        QString target = info.canonicalFilePath();
        if (!target.isEmpty()) return target;
    }
    return path;
}

} // namespace

QString fileStepMessage(const QString &path, const QString &step, int err) {
    const QString reason = reasonText(err);
    // Only a rename refused in Refuse mode gets this message, which carries no system reason;
    // unknown steps such as "chmod" fall through to the general write text.
    if (step == QLatin1String("rename") && err == EEXIST)
        return QStringLiteral("Файл «%1» уже существует.").arg(path);
    QString what;
    if (step == QLatin1String("stat"))
        what = QStringLiteral("Не удалось проверить файл «%1»");
    else if (step == QLatin1String("open"))
        what = QStringLiteral("Не удалось создать временный файл для «%1»");
    else if (step == QLatin1String("write"))
        what = QStringLiteral("Не удалось записать файл «%1»");
    else if (step == QLatin1String("sync") || step == QLatin1String("close"))
        what = QStringLiteral("Не удалось сохранить на диск файл «%1»");
    else if (step == QLatin1String("rename"))
        what = QStringLiteral("Не удалось заменить файл «%1» новым");
    else
        what = QStringLiteral("Не удалось записать файл «%1»");
    return what.arg(path) + QStringLiteral(": ") + reason +
           QStringLiteral(". Прежний файл не изменен; проверьте место на диске и права на папку.");
}

AtomicFile::AtomicFile(const QString &path, FileIo &io, Existing existing)
    : path_(path), target_(path), io_(io), existing_(existing) {}

AtomicFile::~AtomicFile() {
    if (!committed_) removeTemp();
}

// Can be called repeatedly, since the device and temporary name are cleared. errno is restored so
// that a caller still sees the failure that led here, not one from the cleanup.
void AtomicFile::removeTemp() {
    const int saved = errno;
    if (device_) device_->closeFd();
    device_.reset();
    if (!nativeTemp_.isEmpty()) io_.unlink(nativeTemp_.constData());
    nativeTemp_.clear();
    errno = saved;
}

// The temporary file goes first, so a throw never leaves it behind.
void AtomicFile::fail(const char *step, int err) {
    removeTemp();
    const QString s = QString::fromLatin1(step);
    throw EFileError(fileStepMessage(path_, s, err), ErrorPlace{s, path_}, err);
}

void AtomicFile::open() {
    target_ = resolvedTarget(path_);
    nativeTarget_ = QFile::encodeName(target_);
    const QFileInfo info(target_);
    // The prefix "folder/.name." keeps the temporary file hidden and in the target's folder, which
    // keeps the later rename inside one file system.
    const QString prefix = info.absolutePath() + QLatin1String("/.") + info.fileName() + u'.';
    int fd = -1;
    // O_EXCL never reuses an existing file, and only a name clash (EEXIST) earns another of the 16
    // random names; any other error stops at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        const quint32 tag = QRandomGenerator::global()->generate();
        nativeTemp_ = QFile::encodeName(prefix + QString::number(tag, 36) + QLatin1String(".tmp"));
        // 0666 lets the umask decide a new file's permissions, as for any file created.
        fd = io_.open(nativeTemp_.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        const int err = errno;
        // The last tried name may belong to someone else, so removeTemp must not unlink it.
        nativeTemp_.clear(); // nothing of ours to remove
        fail("open", err);
    }
    device_ = std::make_unique<Device>(io_, fd);
}

QIODevice &AtomicFile::device() {
    if (!device_) open();
    return *device_;
}

void AtomicFile::write(const QByteArray &bytes) { device().write(bytes); }

// Runs once per object, guarded by finished_. A file that was never opened is opened here, so
// committing without writes produces an empty file.
void AtomicFile::finish() {
    if (finished_) return;
    if (!device_) open();
    if (device_->error()) fail("write", device_->error());
    if (existing_ == Existing::Replace) {
        // The new file keeps what the old one had: its permissions and, where we may set it,
        // its owner (a file we cannot give away stays ours).
        struct stat old {};
        // ENOENT means there is no old file and nothing to copy; any other stat failure aborts.
        if (io_.stat(nativeTarget_.constData(), &old) == 0) {
            // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
            // bits. The result of fchown is ignored on purpose.
            if (io_.fchmod(device_->fd(), old.st_mode & 07777) != 0) fail("chmod", errno);
            io_.fchown(device_->fd(), old.st_uid, old.st_gid);
        } else if (errno != ENOENT) {
            fail("stat", errno);
        }
    }
    // The data is synced before the rename, so the new name never points at unwritten contents.
    if (io_.fsync(device_->fd()) != 0) fail("sync", errno);
    if (!device_->closeFd()) fail("close", errno);
    finished_ = true;
}

void AtomicFile::renameIntoPlace() {
    // The last argument is true only in Refuse mode. That keeps the refusal in the rename itself,
    // so a target that appears after open() is refused too.
    if (io_.rename(nativeTemp_.constData(), nativeTarget_.constData(),
                   existing_ == Existing::Refuse) != 0)
        fail("rename", errno);
    // Set only after the rename succeeds, which stops the destructor from removing a temporary
    // name that now belongs to the target.
    committed_ = true;
    device_.reset();
    nativeTemp_.clear();
}

void AtomicFile::syncFolder() {
    // The rename reaches the disk with the folder.
    const QByteArray folder = QFile::encodeName(QFileInfo(target_).absolutePath());
    // A folder that cannot be opened gives no open handle, and the folder is then not synced;
    // failures here are never reported.
    const FileHandle dir(io_, io_.open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    if (dir.isOpen()) io_.fsync(dir.get());
}

void AtomicFile::commit() {
    finish();
    renameIntoPlace();
    syncFolder();
}

// Every finish() runs before any target is touched, so a write or sync failure leaves all targets
// as they were.
void AtomicFile::commitAll(const std::vector<AtomicFile *> &files) {
    for (AtomicFile *f : files)
        f->finish();
    // The old files get a second name first. A hard link keeps the old file where it is, so a
    // crash in between leaves every name with its old or its new contents; a file system
    // without hard links gets the old file renamed away instead.
    struct Backup {
        QByteArray name; // empty: there was no old file
        bool linked = false;
    };
    std::vector<Backup> backups(files.size());
    size_t placed = 0;
    // For each of the first upTo files: a file with no old version that was already placed is
    // unlinked; an old file that was moved away, or a linked old file whose target was replaced,
    // is renamed back; a linked old file whose target was not replaced is still in place, so only
    // the extra link goes. Restores that fail are collected as lost names.
    auto rollback = [&](size_t upTo) {
        QStringList lost;
        for (size_t j = 0; j < upTo; ++j) {
            AtomicFile &f = *files[j];
            const Backup &b = backups[j];
            const bool replaced = j < placed;
            if (b.name.isEmpty()) {
                if (replaced) f.io_.unlink(f.nativeTarget_.constData());
            } else if (replaced || !b.linked) {
                if (f.io_.rename(b.name.constData(), f.nativeTarget_.constData()) != 0)
                    lost << QFile::decodeName(b.name);
            } else {
                f.io_.unlink(b.name.constData());
            }
        }
        return lost;
    };
    // upTo is i during the backup phase, since the failing file has no backup yet, and every file
    // during placement. For example, with three files and a failed third rename, files 0 and 1 get
    // their old contents back and file 2 loses only its backup.
    auto failAt = [&](size_t i, size_t upTo, const char *step, int err) {
        const QStringList lost = rollback(upTo);
        AtomicFile &f = *files[i];
        const QString s = QString::fromLatin1(step);
        QString message = fileStepMessage(f.path_, s, err);
        if (!lost.isEmpty())
            message = QStringLiteral("Не удалось заменить файл «%1»: %2. Прежние файлы не "
                                     "удалось вернуть на место, их содержимое сохранено в: %3.")
                          .arg(f.path_, errnoText(err), lost.join(QStringLiteral(", ")));
        for (AtomicFile *g : files)
            g->removeTemp();
        throw EFileError(message, ErrorPlace{s, f.path_}, err);
    };
    for (size_t i = 0; i < files.size(); ++i) {
        AtomicFile &f = *files[i];
        struct stat st {};
        if (f.io_.stat(f.nativeTarget_.constData(), &st) != 0) {
            if (errno == ENOENT) continue;
            failAt(i, i, "stat", errno);
        }
        const QFileInfo info(f.target_);
        const QString prefix =
            info.absolutePath() + QLatin1String("/.") + info.fileName() + QLatin1String(".old.");
        Backup &b = backups[i];
        b.name =
            QFile::encodeName(prefix + QString::number(QRandomGenerator::global()->generate(), 36));
        if (f.io_.link(f.nativeTarget_.constData(), b.name.constData()) == 0) {
            b.linked = true;
        } else if (f.io_.rename(f.nativeTarget_.constData(), b.name.constData(), true) != 0) {
            const int err = errno;
            b.name.clear();
            failAt(i, i, "rename", err);
        }
    }
    for (; placed < files.size(); ++placed) {
        AtomicFile &f = *files[placed];
        if (f.io_.rename(f.nativeTemp_.constData(), f.nativeTarget_.constData(),
                         f.existing_ == Existing::Refuse) != 0)
            failAt(placed, files.size(), "rename", errno);
    }
    // All files are in place: each is marked committed and the old versions kept under backup
    // names are removed.
    for (size_t i = 0; i < files.size(); ++i) {
        AtomicFile &f = *files[i];
        f.committed_ = true;
        f.device_.reset();
        f.nativeTemp_.clear();
        if (!backups[i].name.isEmpty()) f.io_.unlink(backups[i].name.constData());
    }
    if (!files.empty()) files.front()->syncFolder();
}

void AtomicFile::cancel() { removeTemp(); }

// If any step throws, the local object's destructor removes the temporary file.
void AtomicFile::write(const QString &path, const QByteArray &bytes, FileIo &io,
                       Existing existing) {
    AtomicFile file(path, io, existing);
    file.open();
    file.write(bytes);
    file.commit();
}

} // namespace kp
