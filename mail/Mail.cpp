/*
 * Reads and writes the mail settings through IniFile, checks address lists, builds the MIME
 * message with GMime, sends it over SMTP with libcurl, and keeps the password in the desktop's
 * secret store through libsecret. sendMail is the path a send takes. It validates the recipients,
 * sender and server, calls buildMailMessage for the bytes, feeds them to libcurl through
 * readUpload, and polls the caller's cancel flag through onProgress. Each check or transfer
 * failure in sendMail ends in mailFailed, which throws ReportError with the operator's text plus
 * the server and port. GMime and libcurl are each set up once per process, on first use, by
 * function-local statics.
 */
#include "mail/Mail.h"

#include "config/IniFile.h"
#include "platform/core/AppDir.h"
#include "platform/report/model/ReportError.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <cstring>
#include <curl/curl.h>
#include <memory>
// glib names a struct member "signals", which Qt defines as a keyword.
#undef signals
#include <gmime/gmime.h>
#include <libsecret/secret.h>

namespace kp::mail {

using report::ErrorDetails;
using report::ReportError;

namespace {

// Every key of Mail.ini lives in this one section, so loading and saving must use the same name.
const QString kSection = QStringLiteral("Mail");

// A GObject released on every way out.
struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
// GPtr owns one reference and calls g_object_unref when it leaves scope, so each object built in
// buildMailMessage is released on every way out, including a throw. Only GObject types may be held
// this way.
template <typename T> using GPtr = std::unique_ptr<T, Unref>;

// The static's initialiser runs g_mime_init once per process. C++ makes that initialisation
// thread-safe, which matters because sendMail, and with it buildMailMessage, runs on a worker
// thread.
void initGMime() {
    static const bool done = [] {
        g_mime_init();
        return true;
    }();
    (void)done;
}

// Never returns, so callers use it as the exit of a failed check. The text names the reason, the
// server and the port, and tells the operator that the message and its attachment are kept.
[[noreturn]] void mailFailed(const MailSettings &s, const QString &why) {
    ErrorDetails d;
    d.message = QStringLiteral("Письмо не отправлено: %1. Сервер %2, порт %3. Проверьте адрес "
                               "сервера, порт, имя и пароль и отправьте еще раз; письмо и его "
                               "вложение не потеряны.")
                    .arg(why, s.server)
                    .arg(s.port);
    throw ReportError(d);
}

// Holds the message bytes that libcurl pulls in pieces. pos counts how many have been handed out
// so far, from 0 up to data.size().
struct Upload {
    QByteArray data;
    qsizetype pos = 0;
};

// libcurl's read callback: copies at most size * n bytes from pos onward and advances pos.
// Returning 0 once pos reaches the end tells libcurl the upload is complete. Example: 1000 bytes
// read through a 640-byte buffer come out as 640, then 360, then 0.
size_t readUpload(char *buffer, size_t size, size_t n, void *user) {
    auto *u = static_cast<Upload *>(user);
    const size_t left = size_t(u->data.size() - u->pos);
    const size_t chunk = std::min(left, size * n);
    std::memcpy(buffer, u->data.constData() + u->pos, chunk);
    u->pos += qsizetype(chunk);
    return chunk;
}

// libcurl's transfer-progress callback. A non-zero return aborts the transfer with
// CURLE_ABORTED_BY_CALLBACK, which sendMail reports as a cancelled send. A null flag never
// cancels.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto *cancel = static_cast<const std::atomic_bool *>(user);
    return cancel && cancel->load() ? 1 : 0;
}

// The libsecret schema keys a stored password by server and login, so each server and login pair
// keeps its own password. The null-named entry ends the attribute list, and the static keeps the
// returned pointer valid for every later call.
const SecretSchema *schema() {
    static const SecretSchema s = {"org.kelvon.Passengers.Mail",
                                   SECRET_SCHEMA_NONE,
                                   {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"login", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

} // namespace

// The settings file sits in the TS folder under the directory appDir returns.
QString mailSettingsPath() { return kp::appDir() + QStringLiteral("/TS/Mail.ini"); }

// Each key falls back to the value MailSettings already holds; ReadConfirmation falls back to 0,
// which means off.
MailSettings loadMailSettings(const QString &path) {
    const config::IniFile ini(path);
    MailSettings s;
    s.server = ini.readString(kSection, QStringLiteral("Server"), s.server);
    s.port = ini.readInteger(kSection, QStringLiteral("Port"), s.port);
    // A port outside 1 ... 65535 (zero, negative or too large) becomes 25, the same default the
    // struct gives.
    if (s.port <= 0 || s.port > 65535) s.port = 25;
    s.login = ini.readString(kSection, QStringLiteral("Login"), s.login);
    s.fromAddress = ini.readString(kSection, QStringLiteral("FromAddress"), s.fromAddress);
    s.fromName = ini.readString(kSection, QStringLiteral("FromName"), s.fromName);
    s.timeoutSeconds = ini.readInteger(kSection, QStringLiteral("Timeout"), s.timeoutSeconds);
    // A zero or negative timeout becomes 60 seconds; otherwise libcurl would be given 0, which it
    // reads as no time limit.
    if (s.timeoutSeconds <= 0) s.timeoutSeconds = 60;
    s.readConfirmation = ini.readInteger(kSection, QStringLiteral("ReadConfirmation"), 0) != 0;
    s.to = ini.readString(kSection, QStringLiteral("To"), s.to);
    s.cc = ini.readString(kSection, QStringLiteral("Cc"), s.cc);
    s.bcc = ini.readString(kSection, QStringLiteral("Bcc"), s.bcc);
    s.subject = ini.readString(kSection, QStringLiteral("Subject"), s.subject);
    s.format = ini.readString(kSection, QStringLiteral("Format"), s.format);
    return s;
}

void saveMailSettings(const QString &path, const MailSettings &s) {
    config::IniFile ini(path);
    const QList<std::pair<QString, QString>> texts = {
        {QStringLiteral("Server"), s.server},
        {QStringLiteral("Login"), s.login},
        {QStringLiteral("FromAddress"), s.fromAddress},
        {QStringLiteral("FromName"), s.fromName},
        {QStringLiteral("To"), s.to},
        {QStringLiteral("Cc"), s.cc},
        {QStringLiteral("Bcc"), s.bcc},
        {QStringLiteral("Subject"), s.subject},
        {QStringLiteral("Format"), s.format}};
    // Every text value is checked with canWrite before any is written, so raiseWriteError is
    // reached before the file has been changed at all.
    for (const auto &[key, value] : texts)
        if (!ini.canWrite(kSection, key, value)) ini.raiseWriteError();
    for (const auto &[key, value] : texts)
        ini.writeString(kSection, key, value);
    ini.writeInteger(kSection, QStringLiteral("Port"), s.port);
    ini.writeInteger(kSection, QStringLiteral("Timeout"), s.timeoutSeconds);
    ini.writeInteger(kSection, QStringLiteral("ReadConfirmation"), s.readConfirmation ? 1 : 0);
}

QStringList mailAddresses(const QString &to) {
    static const QRegularExpression address(QStringLiteral("^[^@\\s<>,;\"]+@[^@\\s<>,;\"]+$"));
    QStringList out;
    for (const QString &part :
         to.split(QRegularExpression(QStringLiteral("[,;]")), Qt::SkipEmptyParts)) {
        const QString a = part.trimmed();
        if (a.isEmpty()) continue;
        if (!address.match(a).hasMatch()) return {};
        out << a;
    }
    return out;
}

// Maps an extension, in any letter case, to the MIME type sent for the attachment; an extension
// not in the table gets application/octet-stream. Example: "PDF" gives application/pdf.
QString mimeTypeOf(const QString &ext) {
    static const QHash<QString, QString> types = {
        {"pdf", "application/pdf"},
        {"html", "text/html"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"xml", "application/xml"},
        {"rtf", "application/rtf"},
        {"bmp", "image/bmp"},
        {"jpg", "image/jpeg"},
        {"tif", "image/tiff"},
        {"gif", "image/gif"},
        {"txt", "text/plain"},
        {"csv", "text/csv"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odt", "application/vnd.oasis.opendocument.text"}};
    return types.value(ext.toLower(), QStringLiteral("application/octet-stream"));
}

// A blank field is valid. Otherwise every part must be an address, because mailAddresses returns
// nothing as soon as one part fails.
bool validCopyField(const QString &addresses) {
    return addresses.trimmed().isEmpty() || !mailAddresses(addresses).isEmpty();
}

// Builds the message with GMime and serialises it to bytes; sendMail uploads exactly these bytes.
// The From mailbox carries a display name only when fromName is set.
QByteArray buildMailMessage(const MailSettings &s, const MailMessage &m, const QDateTime &date) {
    initGMime();
    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    const QByteArray fromName = s.fromName.toUtf8(), fromAddress = s.fromAddress.toUtf8();
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM,
                               fromName.isEmpty() ? nullptr : fromName.constData(),
                               fromAddress.constData());
    // The blind copies go to the server as recipients only, never into a header.
    for (const auto &[type, field] :
         {std::pair{GMIME_ADDRESS_TYPE_TO, m.to}, std::pair{GMIME_ADDRESS_TYPE_CC, m.cc}})
        for (const QString &a : mailAddresses(field))
            g_mime_message_add_mailbox(message.get(), type, nullptr, a.toUtf8().constData());
    g_mime_message_set_subject(message.get(), m.subject.toUtf8().constData(), "utf-8");
    // The numeric zone of the moment ("+0300"): a zone name such as "MSK" is not valid in a
    // Date header, and "+04" reads as four minutes.
    GTimeZone *zone = g_time_zone_new_offset(date.offsetFromUtc());
    // The instant is taken from the Unix seconds in UTC and then moved into that fixed offset, so
    // the header shows the moment of date in its own offset, with milliseconds dropped. Each GLib
    // object made here is unreferenced once GMime has the date.
    GDateTime *utc = g_date_time_new_from_unix_utc(date.toSecsSinceEpoch());
    GDateTime *local = g_date_time_to_timezone(utc, zone);
    g_mime_message_set_date(message.get(), local);
    g_date_time_unref(local);
    g_date_time_unref(utc);
    g_time_zone_unref(zone);
    // Each call draws a new random UUID, so two builds of the same message get different
    // Message-IDs.
    const QByteArray id = QUuid::createUuid().toByteArray(QUuid::Id128) + "@kelvon-passengers";
    g_mime_message_set_message_id(message.get(), id.constData());
    auto *object = GMIME_OBJECT(message.get());
    g_mime_object_set_header(object, "X-Mailer", "kelvon-passengers", nullptr);
    // With read confirmation on, the sender's mailbox is named as where read receipts go: written
    // as "Name <address>" when a name is set, otherwise as the bare address.
    if (s.readConfirmation) {
        const QString to = s.fromName.isEmpty()
                               ? s.fromAddress
                               : s.fromName + QStringLiteral(" <") + s.fromAddress + u'>';
        g_mime_object_set_header(object, "Disposition-Notification-To", to.toUtf8().constData(),
                                 "utf-8");
    }

    // The body is multipart/mixed, with the plain text first and then the attachment if there is
    // one.
    GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    GPtr<GMimeTextPart> body(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(body.get(), m.text.toUtf8().constData());
    // With base64, the UTF-8 text travels as 7-bit lines whatever characters it contains.
    g_mime_part_set_content_encoding(GMIME_PART(body.get()), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(body.get()));
    // A null attachment sends the text alone; an empty but non-null one is still attached.
    if (!m.attachment.isNull()) {
        // The type is split at the slash into major and minor parts, and a missing minor part
        // becomes octet-stream. Example: "text/csv" gives text and csv.
        const QStringList type = m.attachmentType.split(u'/');
        GPtr<GMimePart> part(g_mime_part_new_with_type(
            type.value(0, QStringLiteral("application")).toLatin1().constData(),
            type.value(1, QStringLiteral("octet-stream")).toLatin1().constData()));
        g_mime_part_set_filename(part.get(), m.attachmentName.toUtf8().constData());
        GPtr<GMimeStream> data(g_mime_stream_mem_new_with_buffer(m.attachment.constData(),
                                                                 size_t(m.attachment.size())));
        GPtr<GMimeDataWrapper> wrapper(
            g_mime_data_wrapper_new_with_stream(data.get(), GMIME_CONTENT_ENCODING_DEFAULT));
        g_mime_part_set_content(part.get(), wrapper.get());
        g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
        g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
    }
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));

    // DOS newline format gives CRLF line ends, the form SMTP carries.
    GMimeFormatOptions *options = g_mime_format_options_new();
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_set_param_encoding_method(options, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    g_mime_object_write_to_stream(object, options, out.get());
    g_mime_format_options_free(options);
    // The memory stream's bytes are copied into the QByteArray before out releases the stream at
    // return.
    const GByteArray *bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    return QByteArray(reinterpret_cast<const char *>(bytes->data), qsizetype(bytes->len));
}

void sendMail(const MailSettings &s, const QString &password, const MailMessage &m,
              const std::atomic_bool *cancel) {
    // The checks run before libcurl is touched: to must give at least one address, cc and bcc must
    // be blank or fully valid, a server must be set, and the sender must be exactly one address.
    // The envelope recipients are to, then cc, then bcc, each in angle brackets.
    QStringList to = mailAddresses(m.to);
    if (to.isEmpty()) mailFailed(s, QStringLiteral("адрес получателя «%1» не понят").arg(m.to));
    if (!validCopyField(m.cc)) mailFailed(s, QStringLiteral("адрес копии «%1» не понят").arg(m.cc));
    if (!validCopyField(m.bcc))
        mailFailed(s, QStringLiteral("адрес скрытой копии «%1» не понят").arg(m.bcc));
    to << mailAddresses(m.cc) << mailAddresses(m.bcc);
    if (s.server.trimmed().isEmpty()) mailFailed(s, QStringLiteral("не указан сервер SMTP"));
    if (mailAddresses(s.fromAddress).size() != 1)
        mailFailed(s, QStringLiteral("адрес отправителя «%1» не понят").arg(s.fromAddress));
    // curl_global_init runs once per process. If it failed, every later send fails with the
    // library message, and no retry is made.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    CURL *curl = initialised ? curl_easy_init() : nullptr;
    if (!curl) mailFailed(s, QStringLiteral("почтовая библиотека не запустилась"));
    Upload upload{buildMailMessage(s, m)};
    const QByteArray url =
        "smtp://" + QUrl::toAce(s.server.trimmed()) + ":" + QByteArray::number(s.port);
    const QByteArray from = "<" + s.fromAddress.toLatin1() + ">";
    curl_slist *rcpt = nullptr;
    for (const QString &a : to)
        rcpt = curl_slist_append(rcpt, ("<" + a.toLatin1() + ">").constData());
    const QByteArray login = s.login.toUtf8(), pass = password.toUtf8();
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    // The declared upload size is the whole built message, which readUpload then yields byte for
    // byte.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(upload.data.size()));
    // The same number of seconds limits both connecting and the whole transfer.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(s.timeoutSeconds));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(s.timeoutSeconds));
    // STARTTLS is used when the server offers it; otherwise the send goes ahead in plain text.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    // Keeps libcurl from using signals for its timeouts, which matters because sends run on a
    // worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    // Progress callbacks are off in libcurl by default; turning them on is what lets onProgress
    // see the cancel flag.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic_bool *>(cancel));
    // With no login the server is contacted without authentication, and the password is not passed
    // to libcurl.
    if (!login.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, login.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.constData());
    }
    const CURLcode rc = curl_easy_perform(curl);
    // The last SMTP reply code is read before cleanup; it chooses the text for failures that have
    // no case of their own below.
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    // The recipient list and the handle are freed on every outcome, before any throw.
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc == CURLE_OK) return;
    QString why;
    switch (rc) {
    case CURLE_ABORTED_BY_CALLBACK:
        why = QStringLiteral("отправка отменена");
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        why = QStringLiteral("сервер не найден");
        break;
    case CURLE_COULDNT_CONNECT:
        why = QStringLiteral("сервер не принимает соединение");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        why = QStringLiteral("сервер не ответил за %1 с").arg(s.timeoutSeconds);
        break;
    case CURLE_LOGIN_DENIED:
        why = QStringLiteral("сервер не принял имя или пароль");
        break;
    default:
        // A reply of 400 or more is reported with its code; for example, 550 gives the refusal
        // text with code 550. Anything lower is reported as a general connection error.
        why = reply >= 400 ? QStringLiteral("сервер отказал (код %1)").arg(reply)
                           : QStringLiteral("ошибка связи с сервером");
        break;
    }
    // libcurl's own error text, when it wrote one, is added in parentheses.
    const QString detail = QString::fromUtf8(error).trimmed();
    if (!detail.isEmpty()) why += QStringLiteral(" (%1)").arg(detail);
    mailFailed(s, why);
}

// True only when there is a session bus and the Secret Service name is either registered now or
// can be started on demand. A missing bus address, a failed connection or a failed
// ListActivatableNames call each give false.
bool secretStoreRunning() {
    // Asked of the bus first: libsecret would try to start a store and wait for it.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(name)) return true;
    const QDBusReply<QStringList> names =
        bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return names.isValid() && names.value().contains(name);
}

// Nothing is looked up without a login, because passwords are keyed by server and login. A lookup
// error is freed and treated like a missing password, so the caller gets nullopt either way.
std::optional<QString> lookupMailPassword(const MailSettings &s) {
    if (s.login.isEmpty() || !secretStoreRunning()) return std::nullopt;
    GError *error = nullptr;
    gchar *p = secret_password_lookup_sync(schema(), nullptr, &error, "server",
                                           s.server.toUtf8().constData(), "login",
                                           s.login.toUtf8().constData(), nullptr);
    if (error) g_error_free(error);
    if (!p) return std::nullopt;
    const QString password = QString::fromUtf8(p);
    // The secret is copied into a QString before libsecret's buffer is freed.
    secret_password_free(p);
    return password;
}

// Stores into the default collection under a label that names the login and server, and updates
// any item already kept for the same server and login. Errors are freed, and only the returned
// flag reports them.
bool storeMailPassword(const MailSettings &s, const QString &password) {
    if (s.login.isEmpty() || !secretStoreRunning()) return false;
    GError *error = nullptr;
    const QByteArray label =
        QStringLiteral("kelvon-passengers: почта %1@%2").arg(s.login, s.server).toUtf8();
    const gboolean ok = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.constData(), password.toUtf8().constData(),
        nullptr, &error, "server", s.server.toUtf8().constData(), "login",
        s.login.toUtf8().constData(), nullptr);
    if (error) g_error_free(error);
    return ok;
}

} // namespace kp::mail
