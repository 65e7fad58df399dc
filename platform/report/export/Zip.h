// Zip archives for the office formats, through libzip: entries written in the order they are
// added (the OpenDocument "mimetype" first and stored), and one entry of an existing archive
// rewritten.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QTemporaryDir>

namespace kp::report {

class ZipWriter {
public:
    explicit ZipWriter(QString format); // the format's name for failure texts
    ~ZipWriter();
    void add(const QString &name, const QByteArray &data, bool stored = false);
    // An entry read from a file when the archive is written; the file must stay until then.
    void addFile(const QString &name, const QString &path);
    // The whole archive.
    QByteArray finish();
    // The whole archive onto `device`, in pieces.
    void finishTo(QIODevice &device);

private:
    void close();
    void addSource(const QString &name, void *source, bool stored); // a zip_source_t
    QString format_;
    QTemporaryDir dir_;
    QString path_;
    void *zip_ = nullptr;
    QList<QByteArray> keep_; // libzip reads the data when the archive is closed
};

// Reads one entry of the archive at `path`; throws when it is not there.
QByteArray zipEntry(const QString &path, const QString &name, const QString &format);
// Replaces one entry of the archive at `path`.
void zipReplace(const QString &path, const QString &name, const QByteArray &data,
                const QString &format);

} // namespace kp::report
