// One INI file, read and written like the Windows private-profile functions do it. An IniFile
// lives for one operation: it reads the file when it is made, every write goes to the disk at
// once (the whole file replaced through kp::AtomicFile), and nothing outlives it. An operation
// that writes many keys gathers them in an Update, which replaces the file once with all of them.
#pragma once

#include "config/IniDocument.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileIo.h"

#include <QString>

#include <optional>

namespace kp::config {

class IniFile {
public:
    explicit IniFile(const QString &path, kp::FileIo &io = kp::FileIo::system());

    // The full path, as named in the write error.
    const QString &fileName() const { return path_; }

    // A missing file, section or key, or a key without "=", yields the default.
    QString readString(const QString &section, const QString &key,
                       const QString &defaultValue) const;
    // The value must be a whole 32-bit integer: an optional sign and decimal digits, or
    // hexadecimal as 0x1A or $1A. Anything else yields the default.
    int readInteger(const QString &section, const QString &key, int defaultValue) const;

    // Raise kp::EIniFileException with writeErrorMessage(fileName()) when the file cannot be
    // written; the file is then exactly as it was. Writing the value already there does nothing.
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);

    // Whether writeString could store this text at all (no line breaks, characters the
    // file's encoding holds). Callers that make several writes check first, so that a text
    // that cannot be stored stops them before their first write.
    bool canWrite(const QString &section, const QString &key, const QString &value) const;

    // Raises the write error of this file; its place names the file and the failing step
    // ("write" when the text itself cannot be stored).
    [[noreturn]] void raiseWriteError(const kp::ErrorPlace &place = {}) const;

    // The first character (a whole code point) of text that the file's encoding cannot hold;
    // empty when it can hold all of it.
    QString firstUnstorableCharacter(const QString &text) const;
    // The encoding the file is kept in, as the operator knows it ("Windows-1251", "UTF-8", ...).
    QString encodingName() const;

    // The writes made while an Update lives reach only this object (its reads see them) until
    // commit() replaces the file once with all of them. A write that is refused, a commit that
    // fails, or an Update that ends without commit() leaves the file and this object as they
    // were before the Update began: the file holds all of the writes or none of them.
    class Update {
    public:
        explicit Update(IniFile &ini);
        ~Update();
        Update(const Update &) = delete;
        Update &operator=(const Update &) = delete;
        // Raises the write error when the file cannot be replaced. Nothing changed: no write.
        void commit();

    private:
        IniFile &ini_;
        bool open_ = true;
    };

private:
    void rollBack();

    QString path_;
    kp::FileIo &io_;
    bool unreadable_ = false;
    IniDocument doc_;
    // While an Update is open: the bytes the file held when it began.
    std::optional<QByteArray> updateBase_;
};

// What the operator reads when a configuration file cannot be written: which file, and what to
// check.
QString writeErrorMessage(const QString &fullPath);

// The integer a value stands for under the rules above; nothing when it is not an integer.
std::optional<int> parseIniInteger(const QString &text);

} // namespace kp::config
