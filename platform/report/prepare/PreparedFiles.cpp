// The prepared report as a file on disk, through the file seam.
#include "Prepared.h"
#include "platform/core/AtomicFile.h"
#include "platform/report/model/ReportError.h"

#include <QBuffer>

namespace kp::report {

void savePreparedFile(const PreparedReport &report, const QString &path, FileIo &io) {
    try {
        // Only EFileError, from opening, writing or committing, is rewrapped here with the path
        // and operation. A ReportError thrown by savePrepared passes through unchanged.
        AtomicFile f(path, io);
        f.open();
        savePrepared(report, f.device());
        // Commit comes last and is reached only when savePrepared returned without throwing.
        f.commit();
    } catch (const EFileError &e) {
        ErrorDetails d;
        d.message = QStringLiteral("Отчет не сохранен. %1").arg(e.message());
        d.operation = e.operation();
        d.file = path;
        throw ReportError(d);
    }
}

PreparedReport loadPreparedFile(const QString &path, FileIo &io) {
    // The whole file is read before parsing starts. A missing or unreadable file is therefore
    // reported by its status, and the parser works on an in-memory buffer.
    WholeFile file = readWholeFile(io, path);
    if (file.status != WholeFile::Loaded) {
        ErrorDetails d;
        d.message = file.status == WholeFile::Missing
                        ? QStringLiteral("Отчет не открыт: файла нет. Выберите другой файл.")
                        : QStringLiteral("Отчет не открыт: файл не читается. Проверьте права на "
                                         "файл или выберите другой.");
        d.operation = QStringLiteral("read");
        d.file = path;
        throw ReportError(d);
    }
    QByteArray &bytes = file.bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // The path is passed on so that format errors name the file.
    return loadPrepared(buffer, path);
}

} // namespace kp::report
