// Sending a report by e-mail: the settings kept in the program's TS/Mail.ini (never the
// password), the message with the exported report attached, built by GMime, and its sending
// over SMTP through libcurl. The password lives in the desktop's secret store when one runs;
// otherwise it is asked for at each send and kept nowhere.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>

namespace kp::mail {

struct MailSettings {
    QString server;
    int port = 25;
    QString login; // empty: the server takes mail without logging in
    QString fromAddress;
    QString fromName;
    int timeoutSeconds = 60;
    bool readConfirmation = false;
    // What the operator chose last time.
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    QString format = QStringLiteral("pdf");
};

// The settings file beside the program: TS/Mail.ini.
QString mailSettingsPath();
// A missing file or key gives the default. Throws kp::Exception when the file cannot be written.
MailSettings loadMailSettings(const QString &path);
void saveMailSettings(const QString &path, const MailSettings &settings);

struct MailMessage {
    QString to;  // one or more addresses separated by "," or ";"
    QString cc;  // copy: seen by every recipient
    QString bcc; // blind copy: receives the message, named in no header
    QString subject;
    QString text;
    QString attachmentName;
    QString attachmentType; // MIME type
    QByteArray attachment;
};

// The addresses of a "to" text; empty when one of them is not an address.
QStringList mailAddresses(const QString &to);
// Whether a copy field is empty or a list of addresses.
bool validCopyField(const QString &addresses);

// The whole message as it is sent (an .eml file): headers with the date in the numeric zone of
// `date`, encoded subject and names folded into words of at most 75 characters, the text and the
// attachment in base64, its file name as RFC 2231 says. The blind copies are not in it.
QByteArray buildMailMessage(const MailSettings &settings, const MailMessage &message,
                            const QDateTime &date = QDateTime::currentDateTime());

// Sends the message to every address of to, cc and bcc; throws ReportError with the operator's
// text when the server cannot be reached, refuses the message or does not answer in time, or
// when `cancel` was set.
void sendMail(const MailSettings &settings, const QString &password, const MailMessage &message,
              const std::atomic_bool *cancel = nullptr);

// The MIME type of an exported file by its extension.
QString mimeTypeOf(const QString &extension);

// The desktop's secret store, through libsecret.
bool secretStoreRunning();
std::optional<QString> lookupMailPassword(const MailSettings &settings);
// False when there is no store to keep it in.
bool storeMailPassword(const MailSettings &settings, const QString &password);

} // namespace kp::mail
