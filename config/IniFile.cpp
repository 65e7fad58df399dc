#include "config/IniFile.h"

#include "platform/core/AtomicFile.h"
#include "platform/core/Exceptions.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <limits>
#include <sys/stat.h>

namespace kp::config {

namespace {

[[noreturn]] void refuse(const QString &path, const char *step, int err) {
    const QString s = QString::fromLatin1(step);
    throw kp::EFileError(kp::fileStepMessage(path, s, err), kp::ErrorPlace{s, path}, err);
}

// Replaces the file at path with bytes through kp::AtomicFile (the old file's permissions and
// owner kept, a symbolic link followed). A file without any write permission bit counts as
// read-only, as the read-only attribute does on Windows. Throws kp::EFileError naming the
// failing step; the old file is then untouched and the temporary file removed.
void replaceFile(kp::FileIo &io, const QString &path, const QByteArray &bytes) {
    kp::AtomicFile file(path, io);
    const QByteArray target =
        QFile::encodeName(QFileInfo(path).isSymLink() ? QFileInfo(path).canonicalFilePath() : path);
    struct stat old {};
    if (io.stat(target.constData(), &old) == 0) {
        if (!S_ISREG(old.st_mode)) refuse(path, "stat", EISDIR);
        // Like the read-only attribute on Windows: no write bit means nobody writes it, root too.
        if ((old.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) refuse(path, "stat", EACCES);
    } else if (errno != ENOENT) {
        refuse(path, "stat", errno);
    }
    file.open();
    file.write(bytes);
    file.commit();
}

} // namespace

IniFile::IniFile(const QString &path, kp::FileIo &io)
    : path_(QFileInfo(path).absoluteFilePath()), io_(io) {
    kp::WholeFile file = kp::readWholeFile(io_, path_);
    // A file we cannot read is never written over: we do not know what it holds.
    unreadable_ = file.status == kp::WholeFile::Unreadable;
    if (file.status == kp::WholeFile::Loaded) doc_ = IniDocument(std::move(file.bytes));
}

QString IniFile::readString(const QString &section, const QString &key,
                            const QString &defaultValue) const {
    return doc_.value(section, key).value_or(defaultValue);
}

int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const {
    std::optional<QString> text = doc_.value(section, key);
    if (!text) return defaultValue;
    return parseIniInteger(*text).value_or(defaultValue);
}

namespace {
// Code-page bytes that happen to form valid UTF-8 would be read back as UTF-8 and come out as
// other letters ("ЖЁ" alone in an ASCII file): such a write is refused rather than mangle names.
bool readsBackAsOtherText(IniDocument::Encoding encoding, const QByteArray &bytes) {
    return encoding == IniDocument::Encoding::Windows1251 &&
           IniDocument::encodingOf(bytes) != IniDocument::Encoding::Windows1251;
}
} // namespace

bool IniFile::canWrite(const QString &section, const QString &key, const QString &value) const {
    if (unreadable_ || !doc_.canWrite(section, key, value)) return false;
    std::optional<IniDocument::Edit> edit = doc_.prepareWrite(section, key, value);
    return !edit || !readsBackAsOtherText(doc_.encoding(), doc_.bytesAfter(*edit));
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value) {
    if (unreadable_ || !doc_.canWrite(section, key, value)) raiseWriteError();
    std::optional<IniDocument::Edit> edit = doc_.prepareWrite(section, key, value);
    if (!edit) return;
    if (updateBase_) {
        // The file is written once, at commit; what it will read back as is checked there.
        doc_.apply(std::move(*edit));
        return;
    }
    const QByteArray bytes = doc_.bytesAfter(*edit);
    if (readsBackAsOtherText(doc_.encoding(), bytes)) raiseWriteError();
    try {
        replaceFile(io_, path_, bytes);
    } catch (const kp::EFileError &e) {
        raiseWriteError(e.place());
    }
    doc_.apply(std::move(*edit));
}

QString IniFile::firstUnstorableCharacter(const QString &text) const {
    return doc_.firstUnstorableCharacter(text);
}

QString IniFile::encodingName() const {
    switch (doc_.encoding()) {
    case IniDocument::Encoding::Utf8:
    case IniDocument::Encoding::Utf8Bom:
        return QStringLiteral("UTF-8");
    case IniDocument::Encoding::Utf16Le:
        return QStringLiteral("UTF-16");
    case IniDocument::Encoding::Windows1251:
        break;
    }
    return QStringLiteral("Windows-1251");
}

IniFile::Update::Update(IniFile &ini) : ini_(ini) {
    Q_ASSERT(!ini_.updateBase_);
    ini_.updateBase_ = ini_.doc_.bytes();
}

IniFile::Update::~Update() {
    if (open_) ini_.rollBack();
}

void IniFile::Update::commit() {
    Q_ASSERT(open_);
    const QByteArray base = *ini_.updateBase_;
    const IniDocument::Encoding encoding = ini_.doc_.encoding();
    open_ = false;
    ini_.updateBase_.reset();
    const QByteArray &bytes = ini_.doc_.bytes();
    if (bytes == base) return;
    kp::ErrorPlace failed;
    bool ok = !readsBackAsOtherText(encoding, bytes);
    if (ok) {
        try {
            replaceFile(ini_.io_, ini_.path_, bytes);
        } catch (const kp::EFileError &e) {
            failed = e.place();
            ok = false;
        }
    }
    if (!ok) {
        ini_.updateBase_ = base;
        ini_.rollBack();
        ini_.raiseWriteError(failed);
    }
}

void IniFile::rollBack() {
    if (!updateBase_) return;
    if (doc_.bytes() != *updateBase_) doc_ = IniDocument(*updateBase_);
    updateBase_.reset();
}

void IniFile::writeInteger(const QString &section, const QString &key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::raiseWriteError(const kp::ErrorPlace &place) const {
    kp::ErrorPlace where = place;
    where.file = path_;
    if (where.operation.isEmpty()) where.operation = QStringLiteral("write");
    throw EIniFileException(writeErrorMessage(path_), where);
}

QString writeErrorMessage(const QString &fullPath) {
    return QStringLiteral("Не удалось записать файл %1. Проверьте, что папка существует и открыта "
                          "для записи, файл не защищен от записи и на диске есть место, и "
                          "повторите действие.")
        .arg(fullPath);
}

std::optional<int> parseIniInteger(const QString &text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool negative = false;
    int base = 10;
    if (n > 0 && text[0] == u'$') {
        base = 16;
        i = 1;
    } else if (n > 1 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
        base = 16;
        i = 2;
    } else if (n > 0 && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == n) return std::nullopt;
    // Hexadecimal spans the 32-bit pattern ($FFFFFFFF is -1), decimal the signed range.
    const qint64 limit = base == 16 ? qint64(std::numeric_limits<quint32>::max())
                                    : qint64(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
    qint64 value = 0;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * base + digit;
        if (value > limit) return std::nullopt;
    }
    if (base == 16) value = qint64(qint32(quint32(value)));
    return int(negative ? -value : value);
}

} // namespace kp::config
