// The dBASE header: its fields checked against each other and the file before anything is
// trusted, the header a new table gets, and reading a header through the file seam.
#include "Dbf_p.h"

#include "platform/core/Exceptions.h"

#include <QDateTime>
#include <cerrno>
#include <cstring>

namespace kp::localsql {

namespace detail {

// Every error of this module goes through here, so the message always names the table and the
// error place carries its path; it never returns.
void fail(const QString &path, const QString &cause) {
    throw kp::EDatabaseError(tableMessage(path, cause), kp::ErrorPlace{QString(), path});
}

namespace {

// Reading and writing both use these two functions, so descriptor sizes and offsets always agree
// between them.
int descriptorSize(DbfLayout layout) { return layout == DbfLayout::Level7 ? 48 : 32; }
int descriptorStart(DbfLayout layout) { return layout == DbfLayout::Level7 ? 68 : 32; }

// Returns an empty string when type, length and decimals are consistent, and the cause otherwise.
// Positive decimals must be less than the length: N(3,2) passes and N(3,3) fails. No upper bounds
// are checked here; layoutForNewTable adds them for new tables.
QString fieldProblem(const DbfField &f) {
    switch (f.type) {
    case 'C':
        if (f.length < 1)
            return QStringLiteral("неверная длина %1 символьного поля %2")
                .arg(f.length)
                .arg(f.name);
        return {};
    case 'N':
    case 'F':
        if (f.length < 1 || f.decimals < 0 || (f.decimals > 0 && f.decimals >= f.length))
            return QStringLiteral(
                       "неверная длина %1 или число знаков после точки %2 числового поля %3")
                .arg(f.length)
                .arg(f.decimals)
                .arg(f.name);
        return {};
    case 'D':
        if (f.length != 8)
            return QStringLiteral("неверная длина %1 поля даты %2").arg(f.length).arg(f.name);
        return {};
    case 'L':
        if (f.length != 1)
            return QStringLiteral("неверная длина %1 логического поля %2")
                .arg(f.length)
                .arg(f.name);
        return {};
    default:
        return QStringLiteral("неподдерживаемый тип '%1' поля %2")
            .arg(QChar::fromLatin1(f.type))
            .arg(f.name);
    }
}

} // namespace

// The first call may have only 68 bytes. When the header is longer, it returns false with *need
// set to the header length so the caller reads more and calls again. Fields are appended to h, so
// the caller resets h before that second call.
bool parseHeader(const uchar *p, qint64 available, qint64 fileSize, const QString &path, Header &h,
                 qint64 *need) {
    if (fileSize < 32 || available < 32)
        fail(path, QStringLiteral("заголовок обрезан (%1 байт)").arg(fileSize));
    const quint8 version = p[0];
    // Only the low three bits of the version byte count, so 0x83 also reads as dBASE III.
    switch (version & 0x07) {
    case 3:
        h.layout = DbfLayout::DBase3;
        break;
    case 4:
        h.layout = DbfLayout::Level7;
        break;
    default:
        fail(path, QStringLiteral("это не таблица dBASE (байт версии 0x%1)")
                       .arg(version, 2, 16, QLatin1Char('0')));
    }
    const int start = descriptorStart(h.layout);
    const int dsize = descriptorSize(h.layout);
    if (fileSize < start + 1)
        fail(path, QStringLiteral("заголовок обрезан (%1 байт)").arg(fileSize));
    // A nonzero byte 15 is refused.
    if (p[15] != 0) fail(path, QStringLiteral("таблица зашифрована"));
    // Bytes that form no valid date give an invalid QDate, which lastUpdate reports as unset.
    h.date = QDate(1900 + p[1], p[2], p[3]);
    h.count = le32(p + 4);
    h.headerLength = le16(p + 8);
    h.recordLength = le16(p + 10);
    h.driver = p[29];
    if (h.headerLength < start + 1)
        fail(path, QStringLiteral("заголовок поврежден: длина заголовка %1").arg(h.headerLength));
    // The header length is checked against the file size before *need is set, so a damaged length
    // throws rather than asking the caller to read past the end.
    if (h.headerLength > fileSize)
        fail(path,
             QStringLiteral("заголовок обрезан (%1 байт из %2)").arg(fileSize).arg(h.headerLength));
    if (available < h.headerLength) {
        *need = h.headerLength;
        return false;
    }
    // Names are decoded with the table's own code page, chosen by the driver byte at offset 29.
    const CodePage &cp = codePage(h.driver);
    int pos = start;
    int offset = 1;
    QHash<QString, int> seen;
    while (true) {
        if (pos >= h.headerLength)
            fail(path, QStringLiteral("заголовок поврежден: у списка полей нет метки конца"));
        if (p[pos] == kHeaderEnd) break;
        if (pos + dsize > h.headerLength)
            fail(path, QStringLiteral("заголовок поврежден: у списка полей нет метки конца"));
        const int nameBytes = h.layout == DbfLayout::Level7 ? 32 : 11;
        const uchar *d = p + pos;
        // A name ends at the first NUL within its slot (11 bytes, or 32 in level 7), then trailing
        // blanks are cut.
        int n = 0;
        while (n < nameBytes && d[n] != 0)
            ++n;
        while (n > 0 && d[n - 1] == ' ')
            --n;
        std::string utf8;
        for (int k = 0; k < n; ++k)
            utf8 += cp.utf8[d[k]];
        DbfField f;
        f.name = QString::fromStdString(utf8);
        if (h.layout == DbfLayout::Level7) {
            f.type = static_cast<char>(d[32]);
            f.length = d[33];
            f.decimals = d[34];
        } else {
            f.type = static_cast<char>(d[11]);
            f.length = d[16];
            f.decimals = d[17];
        }
        if (f.type == 'C') f.decimals = 0; // some writers leave flags there
        if (f.name.isEmpty())
            fail(path, QStringLiteral("заголовок поврежден: у поля %1 нет имени")
                           .arg(h.fields.size() + 1));
        QString problem = fieldProblem(f);
        if (!problem.isEmpty()) fail(path, QStringLiteral("заголовок поврежден: ") + problem);
        // The check ignores ASCII case, so "Name" and "NAME" clash.
        QString key = asciiUpper(f.name);
        if (seen.contains(key))
            fail(path, QStringLiteral("имя столбца %1 повторяется").arg(f.name));
        seen.insert(key, 1);
        if (h.fields.size() >= kMaxSqlColumns)
            fail(path, QStringLiteral("слишком много столбцов (больше %1)").arg(kMaxSqlColumns));
        h.fields.append(f);
        // Offsets count from 1, past the deletion flag: fields N(5) and C(10) get offsets 1 and 6,
        // and the record length must be 16.
        h.offsets.append(offset);
        offset += f.length;
        pos += dsize;
    }
    if (h.fields.isEmpty()) fail(path, QStringLiteral("заголовок поврежден: в таблице нет полей"));
    // The records begin right after the end mark of the field list. Some writers leave a NUL or
    // two there and count them in the header length; anything else there means the header
    // length is wrong and every record would be read from the wrong place.
    for (int k = pos + 1; k < h.headerLength; ++k)
        if (p[k] != 0)
            fail(path, QStringLiteral("длина заголовка %1 не совпадает с описаниями полей (%2)")
                           .arg(h.headerLength)
                           .arg(pos + 1));
    if (h.recordLength != offset)
        fail(path, QStringLiteral("длина записи %1 не совпадает с описаниями полей (%2)")
                       .arg(h.recordLength)
                       .arg(offset));
    // Computed in 64 bits because a 32-bit count times a 16-bit length can overflow 32 bits. A
    // longer file is accepted; bytes past the counted records are ignored.
    const qint64 needed = qint64(h.headerLength) + h.count * qint64(h.recordLength);
    if (fileSize < needed)
        fail(path, QStringLiteral("файл короче, чем нужно для числа записей %1 (%2 байт, нужно "
                                  "%3)")
                       .arg(h.count)
                       .arg(fileSize)
                       .arg(needed));
    return true;
}

// The date of the header's last update. Asking for the local date reads the time zone each time;
// an append happens tens of thousands of times a run, so the date is kept until its day ends.
QDate today() {
    // thread_local, so each thread keeps its own date with no lock. It is recomputed when unset,
    // at or after the next local midnight, or when the clock reads more than two days before that
    // midnight, as after the clock was set back.
    thread_local QDate date;
    thread_local qint64 validUntil = 0; // seconds since the epoch
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (!date.isValid() || now >= validUntil || now < validUntil - 2 * 86400) {
        const QDateTime local = QDateTime::currentDateTime();
        date = local.date();
        // The cached date holds until the start of the next local day.
        validUntil = date.addDays(1).startOfDay().toSecsSinceEpoch();
    }
    return date;
}

// The header length is start plus one descriptor per field plus the end mark: three dBASE III
// fields give 32 + 96 + 1 = 129. Every byte not set stays zero, including byte 15, which
// parseHeader requires to be zero. The fields are taken as already passed by layoutForNewTable;
// each length goes into a single byte.
QByteArray buildHeader(DbfLayout layout, const QList<DbfField> &fields, qint64 count,
                       int recordLength) {
    const int start = descriptorStart(layout);
    const int dsize = descriptorSize(layout);
    const int headerLength = start + dsize * int(fields.size()) + 1;
    QByteArray h(headerLength, '\0');
    char *p = h.data();
    const QDate today = detail::today();
    p[0] = layout == DbfLayout::Level7 ? 0x04 : 0x03;
    p[1] = static_cast<char>(today.year() - 1900);
    p[2] = static_cast<char>(today.month());
    p[3] = static_cast<char>(today.day());
    put32(p + 4, static_cast<quint64>(count));
    put16(p + 8, static_cast<quint32>(headerLength));
    put16(p + 10, static_cast<quint32>(recordLength));
    p[29] = static_cast<char>(kWindows1251Driver);
    int pos = start;
    for (const DbfField &f : fields) {
        QByteArray name;
        encodeText(f.name, name);
        // The buffer is zeroed, so a name shorter than its slot is followed by NUL, where
        // parseHeader stops reading it.
        memcpy(p + pos, name.constData(), static_cast<size_t>(name.size()));
        if (layout == DbfLayout::Level7) {
            p[pos + 32] = f.type;
            p[pos + 33] = static_cast<char>(f.length);
            p[pos + 34] = static_cast<char>(f.decimals);
        } else {
            p[pos + 11] = f.type;
            p[pos + 16] = static_cast<char>(f.length);
            p[pos + 17] = static_cast<char>(f.decimals);
        }
        pos += dsize;
    }
    p[pos] = static_cast<char>(kHeaderEnd);
    return h;
}

// One byte for the deletion flag plus every field length, the same sum parseHeader checks the
// header's record length against.
int recordLengthOf(const QList<DbfField> &fields) {
    int n = 1;
    for (const DbfField &f : fields)
        n += f.length;
    return n;
}

QString notRegularFileMessage(const QString &path) {
    return tableMessage(path, QStringLiteral("это не обычный файл (канал, устройство или папка)"));
}

// Positional writes in chunks of at most 1 MiB, carrying on after short writes. A write of zero
// bytes becomes EIO so the loop cannot spin; on false, errno holds the cause.
bool writeAll(FileIo &io, int fd, const char *data, qint64 size, qint64 offset) {
    while (size > 0) {
        const size_t chunk = static_cast<size_t>(std::min<qint64>(size, 1 << 20));
        ssize_t n = io.pwrite(fd, data, chunk, static_cast<off_t>(offset));
        if (n < 0) return false;
        if (n == 0) return errno = EIO, false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// Stops at the end of the file without error; *got tells how much arrived, so a file that shrank
// gives a short read. Returns false only when a read fails, with errno set.
bool readAll(FileIo &io, int fd, char *data, qint64 size, qint64 offset, qint64 *got) {
    *got = 0;
    while (size > 0) {
        const size_t chunk = static_cast<size_t>(std::min<qint64>(size, 1 << 24));
        ssize_t n = io.pread(fd, data, chunk, static_cast<off_t>(offset));
        if (n < 0) return false;
        if (n == 0) return true; // the file got shorter
        data += n;
        size -= n;
        offset += n;
        *got += n;
    }
    return true;
}

QByteArray readHeaderOf(FileIo &io, int fd, qint64 size, const QString &path, Header &h) {
    // 68 bytes covers the fixed part of either layout, so a single read is enough unless the
    // descriptors run past it.
    QByteArray head(static_cast<qsizetype>(std::min<qint64>(size, 68)), Qt::Uninitialized);
    qint64 got = 0;
    qint64 need = 0;
    if (!readAll(io, fd, head.data(), head.size(), 0, &got))
        fail(path, QStringLiteral("не удалось прочитать файл: %1").arg(errnoText(errno)));
    if (!parseHeader(reinterpret_cast<const uchar *>(head.constData()), got, size, path, h,
                     &need)) {
        head.resize(static_cast<qsizetype>(need));
        if (!readAll(io, fd, head.data(), need, 0, &got))
            fail(path, QStringLiteral("не удалось прочитать файл: %1").arg(errnoText(errno)));
        h = Header();
        // A second miss means the file shrank between the two reads.
        if (!parseHeader(reinterpret_cast<const uchar *>(head.constData()), got, size, path, h,
                         &need))
            fail(path, QStringLiteral("заголовок обрезан"));
    }
    // Returns exactly the header's bytes, even when the first read took more.
    head.truncate(h.headerLength);
    return head;
}

} // namespace detail

using namespace detail;

QString tableMessage(const QString &path, const QString &cause) {
    return QStringLiteral("Таблица '%1': %2").arg(path, cause);
}

QString noSuchTableMessage(const QString &path) {
    return QStringLiteral("Таблица '%1' не найдена").arg(path);
}

// Checks each field, then the total record length, which must fit the header's 16-bit slot. dBASE
// III is chosen only when there are at most 255 fields and every name has at most 10 bytes; 300
// short names, or a single 11-character name, give level 7.
DbfLayout layoutForNewTable(const QString &path, const QList<DbfField> &fields) {
    if (fields.isEmpty()) fail(path, QStringLiteral("в таблице должен быть хотя бы один столбец"));
    if (fields.size() > kLevel7MaxFields)
        fail(path, QStringLiteral("слишком много столбцов (%1, не более %2)")
                       .arg(fields.size())
                       .arg(kLevel7MaxFields));
    bool longNames = false;
    QHash<QString, int> seen;
    for (const DbfField &f : fields) {
        if (f.name.isEmpty()) fail(path, QStringLiteral("у столбца нет имени"));
        QByteArray bytes;
        // NUL and blank are refused because reading stops a name at NUL and cuts trailing blanks,
        // so the name would not read back the same.
        if (!encodeText(f.name, bytes) || bytes.contains('\0') || bytes.contains(' '))
            fail(path, QStringLiteral("недопустимое имя столбца %1").arg(f.name));
        if (bytes.size() > kLevel7MaxNameLength)
            fail(path, QStringLiteral("слишком длинное имя столбца %1 (%2 символов, не более %3)")
                           .arg(f.name)
                           .arg(bytes.size())
                           .arg(kLevel7MaxNameLength));
        if (bytes.size() > kDbase3MaxNameLength) longNames = true;
        QString key = asciiUpper(f.name);
        if (seen.contains(key))
            fail(path, QStringLiteral("имя столбца %1 повторяется").arg(f.name));
        seen.insert(key, 1);
        QString problem = fieldProblem(f);
        if (!problem.isEmpty()) fail(path, problem);
        if (f.type == 'C' && f.length > kMaxCharacterLength)
            fail(path, QStringLiteral("столбец %1: длина %2 больше %3")
                           .arg(f.name)
                           .arg(f.length)
                           .arg(kMaxCharacterLength));
        if ((f.type == 'N' || f.type == 'F') && f.length > kMaxNumericLength)
            fail(path, QStringLiteral("столбец %1: длина числа %2 больше %3")
                           .arg(f.name)
                           .arg(f.length)
                           .arg(kMaxNumericLength));
    }
    if (recordLengthOf(fields) > 0xFFFF)
        fail(path,
             QStringLiteral("запись длиной %1 байт длиннее 65535").arg(recordLengthOf(fields)));
    if (!longNames && fields.size() <= kDbase3MaxFields) return DbfLayout::DBase3;
    return DbfLayout::Level7;
}

} // namespace kp::localsql
