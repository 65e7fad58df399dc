// Appending records to an existing dBASE table (DbfAppender): the records first, the header's
// count after them, so an append cut short leaves the table as it was.
#include "Dbf_p.h"

#include "platform/core/Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kp::localsql {

using namespace detail;

DbfAppender::DbfAppender(const QString &path, FileIo &io) : path_(path), io_(io) {
    const QByteArray name = nativePath(path);
    FileHandle f(io, io.open(name.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC, 0));
    if (!f.isOpen()) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw kp::EDatabaseError(noSuchTableMessage(path), kp::ErrorPlace{QString(), path});
        if (errno == EISDIR)
            throw kp::EDatabaseError(notRegularFileMessage(path), kp::ErrorPlace{QString(), path});
        fail(path, QStringLiteral("не удалось открыть файл: %1").arg(errnoText(errno)));
    }
    struct stat st;
    if (io.fstat(f.get(), &st) != 0)
        fail(path, QStringLiteral("не удалось прочитать файл: %1").arg(errnoText(errno)));
    if (!S_ISREG(st.st_mode))
        throw kp::EDatabaseError(notRegularFileMessage(path), kp::ErrorPlace{QString(), path});
    Header h;
    readHeaderOf(io, f.get(), st.st_size, path, h);
    fields_ = h.fields;
    headerLength_ = h.headerLength;
    recordLength_ = h.recordLength;
    count_ = h.count;
    identity_ = identityOf(st);
    file_ = std::move(f);
}

// Readers that stop at the end mark instead of trusting the count would otherwise see the
// unfinished record; put the mark back where the old rows end, if the file lets us.
void DbfAppender::restoreEndMark(qint64 at) {
    const char end = static_cast<char>(kFileEnd);
    writeAll(io_, file_.get(), &end, 1, at);
}

DbfAppender::~DbfAppender() = default;

void DbfAppender::append(const QList<DbfRow> &rows) {
    QByteArray records;
    for (const DbfRow &row : rows)
        records += encodeRecord(path_, fields_, row);
    appendEncoded(records, rows.size());
}

void DbfAppender::appendEncoded(const QByteArray &records, qint64 count) {
    if (count <= 0) return;
    if (records.size() != count * recordLength_)
        fail(path_, QStringLiteral("длина записи не совпадает с описаниями полей"));
    if (count_ + count > std::numeric_limits<quint32>::max())
        fail(path_, QStringLiteral("слишком много записей"));
    // Any failure below leaves the header as it was; the identity is unknown from then on, so
    // whoever caches the table reads it again.
    const FileIdentity written = identity_;
    identity_ = FileIdentity{};
    // The records and an end mark after them first, then the count and the date. Until the
    // count is written, a reader that trusts it sees the old rows.
    QByteArray tail = records;
    tail.append(static_cast<char>(kFileEnd));
    const qint64 at = headerLength_ + count_ * recordLength_;
    if (!writeAll(io_, file_.get(), tail.constData(), tail.size(), at)) {
        const int err = errno;
        restoreEndMark(at);
        fail(path_, QStringLiteral("не удалось дописать запись: %1").arg(errnoText(err)));
    }
    char head[7];
    const QDate today = detail::today();
    head[0] = static_cast<char>(today.year() - 1900);
    head[1] = static_cast<char>(today.month());
    head[2] = static_cast<char>(today.day());
    put32(head + 3, static_cast<quint64>(count_ + count));
    if (!writeAll(io_, file_.get(), head, sizeof head, 1)) {
        const int err = errno;
        restoreEndMark(at);
        fail(path_, QStringLiteral("не удалось обновить число записей: %1").arg(errnoText(err)));
    }
    count_ += count;
    identity_ = written;
    identity_.size = std::max<std::int64_t>(written.size, at + tail.size());
    identity_.mtimeNs = FileIdentity::kUnknownTime;
}

} // namespace kp::localsql
