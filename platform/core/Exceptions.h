// The exception classes the system raises. Every failure that reaches the user is one of these;
// the message is the text shown to the user, already in the user's language, and the place says
// what failed where: the operation (a named step such as "write", "sync" or "rename"), the file,
// and a line and column where the failure has one.
#pragma once

#include <QString>
#include <cstdint>
#include <exception>
#include <string>

namespace kp {

// Where a failure happened. Empty operation or file and line or column 0 mean "none".
struct ErrorPlace {
    QString operation; // the failing step, in English: "open", "write", "sync", "rename", ...
    QString file;
    int line = 0;   // from 1
    int column = 0; // from 1
    bool operator==(const ErrorPlace &) const = default;
};

// Base class of every error the system raises on purpose.
class Exception : public std::exception {
public:
    explicit Exception(QString message, ErrorPlace place = {})
        : msg_(std::move(message)), place_(std::move(place)), utf8_(msg_.toStdString()) {}
    const QString &message() const noexcept { return msg_; }
    const char *what() const noexcept override { return utf8_.c_str(); }

    const ErrorPlace &place() const noexcept { return place_; }
    const QString &operation() const noexcept { return place_.operation; }
    const QString &file() const noexcept { return place_.file; }
    int line() const noexcept { return place_.line; }
    int column() const noexcept { return place_.column; }

    // For developers (logs, test failures), never shown to the operator:
    // "file:line:column: operation: message", leaving out what the place does not have.
    QString describe() const;

private:
    QString msg_;
    ErrorPlace place_;
    std::string utf8_;
};

// Automation failures. A HRESULT is kept as its 32-bit pattern (0x80004005 and so on).
using HResult = std::int32_t;

class EOleError : public Exception {
public:
    using Exception::Exception;
};

// A failed system call of the automation layer (no server, no interface).
class EOleSysError : public EOleError {
public:
    EOleSysError(QString message, HResult code, ErrorPlace place = {})
        : EOleError(std::move(message), std::move(place)), code_(code) {}
    HResult errorCode() const noexcept { return code_; }

private:
    HResult code_;
};

// A failure the server reported, carried to the caller with where it came from.
class EOleException : public EOleSysError {
public:
    EOleException(QString message, HResult code, QString source, QString helpFile = {},
                  int helpContext = 0, ErrorPlace place = {})
        : EOleSysError(std::move(message), code, std::move(place)), source_(std::move(source)),
          helpFile_(std::move(helpFile)), helpContext_(helpContext) {}
    const QString &source() const noexcept { return source_; }
    const QString &helpFile() const noexcept { return helpFile_; }
    int helpContext() const noexcept { return helpContext_; }

private:
    QString source_;
    QString helpFile_;
    int helpContext_;
};

// A configuration file could not be written, or a name cannot be stored in it; the place names
// the file and the failing step.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};

// A failure of the local SQL layer: the message names the table's path and the cause; the place
// names the table's file and, for a file operation, the failing step.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A file could not be read or written whole: the place names the file and the step that failed.
class EFileError : public Exception {
public:
    EFileError(QString message, ErrorPlace place, int errorNumber = 0)
        : Exception(std::move(message), std::move(place)), errno_(errorNumber) {}
    int errorNumber() const noexcept { return errno_; }

private:
    int errno_;
};

// The text of any error: ours carry it already in the user's language; others give their what().
inline QString messageOf(const std::exception &e) {
    if (auto *k = dynamic_cast<const Exception *>(&e)) return k->message();
    return QString::fromUtf8(e.what());
}

} // namespace kp
