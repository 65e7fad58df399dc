// Text of an export written out in pieces, so that a report of any page count never stands
// whole in memory: appended text is kept until about a megabyte has gathered, then encoded and
// written either straight to the export's device (a format written front to back) or to a
// temporary file (a part that must wait for what precedes it, such as the styles a body uses),
// which is copied onward at the end.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QTemporaryFile>
#include <memory>

namespace kp::report {

class Spool {
public:
    enum class Encoding { Utf8, Latin1 };
    // Straight to `device`.
    Spool(QIODevice &device, QString format, Encoding encoding = Encoding::Utf8);
    // To a temporary file of its own.
    explicit Spool(QString format, Encoding encoding = Encoding::Utf8);
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;

    Spool &operator+=(const QString &text);
    Spool &operator+=(QChar c) { return *this += QString(c); }
    // Everything `other` holds, after what this one has.
    Spool &operator+=(Spool &other);
    bool isEmpty() const { return written_ == 0 && pending_.isEmpty(); }

    // Writes out what is pending. The failures throw the export's error naming the format.
    void flush();
    // The whole text (of a temporary spool) onto `device`, in pieces.
    void copyTo(QIODevice &device);
    // The temporary file holding the whole text, flushed.
    QString fileName();

private:
    void write(const QByteArray &bytes);

    QString format_;
    Encoding encoding_;
    QIODevice *device_ = nullptr;
    std::unique_ptr<QTemporaryFile> file_;
    QString pending_;
    qint64 written_ = 0;
};

} // namespace kp::report
