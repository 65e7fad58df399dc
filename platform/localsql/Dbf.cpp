// The streamed reader (DbfTable): a table held whole in memory or read from its open file as
// its records are used.
#include "Dbf_p.h"

#include "platform/core/Exceptions.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kp::localsql {

using namespace detail;

// State shared by every copy of one table through d_ until appendEncodedRecords gives the copy
// that changes its own Data.
struct DbfTable::Data {
    QString path;
    FileIo *io = &FileIo::system(); // the seam the file is read through
    // A resident table holds the whole file; a streamed one only the header, its records are
    // read from `file` when asked for.
    QByteArray bytes;
    std::shared_ptr<const FileHandle> file; // shared by the copies, closed with the last
    Header header;
    const CodePage *codePage = nullptr;
    FileIdentity identity;
    QHash<QString, int> index; // ASCII upper-case name -> field
};

// The records of a streamed table read last through one copy.
struct DbfTable::Window {
    // The records held in bytes start at first; count 0 means none, which forces a read on the
    // next recordAt.
    qint64 first = 0;
    qint64 count = 0;
    // Bytes to read for the next block: a sixteenth of kStreamWindowBytes after a jump, doubling
    // during a scan up to kStreamWindowBytes.
    qint64 nextBytes = kStreamWindowBytes / 16;
    QByteArray bytes;
};

DbfTable::DbfTable() : d_(std::make_shared<Data>()) {}
DbfTable::~DbfTable() = default;
// A copy shares Data and the open file but starts without a window, so each copy reads and keeps
// its own blocks.
DbfTable::DbfTable(const DbfTable &other) : d_(other.d_) {}
DbfTable::DbfTable(DbfTable &&other) noexcept = default;
DbfTable &DbfTable::operator=(const DbfTable &other) {
    if (this != &other) {
        d_ = other.d_;
        // The old window held records of the Data being replaced, so it is dropped.
        window_.reset();
    }
    return *this;
}
DbfTable &DbfTable::operator=(DbfTable &&other) noexcept = default;

// A table is resident exactly when it holds no file handle.
bool DbfTable::isResident() const { return !d_->file; }

const char *DbfTable::recordAt(qint64 record) const {
    const Header &h = d_->header;
    // A resident record lies at headerLength + record * recordLength in the bytes; callers keep
    // record within 0 to recordCount - 1.
    if (!d_->file) return d_->bytes.constData() + h.headerLength + record * h.recordLength;
    // A const method builds the window on first use, so window_ must be mutable.
    if (!window_) window_ = std::make_unique<Window>();
    Window &w = *window_;
    if (record < w.first || record >= w.first + w.count) {
        // A block of records from this one on: small at first and after a jump (records picked
        // by an index), doubling while a scan goes on from where the last block ended.
        const bool scanning = w.count > 0 && record == w.first + w.count;
        w.nextBytes =
            scanning ? std::min(w.nextBytes * 2, kStreamWindowBytes) : kStreamWindowBytes / 16;
        // At least one record and at most the records left from this one: with 10 left and room
        // for 40, n is 10.
        const qint64 n = std::clamp<qint64>(w.nextBytes / h.recordLength, 1,
                                            std::max<qint64>(h.count - record, 1));
        const qint64 size = n * h.recordLength;
        w.count = 0;
        w.bytes.resize(static_cast<qsizetype>(size));
        qint64 got = 0;
        // The block is read from the file offset of this record; on failure errno supplies the
        // message text.
        if (!readAll(d_->file->io(), d_->file->get(), w.bytes.data(), size,
                     h.headerLength + record * h.recordLength, &got))
            fail(d_->path, QStringLiteral("не удалось прочитать файл: %1").arg(errnoText(errno)));
        // Fewer bytes than asked means the file was shortened after its header was read; the
        // message gives the record number counted from 1.
        if (got < size)
            fail(d_->path,
                 QStringLiteral("файл стал короче во время чтения: нет записи %1").arg(record + 1));
        // first and count are set only after a complete read, so after a failure count is 0 and
        // the next call reads again.
        w.first = record;
        w.count = n;
    }
    return w.bytes.constData() + (record - w.first) * h.recordLength;
}

DbfTable DbfTable::fromBytes(const QByteArray &bytes, const QString &path) {
    DbfTable t;
    t.d_->path = path;
    t.d_->bytes = bytes;
    qint64 need = 0;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    // The header is parsed from the bytes themselves; a table built this way is resident and its
    // identity stays the default.
    parseHeader(p, bytes.size(), bytes.size(), path, t.d_->header, &need);
    t.d_->codePage = &codePage(t.d_->header.driver);
    // The index holds names upper-cased in ASCII, so a lookup done the same way matches regardless
    // of case.
    for (int i = 0; i < t.d_->header.fields.size(); ++i)
        t.d_->index.insert(asciiUpper(t.d_->header.fields[i].name), i);
    return t;
}

DbfTable DbfTable::read(const QString &path, qint64 residentLimit) {
    return read(path, FileIo::system(), residentLimit);
}

DbfTable DbfTable::read(const QString &path, FileIo &io, qint64 residentLimit) {
    const QByteArray name = nativePath(path);
    // Without blocking: opening a pipe for reading would otherwise wait for a writer forever.
    FileHandle in(io, io.open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
    if (!in.isOpen()) {
        // A missing file or a missing folder on the path gives the no-such-table error with the
        // path as place; any other open failure reports its errno.
        if (errno == ENOENT || errno == ENOTDIR)
            throw kp::EDatabaseError(noSuchTableMessage(path), kp::ErrorPlace{QString(), path});
        fail(path, QStringLiteral("не удалось открыть файл: %1").arg(errnoText(errno)));
    }
    struct stat st;
    if (io.fstat(in.get(), &st) != 0)
        fail(path, QStringLiteral("не удалось прочитать файл: %1").arg(errnoText(errno)));
    if (!S_ISREG(st.st_mode))
        throw kp::EDatabaseError(notRegularFileMessage(path), kp::ErrorPlace{QString(), path});
    // With residentLimit 1000, a 1000-byte file is read whole and a 1001-byte file is streamed.
    if (st.st_size > residentLimit) {
        // Only the header is kept; the records are read from the open file as they are used,
        // so a large table is never held in memory beside the file itself.
        DbfTable t;
        t.d_->path = path;
        t.d_->io = &io;
        Header &h = t.d_->header;
        t.d_->bytes = readHeaderOf(io, in.get(), st.st_size, path, h);
        t.d_->codePage = &codePage(h.driver);
        for (int i = 0; i < h.fields.size(); ++i)
            t.d_->index.insert(asciiUpper(h.fields[i].name), i);
        t.d_->identity = identityOf(st);
        // The shared_ptr keeps the file open for every copy of the table; the FileHandle closes it
        // when the last copy goes.
        t.d_->file = std::make_shared<const FileHandle>(std::move(in));
        return t;
    }
    // Sizes above half of qsizetype's maximum are refused before any allocation.
    if (st.st_size > std::numeric_limits<qsizetype>::max() / 2)
        fail(path, QStringLiteral("файл слишком большой"));
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qint64 got = 0;
    if (!readAll(io, in.get(), bytes.data(), bytes.size(), 0, &got))
        fail(path, QStringLiteral("не удалось прочитать файл: %1").arg(errnoText(errno)));
    // A file shortened after fstat yields fewer bytes, so the array is cut to what was read.
    bytes.truncate(static_cast<qsizetype>(got));
    DbfTable t = fromBytes(bytes, path);
    t.d_->io = &io;
    // The identity then records the size of the bytes actually held rather than the size fstat
    // saw.
    st.st_size = got;
    t.d_->identity = identityOf(st);
    return t;
}

const QString &DbfTable::path() const { return d_->path; }
DbfLayout DbfTable::layout() const { return d_->header.layout; }
const QList<DbfField> &DbfTable::fields() const { return d_->header.fields; }
int DbfTable::fieldCount() const { return int(d_->header.fields.size()); }
int DbfTable::fieldIndex(const QString &name) const {
    // -1 when no field has the name.
    return d_->index.value(asciiUpper(name), -1);
}
qint64 DbfTable::recordCount() const { return d_->header.count; }
int DbfTable::headerLength() const { return d_->header.headerLength; }
int DbfTable::recordLength() const { return d_->header.recordLength; }
quint8 DbfTable::languageDriver() const { return d_->header.driver; }
QDate DbfTable::lastUpdate() const { return d_->header.date; }
FileIdentity DbfTable::identity() const { return d_->identity; }

// The first byte of a record is its deletion flag; '*' marks a deleted record.
bool DbfTable::isDeleted(qint64 record) const { return recordAt(record)[0] == '*'; }

std::string_view DbfTable::rawField(qint64 record, int field) const {
    const Header &h = d_->header;
    // The view points into the resident bytes or into this copy's window. A later recordAt that
    // loads another block may resize the window, so a view does not outlive that call.
    return std::string_view(recordAt(record) + h.offsets[field],
                            static_cast<size_t>(h.fields[field].length));
}

std::string_view DbfTable::recordBytes(qint64 record) const {
    return std::string_view(recordAt(record), static_cast<size_t>(d_->header.recordLength));
}

int DbfTable::fieldOffset(int field) const { return d_->header.offsets[field]; }

DbfFilledFields::DbfFilledFields(const DbfTable &table)
    : fieldAt_(size_t(table.recordLength()), -1), fieldEnd_(size_t(table.fieldCount())) {
    for (int f = 0; f < table.fieldCount(); ++f) {
        const int start = table.fieldOffset(f);
        fieldEnd_[size_t(f)] = start + table.fields()[f].length;
        std::fill(fieldAt_.begin() + start, fieldAt_.begin() + fieldEnd_[size_t(f)], f);
    }
}

DbfTable::Cell DbfTable::cell(qint64 record, int field) const {
    const DbfField &f = d_->header.fields[field];
    const std::string_view raw = rawField(record, field);
    Cell c;
    switch (f.type) {
    case 'N':
        // N is read as a real only when the field has decimals; F always is.
        return parseNumber(raw, f.decimals > 0);
    case 'F':
        return parseNumber(raw, true);
    case 'D': {
        std::string_view s = trimmed(raw);
        // A blank date, or one of all zeros such as "00000000", is Null. Otherwise the digits are
        // only checked here; value builds the QDate.
        if (s.empty() || s.find_first_not_of('0') == std::string_view::npos) return c;
        c.raw = s;
        c.kind = validDateDigits(s, nullptr) ? Cell::Date : Cell::Bad;
        return c;
    }
    case 'L': {
        // Only the first byte counts: T, t, Y or y gives 1; F, f, N or n gives 0; '?', blank or
        // NUL gives Null; any other byte gives Bad.
        const char b = raw[0];
        if (b == 'T' || b == 't' || b == 'Y' || b == 'y')
            c.kind = Cell::Integer, c.integer = 1;
        else if (b == 'F' || b == 'f' || b == 'N' || b == 'n')
            c.kind = Cell::Integer;
        else if (b != '?' && b != ' ' && b != '\0')
            c.kind = Cell::Bad, c.raw = raw;
        return c;
    }
    default: {
        // Character fields keep leading blanks and lose only trailing blanks and NULs; a field of
        // nothing but those is Null.
        std::string_view s = raw;
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
            s.remove_suffix(1);
        if (s.empty()) return c;
        c.kind = Cell::Text;
        c.raw = s;
        return c;
    }
    }
}

void DbfTable::appendUtf8(std::string_view raw, std::string &out) const {
    const CodePage &cp = *d_->codePage;
    for (char ch : raw) {
        const auto b = static_cast<unsigned char>(ch);
        // Bytes below 0x80 are copied as they are; a higher byte becomes the code page's UTF-8
        // text for that byte.
        if (b < 0x80)
            out += ch;
        else
            out += cp.utf8[b];
    }
}

QString DbfTable::decode(std::string_view raw) const {
    std::string s;
    // The reservation is only a starting size; the string grows if the converted text is longer.
    s.reserve(raw.size() * 2);
    appendUtf8(raw, s);
    return QString::fromStdString(s);
}

QString DbfTable::badCellMessage(qint64 record, int field) const {
    const DbfField &f = d_->header.fields[field];
    // The kind word names a date for D, a logical value for L, and a number for every other type.
    const QString kind = f.type == 'D'   ? QStringLiteral("дата")
                         : f.type == 'L' ? QStringLiteral("логическое значение")
                                         : QStringLiteral("число");
    return tableMessage(d_->path,
                        QStringLiteral("недопустимые байты в поле %2 (%1) записи %3: '%4'")
                            .arg(kind, f.name)
                            .arg(record + 1)
                            .arg(decode(rawField(record, field)).trimmed()));
}

QVariant DbfTable::value(qint64 record, int field) const {
    const Cell c = cell(record, field);
    // A Bad cell leaves the switch and reaches the throw below, so every value returned is well
    // formed.
    switch (c.kind) {
    case Cell::Null:
        return QVariant();
    case Cell::Integer:
        // Logical fields come back as bool, all other integers as qlonglong.
        if (d_->header.fields[field].type == 'L') return QVariant(c.integer != 0);
        return QVariant(qlonglong(c.integer));
    case Cell::Real:
        return QVariant(c.real);
    case Cell::Text:
        return QVariant(decode(c.raw));
    case Cell::Date: {
        QDate d;
        // cell has already checked these digits, so this only fills d.
        validDateDigits(c.raw, &d);
        return QVariant(d);
    }
    case Cell::Bad:
        break;
    }
    throw kp::EDatabaseError(badCellMessage(record, field));
}

void DbfTable::setIdentity(const FileIdentity &id) { d_->identity = id; }

// The caller has written `count` records to the file and passes the file's new identity. A false
// return means the table cannot follow the file: it could not be reopened, it is not a regular
// file, or it is another file.
bool DbfTable::appendEncodedRecords(const QByteArray &records, qint64 count, const FileIdentity &id,
                                    qint64 residentLimit) {
    // Copies made before keep what they had; the bytes themselves are shared until one side
    // changes them, so a table nobody else holds grows in place.
    if (d_.use_count() > 1) d_ = std::make_shared<Data>(*d_);
    Header &h = d_->header;
    // The file length after the append: a header of 65 with 10 records of 20 and 5 more gives 65 +
    // 15 * 20 = 365.
    const qint64 size = h.headerLength + (h.count + count) * h.recordLength;
    // A resident table that would grow past residentLimit turns streamed; a streamed table stays
    // streamed.
    if (d_->file || size > residentLimit) {
        // The records are in the file: a streamed table reads them from there. It must still
        // be the file this table has open.
        if (!d_->file) {
            FileIo &io = *d_->io;
            auto file = std::make_shared<const FileHandle>(
                io,
                io.open(nativePath(d_->path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC, 0));
            if (!file->isOpen()) return false;
            struct stat st;
            if (io.fstat(file->get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
            const FileIdentity opened = identityOf(st);
            // Reopening by path may find another file; only the same device and inode let the
            // table switch to it.
            if (opened.device != d_->identity.device || opened.inode != d_->identity.inode)
                return false;
            d_->file = std::move(file);
            // Only the header bytes stay in memory after the switch.
            d_->bytes.truncate(h.headerLength);
            d_->bytes.squeeze();
        }
        // The identity passed in must name the same file as this table; a file replaced through
        // rename has a new inode and is refused.
        if (id.device != d_->identity.device || id.inode != d_->identity.inode) return false;
        h.count += count;
        d_->identity = id;
        // The window's block may end before the new records, so it is dropped and the next
        // recordAt reads afresh.
        window_.reset();
        return true;
    }
    const qint64 end = h.headerLength + h.count * h.recordLength;
    // Bytes past the last known record are cut off before the new records are appended, so they
    // follow the last record directly.
    d_->bytes.truncate(static_cast<qsizetype>(end));
    d_->bytes += records;
    h.count += count;
    d_->identity = id;
    return true;
}

} // namespace kp::localsql
