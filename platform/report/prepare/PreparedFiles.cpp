// The prepared report as a file on disk, through the file seam.
#include "Prepared.h"
#include "platform/core/AtomicFile.h"
#include "platform/report/model/ReportError.h"

#include <QBuffer>

namespace kp::report {

void savePreparedFile(const PreparedReport &report, const QString &path, FileIo &io) {
    try {
        AtomicFile f(path, io);
        f.open();
        savePrepared(report, f.device());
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
    QByteArray bytes;
    try {
        bytes = readWholeFile(io, path);
    } catch (const EFileError &e) {
        ErrorDetails d;
        d.message = QStringLiteral("Отчет не открыт: %1 Выберите другой файл.").arg(e.message());
        d.operation = e.operation();
        d.file = path;
        throw ReportError(d);
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return loadPrepared(buffer, path);
}

} // namespace kp::report
