// dBASE tables of our own: the scratch table the monitoring server exports and the result tables
// of a run. Tables are written as dBASE III (or the level 7 layout when the names or the number of
// fields need it) in Windows-1251, and read as dBASE III, IV and level 7 write them. Numbers
// never pass through the process locale: the point is always the decimal separator.
#pragma once

#include "platform/core/FileHandle.h"
#include "platform/core/FileIo.h"

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QString>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kp::localsql {

// The file seam and file identities of the core library; every function below that touches a
// file takes the FileIo to use for it.
using kp::FileHandle;
using kp::FileIdentity;
using kp::FileIo;

// One field of a table. Types: 'C' character, 'N' numeric, 'F' float, 'D' date (length 8),
// 'L' logical (length 1). `decimals` counts the digits after the point of N and F fields.
struct DbfField {
    QString name;
    char type = 'C';
    int length = 0;
    int decimals = 0;
    friend bool operator==(const DbfField &, const DbfField &) = default;
};

DbfField dbfCharacter(const QString &name, int length);
DbfField dbfNumeric(const QString &name, int length, int decimals = 0);
DbfField dbfFloat(const QString &name, int length, int decimals);
DbfField dbfDate(const QString &name);
DbfField dbfLogical(const QString &name);

// How SQL sees a field: character and date fields are TEXT, numeric fields without decimals
// INTEGER, numeric fields with decimals and float fields REAL, logical fields INTEGER (0/1).
enum class DbfColumnKind { Text, Integer, Real, Date, Logical };
DbfColumnKind columnKind(const DbfField &field);
const char *sqlTypeName(DbfColumnKind kind);

enum class DbfLayout {
    DBase3, // 32-byte field descriptors, names up to 10 characters, at most 255 fields
    Level7, // 48-byte field descriptors, names up to 31 characters, at most 1,024 fields
};

inline constexpr int kDbase3MaxFields = 255;
inline constexpr int kDbase3MaxNameLength = 10;
inline constexpr int kLevel7MaxFields = 1024;
inline constexpr int kLevel7MaxNameLength = 31;
inline constexpr int kMaxCharacterLength = 254;
inline constexpr int kMaxNumericLength = 20;

// The message of every failure: "Таблица '<path>': <cause>"; the operator may read it.
QString tableMessage(const QString &path, const QString &cause);
// "Таблица '<path>' не найдена".
QString noSuchTableMessage(const QString &path);

// Checks a new table's fields (names present, representable in Windows-1251, not repeated
// regardless of case, short enough; lengths and decimals valid) and returns the layout it gets:
// dBASE III when it has at most 255 fields and every name fits 10 characters, level 7 otherwise.
// Throws kp::EDatabaseError ("too many columns", "column name too long: X", ...).
DbfLayout layoutForNewTable(const QString &path, const QList<DbfField> &fields);

// Values of one record, in field order; missing trailing values are null. Null or an empty text
// writes blanks (read back as null). Character fields take text (numbers are written in their
// plain form with a point); numeric and float fields take integers, reals or numeric text with a
// point, written with the field's decimals; date fields take QDate or "YYYY-MM-DD"/"YYYYMMDD";
// logical fields take bool. A value that does not fit its field throws; nothing is cut.
using DbfRow = QList<QVariant>;

// One field's bytes, `field.length` of them at `out`, as encodeRecord writes them.
void encodeFieldValue(const QString &path, const DbfField &field, const QVariant &value, char *out);

// One record in the file's form: the deletion flag (a blank) and every field.
QByteArray encodeRecord(const QString &path, const QList<DbfField> &fields, const DbfRow &row);

enum class DbfWriteMode {
    Replace,   // an existing file is replaced
    CreateNew, // an existing file is an error ("table already exists"), also under a race
};

// Writes a whole table through kp::AtomicFile, so the path holds either the old file or the
// complete new one. Throws kp::EDatabaseError naming the path and the cause, its place naming
// the failing step; the temporary file is removed on failure.
void writeDbfTable(const QString &path, const QList<DbfField> &fields, const QList<DbfRow> &rows,
                   DbfWriteMode mode = DbfWriteMode::Replace, FileIo &io = FileIo::system());
// The whole table's bytes as writeDbfTable writes them, for writers that take a QIODevice.
QByteArray encodeDbfTable(const QString &path, const QList<DbfField> &fields,
                          const QList<DbfRow> &rows);

// Tables up to this size are read whole into memory; larger ones keep only their header and
// read their records from the open file as they are used.
inline constexpr qint64 kResidentTableBytes = qint64(64) << 20;
// How much of a streamed table one copy reads at a time, at most (a scan's reads grow to it).
inline constexpr qint64 kStreamWindowBytes = qint64(1) << 20;

// A table checked on opening: every header field against the others and against the file size,
// before anything is trusted. Records past the record count (an append cut short) are ignored.
// Copies share the bytes (or the open file); each copy of a streamed table has its own window
// of records, so a copy is used by one thread at a time. The string views a copy hands out
// stay valid until it reads another record.
class DbfTable {
public:
    DbfTable();
    ~DbfTable();
    DbfTable(const DbfTable &other);
    DbfTable(DbfTable &&other) noexcept;
    DbfTable &operator=(const DbfTable &other);
    DbfTable &operator=(DbfTable &&other) noexcept;
    // Throws kp::EDatabaseError: the table is not there, is no regular file (a pipe is refused
    // without waiting for a writer), or the damage found (a truncated header, a record or header
    // length that disagrees with the field descriptors, a file too short for its record count).
    static DbfTable read(const QString &path, qint64 residentLimit = kResidentTableBytes);
    // The same through the given file seam, which a streamed table keeps for its later reads.
    static DbfTable read(const QString &path, FileIo &io,
                         qint64 residentLimit = kResidentTableBytes);
    // The same checks over bytes already in memory; `path` names the table in messages.
    static DbfTable fromBytes(const QByteArray &bytes, const QString &path);

    const QString &path() const;
    DbfLayout layout() const;
    const QList<DbfField> &fields() const;
    int fieldCount() const;
    // Case-insensitive (ASCII) lookup; -1 when there is no such field.
    int fieldIndex(const QString &name) const;
    qint64 recordCount() const;
    int headerLength() const;
    int recordLength() const;
    quint8 languageDriver() const;
    QDate lastUpdate() const;      // the header's modification date, invalid if unset
    FileIdentity identity() const; // of the file as read; size -1 for fromBytes
    bool isResident() const;       // held whole in memory
    bool isDeleted(qint64 record) const;

    // A field's value: null for blanks; QString, qlonglong, double, QDate or bool after the
    // field's kind. Throws kp::EDatabaseError for bad bytes in a numeric, date or logical field.
    QVariant value(qint64 record, int field) const;

    // The raw bytes of one field of one record.
    std::string_view rawField(qint64 record, int field) const;
    // The raw bytes of one whole record (the deletion flag first), for readers that look at
    // many of its fields; a field starts at fieldOffset within it.
    std::string_view recordBytes(qint64 record) const;
    int fieldOffset(int field) const;

    // A field decoded for SQL without building a QVariant. Text cells carry their bytes with the
    // trailing blanks cut (use appendUtf8 for the text); Date cells carry "YYYYMMDD".
    struct Cell {
        enum Kind { Null, Integer, Real, Text, Date, Bad } kind = Null;
        qint64 integer = 0;
        double real = 0;
        std::string_view raw;
    };
    Cell cell(qint64 record, int field) const;
    // Appends the UTF-8 form of bytes in the table's code page.
    void appendUtf8(std::string_view raw, std::string &out) const;
    QString decode(std::string_view raw) const;
    // The message for a Bad cell.
    QString badCellMessage(qint64 record, int field) const;

    // The identity of the file this table now stands for (after an append of our own).
    void setIdentity(const FileIdentity &id);
    // Records appended by this process through DbfAppender, added without reading the file again
    // (a streamed table, or one that grows past the limit, reads them from the file). False
    // when the file is no longer the one this table stands for: read it again.
    bool appendEncodedRecords(const QByteArray &records, qint64 count, const FileIdentity &id,
                              qint64 residentLimit = kResidentTableBytes);

    struct Data;

private:
    struct Window;
    const char *recordAt(qint64 record) const;
    std::shared_ptr<Data> d_;
    mutable std::unique_ptr<Window> window_;
};

// The fields of a record that hold anything but blanks, in table order. A result table of a
// large run has a thousand fields of which a record fills six: the blank bytes are skipped a word
// at a time and only the fields with something in them are visited.
class DbfFilledFields {
public:
    explicit DbfFilledFields(const DbfTable &table);
    // Calls visit(field) for each field of `record` (DbfTable::recordBytes) that holds a byte
    // other than a blank.
    template <class Visit> void forEach(std::string_view record, Visit &&visit) const {
        const char *p = record.data();
        const size_t len = std::min(record.size(), fieldAt_.size());
        size_t pos = 1; // past the deletion flag
        while (pos < len) {
            std::uint64_t word;
            while (pos + 8 <= len &&
                   (std::memcpy(&word, p + pos, 8), word == 0x2020202020202020ULL))
                pos += 8;
            while (pos < len && p[pos] == ' ')
                ++pos;
            if (pos >= len) break;
            const int f = fieldAt_[pos];
            if (f < 0) {
                ++pos;
                continue;
            }
            pos = size_t(fieldEnd_[size_t(f)]);
            visit(f);
        }
    }

private:
    std::vector<int> fieldAt_;  // the field of each byte of a record, -1 for the deletion flag
    std::vector<int> fieldEnd_; // where each field ends
};

// Appends records to an existing table. The records and an end mark are written first, past the
// current last record; only then the header's record count and date. A failure before the count
// is written leaves the old count (and the end mark is put back where the old rows end), so the
// table reads with the rows it had and the next append overwrites the unfinished bytes. Keeps
// the file open between appends.
class DbfAppender {
public:
    // Opens the table and checks its header and size. Throws kp::EDatabaseError.
    explicit DbfAppender(const QString &path, FileIo &io = FileIo::system());
    ~DbfAppender();
    DbfAppender(const DbfAppender &) = delete;
    DbfAppender &operator=(const DbfAppender &) = delete;

    const QString &path() const { return path_; }
    const QList<DbfField> &fields() const { return fields_; }
    qint64 recordCount() const { return count_; }
    // The file's identity after the last write (its modification time then unknown, see
    // FileIdentity::isOwnWriteOf) or after opening; size -1 after a failed write.
    FileIdentity identity() const { return identity_; }

    // Encodes every row first (a value that does not fit writes nothing), then writes them.
    void append(const QList<DbfRow> &rows);
    // Writes records already encoded with encodeRecord for these fields.
    void appendEncoded(const QByteArray &records, qint64 count);

private:
    void restoreEndMark(qint64 at);
    QString path_;
    FileIo &io_;
    FileHandle file_; // open between appends
    QList<DbfField> fields_;
    int headerLength_ = 0;
    int recordLength_ = 0;
    qint64 count_ = 0;
    FileIdentity identity_;
};

} // namespace kp::localsql
