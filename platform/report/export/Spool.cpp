/*
 * Buffers appended text and, once 512K characters have gathered, encodes it as Latin-1 or UTF-8
 * and writes it. The output goes either to the device given at construction or to a temporary file
 * created on the first write. copyTo and fileName flush first, so pending text always reaches the
 * output. When one spool is appended to another, the appended spool's text goes after what the
 * receiver already holds. Write and read failures go through exportFailed with the spool's format.
 */
#include "Spool.h"

#include "Layout.h"

#include <QDir>

namespace kp::report {

namespace {
// What is gathered before it is encoded and written: large enough for few writes, small
// beside a page's picture.
constexpr qsizetype kChunk = 512 * 1024; // characters
} // namespace

Spool::Spool(QIODevice &device, QString format, Encoding encoding)
    : format_(std::move(format)), encoding_(encoding), device_(&device) {}

Spool::Spool(QString format, Encoding encoding) : format_(std::move(format)), encoding_(encoding) {}

Spool &Spool::operator+=(const QString &text) {
    pending_ += text;
    // The threshold counts characters, not encoded bytes.
    if (pending_.size() >= kChunk) flush();
    return *this;
}

Spool &Spool::operator+=(Spool &other) {
    // Without a temporary file, other has written nothing of its own to copy, so only its pending
    // text is moved.
    if (!other.file_) {
        *this += other.pending_.isEmpty() ? QString() : other.pending_;
        other.pending_.clear();
        return *this;
    }
    // Both are flushed so that this spool's text lands before other's.
    flush();
    other.flush();
    QIODevice *out = device_;
    if (!out) {
        // An empty write only creates the temporary file and returns before writing.
        write({}); // opens the temporary file
        out = file_.get();
    }
    other.copyTo(*out);
    written_ += other.written_;
    return *this;
}

void Spool::write(const QByteArray &bytes) {
    // The temporary file is created lazily in the system temporary folder, with QTemporaryFile
    // replacing the XXXXXX part.
    if (!device_ && !file_) {
        file_ = std::make_unique<QTemporaryFile>(QDir::tempPath() +
                                                 QStringLiteral("/kelvon-export-XXXXXX"));
        if (!file_->open())
            exportFailed(format_,
                         QStringLiteral("создать временный файл в %1")
                             .arg(QDir::toNativeSeparators(QDir::tempPath())),
                         file_->errorString());
    }
    if (bytes.isEmpty()) return;
    QIODevice &out = device_ ? *device_ : *file_;
    writeAll(out, bytes, format_);
    written_ += bytes.size();
}

void Spool::flush() {
    if (pending_.isEmpty()) return;
    write(encoding_ == Encoding::Latin1 ? pending_.toLatin1() : pending_.toUtf8());
    pending_.clear();
}

void Spool::copyTo(QIODevice &device) {
    flush();
    // Nothing was ever written to a file, so there is nothing to copy.
    if (!file_) return;
    if (!file_->seek(0))
        exportFailed(format_, QStringLiteral("прочитать временный файл"), file_->errorString());
    QByteArray buffer;
    // The file is read in 1 MiB pieces. An empty read before the end counts as a read error.
    while (!file_->atEnd()) {
        buffer = file_->read(1024 * 1024);
        if (buffer.isEmpty())
            exportFailed(format_, QStringLiteral("прочитать временный файл"), file_->errorString());
        writeAll(device, buffer, format_);
    }
    // Moving back to the end makes later appends follow the copied text instead of overwriting it.
    file_->seek(file_->size());
}

QString Spool::fileName() {
    // Creates the temporary file if nothing has been written yet, so even an empty spool has a
    // file name.
    if (!file_) write({});
    flush();
    if (!file_->flush())
        exportFailed(format_, QStringLiteral("записать временный файл"), file_->errorString());
    return file_->fileName();
}

} // namespace kp::report
