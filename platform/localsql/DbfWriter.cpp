// Writing a whole dBASE table: the bytes of a new table and the file replaced whole or not at all.
#include "Dbf_p.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Exceptions.h"

#include <cerrno>
#include <limits>

namespace kp::localsql {

using namespace detail;

// Builds a complete dBASE table in memory (header, each row encoded in order, then the end-of-file
// byte) and writes it to disk through AtomicFile. writeDbfTable encodes fully before touching the
// file, then either refuses an existing file or replaces it. Any file error reaches the caller as
// a database error.
QByteArray encodeDbfTable(const QString &path, const QList<DbfField> &fields,
                          const QList<DbfRow> &rows) {
    const DbfLayout layout = layoutForNewTable(path, fields);
    const int recordLength = recordLengthOf(fields);
    if (rows.size() > std::numeric_limits<quint32>::max())
        fail(path, QStringLiteral("слишком много записей"));
    QByteArray bytes = buildHeader(layout, fields, rows.size(), recordLength);
    // Header, each fixed-length record, plus the single end byte, so appending never reallocates.
    bytes.reserve(bytes.size() + qsizetype(rows.size()) * recordLength + 1);
    for (const DbfRow &row : rows)
        bytes += encodeRecord(path, fields, row);
    bytes.append(static_cast<char>(kFileEnd));
    return bytes;
}

void writeDbfTable(const QString &path, const QList<DbfField> &fields, const QList<DbfRow> &rows,
                   DbfWriteMode mode, FileIo &io) {
    // Encoding runs first, so a value that fails to encode leaves the existing file untouched.
    const QByteArray bytes = encodeDbfTable(path, fields, rows);
    const bool createNew = mode == DbfWriteMode::CreateNew;
    try {
        kp::AtomicFile::write(path, bytes, io,
                              createNew ? kp::AtomicFile::Existing::Refuse
                                        : kp::AtomicFile::Existing::Replace);
    } catch (const kp::EFileError &e) {
        // With Refuse, an existing target shows up as the rename failing with EEXIST; that case
        // gets a table-exists message.
        if (createNew && e.operation() == QLatin1String("rename") && e.errorNumber() == EEXIST)
            throw kp::EDatabaseError(tableMessage(path, QStringLiteral("таблица уже существует")),
                                     e.place());
        throw kp::EDatabaseError(e.message(), e.place());
    }
}

} // namespace kp::localsql
