/*
 * Builds zip archives through libzip in a temporary folder, and reads or rewrites single entries
 * of archives that already exist. A ZipWriter opens an empty archive.zip in its own QTemporaryDir
 * when it is constructed. add and addFile only queue entries, because libzip reads their data when
 * close() writes the archive. Call finish or finishTo once, after the last add: each one closes
 * the archive and then hands out the file's bytes. Every failure goes to exportFailed with the
 * format's name and the step that failed.
 */
#include "Zip.h"

#include "Layout.h"

#include <QFile>
#include <zip.h>

namespace kp::report {

namespace {

QString zipError(zip_t *z) { return QString::fromUtf8(zip_strerror(z)); }

// When zip_open gives no handle, only the integer code says why, so a temporary zip_error_t is
// built from that code to get the text and is then released.
zip_t *openZip(const QString &path, int flags, const QString &format) {
    int error = 0;
    zip_t *z = zip_open(QFile::encodeName(path).constData(), flags, &error);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        const QString why = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        exportFailed(format, QStringLiteral("открыть архив"), why);
    }
    return z;
}

} // namespace

// dir_ is constructed before this body runs, so its validity can be checked here. ZIP_TRUNCATE
// makes the archive start empty.
ZipWriter::ZipWriter(QString format) : format_(std::move(format)) {
    if (!dir_.isValid())
        exportFailed(format_, QStringLiteral("создать временную папку"), dir_.errorString());
    path_ = dir_.filePath(QStringLiteral("archive.zip"));
    zip_ = openZip(path_, ZIP_CREATE | ZIP_TRUNCATE, format_);
}

// zip_ is still set only when close never succeeded. zip_discard drops the handle without writing
// anything.
ZipWriter::~ZipWriter() {
    if (zip_) zip_discard(static_cast<zip_t *>(zip_));
}

void ZipWriter::add(const QString &name, const QByteArray &data, bool stored) {
    auto *z = static_cast<zip_t *>(zip_);
    // zip_source_buffer with freep 0 neither copies nor frees the bytes, and zip_close reads them
    // later. keep_ therefore holds them until close.
    keep_ << data;
    addSource(name, zip_source_buffer(z, keep_.last().constData(), zip_uint64_t(data.size()), 0),
              stored);
}

void ZipWriter::addFile(const QString &name, const QString &path) {
    auto *z = static_cast<zip_t *>(zip_);
    // A start of 0 and a length of -1 take the whole file, read when the archive is closed.
    addSource(name, zip_source_file(z, QFile::encodeName(path).constData(), 0, -1), false);
}

// ZIP_FL_OVERWRITE makes a name added twice replace its earlier entry. zip_file_add owns the
// source only on success, so the source is freed on failure. A null source counts as a failure
// with index -1.
void ZipWriter::addSource(const QString &name, void *source, bool stored) {
    auto *z = static_cast<zip_t *>(zip_);
    auto *src = static_cast<zip_source_t *>(source);
    const zip_int64_t i =
        src ? zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE)
            : -1;
    if (i < 0) {
        if (src) zip_source_free(src);
        exportFailed(format_, QStringLiteral("добавить в архив %1").arg(name), zipError(z));
    }
    zip_set_file_compression(z, zip_uint64_t(i), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
}

// Copies the archive in 1 MiB pieces, so it is never held whole in memory. An empty read before
// atEnd counts as a failure.
void ZipWriter::finishTo(QIODevice &device) {
    close();
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        exportFailed(format_, QStringLiteral("прочитать архив"), f.errorString());
    while (!f.atEnd()) {
        const QByteArray piece = f.read(1024 * 1024);
        if (piece.isEmpty())
            exportFailed(format_, QStringLiteral("прочитать архив"), f.errorString());
        writeAll(device, piece, format_);
    }
}

// zip_close writes every entry and frees the handle on success, and only then may keep_'s buffers
// go. On failure the handle stays in zip_.
void ZipWriter::close() {
    auto *z = static_cast<zip_t *>(zip_);
    if (zip_close(z) != 0) {
        const QString why = zipError(z);
        exportFailed(format_, QStringLiteral("записать архив"), why);
    }
    zip_ = nullptr;
    keep_.clear();
}

QByteArray ZipWriter::finish() {
    close();
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        exportFailed(format_, QStringLiteral("прочитать архив"), f.errorString());
    return f.readAll();
}

// Reads in 64 KiB chunks until zip_fread returns 0 or a negative value. The read-only archive is
// then discarded, because there is nothing to write.
QByteArray zipEntry(const QString &path, const QString &name, const QString &format) {
    zip_t *z = openZip(path, ZIP_RDONLY, format);
    zip_file_t *f = zip_fopen(z, name.toUtf8().constData(), 0);
    if (!f) {
        zip_discard(z);
        exportFailed(format, QStringLiteral("найти в архиве %1").arg(name));
    }
    QByteArray out;
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0)
        out.append(buf, qsizetype(n));
    zip_fclose(f);
    zip_discard(z);
    return out;
}

// Flags 0 open only an existing archive. The name must match exactly. The buffer is not copied, so
// `data` must live until zip_close rewrites the archive.
void zipReplace(const QString &path, const QString &name, const QByteArray &data,
                const QString &format) {
    zip_t *z = openZip(path, 0, format);
    const zip_int64_t i = zip_name_locate(z, name.toUtf8().constData(), 0);
    zip_source_t *src = zip_source_buffer(z, data.constData(), zip_uint64_t(data.size()), 0);
    if (i < 0 || !src || zip_file_replace(z, zip_uint64_t(i), src, 0) != 0) {
        if (src) zip_source_free(src);
        // The error text is taken before zip_discard frees the handle it comes from.
        const QString why = zipError(z);
        zip_discard(z);
        exportFailed(format, QStringLiteral("заменить в архиве %1").arg(name), why);
    }
    if (zip_close(z) != 0) {
        const QString why = zipError(z);
        zip_discard(z);
        exportFailed(format, QStringLiteral("записать архив"), why);
    }
}

} // namespace kp::report
