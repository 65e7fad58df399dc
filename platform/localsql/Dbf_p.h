// What the files of the dBASE layer share: the header's layout, the code pages, the parsing of
// numbers and dates, and reading and writing whole byte ranges through the file seam.
#pragma once

#include "platform/core/FileHandle.h"
#include "platform/localsql/Dbf.h"

#include <QHash>
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace kp::localsql::detail {

constexpr quint8 kHeaderEnd = 0x0D;
constexpr quint8 kFileEnd = 0x1A;
constexpr quint8 kWindows1251Driver = 0xC9;
constexpr int kMaxSqlColumns = 2000; // SQLite's own limit on the columns of a table

// Throws kp::EDatabaseError with tableMessage(path, cause), its place naming the table.
[[noreturn]] void fail(const QString &path, const QString &cause);

inline quint16 le16(const uchar *p) { return static_cast<quint16>(p[0] | (p[1] << 8)); }
inline quint32 le32(const uchar *p) {
    return static_cast<quint32>(p[0]) | (static_cast<quint32>(p[1]) << 8) |
           (static_cast<quint32>(p[2]) << 16) | (static_cast<quint32>(p[3]) << 24);
}
inline void put16(char *p, quint32 v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(char *p, quint64 v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// ASCII letters in upper case: field names compare this way.
QString asciiUpper(const QString &s);

// ---- codec (DbfCodec.cpp) ------------------------------------------------------------------

// A single-byte code page: UTF-8 of each byte for reading, the byte of each character for
// writing. Built once from Qt's codec, so no table is typed in by hand.
struct CodePage {
    std::array<std::string, 256> utf8;
    QHash<char16_t, quint8> bytes;
};

// The code page of a header's language driver (Windows-1251 when it names none we know).
const CodePage &codePage(quint8 driver);
// Encodes text in our code page; false when a character has no byte there.
bool encodeText(const QString &text, QByteArray &out);

// The bytes of a field without the blanks and NULs around them.
std::string_view trimmed(std::string_view s);
// Parses a number as dBASE writers put it in N and F fields: an optional sign, digits with an
// optional point, an optional exponent. Blank is null; anything else is Bad.
DbfTable::Cell parseNumber(std::string_view raw, bool real);
// "YYYYMMDD" of a valid date; the date in *date when asked for.
bool validDateDigits(std::string_view s, QDate *date);

// ---- header (DbfHeader.cpp) ----------------------------------------------------------------

struct Header {
    DbfLayout layout = DbfLayout::DBase3;
    quint8 driver = 0;
    QDate date;
    qint64 count = 0;
    int headerLength = 0;
    int recordLength = 0;
    QList<DbfField> fields;
    QList<int> offsets;
};

// Reads and checks the header from the first `available` bytes of a file of `fileSize` bytes.
// Needs at least the fixed part; returns the header length it needs in *need when more is
// required (the appender reads the header in two steps).
bool parseHeader(const uchar *p, qint64 available, qint64 fileSize, const QString &path, Header &h,
                 qint64 *need);
// The date a header written now carries.
QDate today();
QByteArray buildHeader(DbfLayout layout, const QList<DbfField> &fields, qint64 count,
                       int recordLength);
int recordLengthOf(const QList<DbfField> &fields);
QString notRegularFileMessage(const QString &path);

// Whole ranges through the seam; false with errno set on failure. readAll stops early (true,
// fewer bytes in *got) when the file is shorter.
bool writeAll(FileIo &io, int fd, const char *data, qint64 size, qint64 offset);
bool readAll(FileIo &io, int fd, char *data, qint64 size, qint64 offset, qint64 *got);
// Reads and checks the header of an open file of `size` bytes (in two steps: the fixed part
// says how long the rest is). Returns the header's bytes.
QByteArray readHeaderOf(FileIo &io, int fd, qint64 size, const QString &path, Header &h);

} // namespace kp::localsql::detail
