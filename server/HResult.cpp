/*
 * Converts HRESULT codes to text and back. systemText looks a code up in a fixed, read-only table
 * of Russian and English texts. hex and errorMessage build the "XXXXXXXX: description" message a
 * failure reply carries. descriptionOf and fromDBusError take such a reply apart again, and
 * fromDBusError also maps standard bus error names onto codes. Codes not in the table get no text,
 * which is how callers tell them apart.
 */
#include "HResult.h"

#include <QStringView>

namespace kp::hr {

namespace {
// One code with its text in both languages; the pointers refer to static UTF-16 literals, so the
// whole table is constexpr.
struct TextRow {
    HResult code;
    const char16_t *ru;
    const char16_t *en;
};

// The codes our client, the bus link and the monitoring server produce.
constexpr TextRow texts[] = {
    {E_NOTIMPL, u"Не реализовано", u"Not implemented"},
    {E_NOINTERFACE, u"Интерфейс не поддерживается", u"No such interface supported"},
    {E_POINTER, u"Недопустимый указатель", u"Invalid pointer"},
    {E_ABORT, u"Операция прервана", u"Operation aborted"},
    {E_FAIL, u"Неопознанная ошибка", u"Unspecified error"},
    {E_UNEXPECTED, u"Непредвиденная ошибка", u"Unexpected failure"},
    {E_ACCESSDENIED, u"Отказано в доступе.", u"Access is denied."},
    {E_OUTOFMEMORY, u"Недостаточно памяти для завершения операции.",
     u"Not enough memory to complete this operation."},
    {E_INVALIDARG, u"Параметр задан неверно.", u"The parameter is incorrect."},
    {DISP_E_MEMBERNOTFOUND, u"Элемент не найден.", u"Member not found."},
    {DISP_E_TYPEMISMATCH, u"Несоответствие типа.", u"Type mismatch."},
    {DISP_E_BADINDEX, u"Недопустимый индекс.", u"Invalid index."},
    {RPC_E_DISCONNECTED, u"Вызванный объект отключился от своих клиентов.",
     u"The object invoked has disconnected from its clients."},
    {RPC_E_TIMEOUT,
     u"Сервер мониторинга не отвечает. Проверьте, что программа мониторинга работает и не "
     u"зависла, и повторите действие.",
     u"The monitoring server does not answer."},
    {RPC_E_CALL_CANCELED, u"Вызов отменен.", u"Call was canceled by the message filter."},
    {RPC_S_SERVER_UNAVAILABLE, u"Сервер RPC недоступен.", u"The RPC server is unavailable."},
    {REGDB_E_CLASSNOTREG, u"Класс не зарегистрирован", u"Class not registered"},
    {CO_E_SERVER_EXEC_FAILURE, u"Ошибка при выполнении сервера", u"Server execution failed"},
    {STG_E_WRITEFAULT, u"Ошибка записи на диск.",
     u"A disk error occurred during a write operation."},
};
} // namespace

// Linear scan that returns the first matching row. Any language other than Russian gets the
// English text, so a German locale yields "Unspecified error" for E_FAIL. A code absent from the
// table, such as KELVON_E_NOGROUP, yields an empty string.
QString systemText(HResult h, const QLocale &locale) {
    const bool russian = locale.language() == QLocale::Russian;
    for (const TextRow &row : texts) {
        if (row.code == h) return QString::fromUtf16(russian ? row.ru : row.en);
    }
    return {};
}

// The cast to quint32 makes a failure code print as its 32-bit pattern rather than with a minus
// sign. Zero padding to width 8 keeps the length fixed: E_FAIL gives "80004005" and S_FALSE gives
// "00000001".
QString hex(HResult h) {
    return QStringLiteral("%1").arg(static_cast<quint32>(h), 8, 16, QLatin1Char('0')).toUpper();
}

QString errorMessage(HResult h, const QString &description) {
    // descriptionOf and fromDBusError depend on this layout: the code in characters 0 to 7 and ":
    // " in characters 8 and 9.
    return hex(h) + QStringLiteral(": ") + description;
}

QString descriptionOf(const QString &errorName, const QString &message) {
    if (errorName != QLatin1String("org.kelvon.Error.HResult")) return {};
    // Only the separator position is checked, not that the first eight characters are hex.
    // "80070057: The parameter is incorrect." gives "The parameter is incorrect.", while
    // "80070057:x" gives an empty string.
    if (message.size() < 10 || message.mid(8, 2) != QLatin1String(": ")) return {};
    return message.mid(10).trimmed();
}

HResult fromDBusError(const QString &errorName, const QString &message) {
    static const QString prefix = QStringLiteral("org.freedesktop.DBus.Error.");
    if (errorName == QLatin1String("org.kelvon.Error.HResult")) {
        bool ok = false;
        // left(8) of a shorter message is just shorter, so "5" parses but fails the length test
        // and becomes E_FAIL. A non-hex prefix also gives E_FAIL. "00000001: ..." returns S_FALSE,
        // which is a success code.
        const quint32 v = QStringView(message).left(8).toUInt(&ok, 16);
        if (ok && message.size() >= 8) return static_cast<HResult>(v);
        return E_FAIL;
    }
    if (!errorName.startsWith(prefix)) return E_FAIL;
    // The name after the prefix is compared exactly and case-sensitively; any name not listed
    // falls through to E_FAIL.
    const QStringView tail = QStringView(errorName).mid(prefix.size());
    if (tail == u"ServiceUnknown" || tail == u"NameHasNoOwner") return RPC_S_SERVER_UNAVAILABLE;
    if (tail == u"NoReply" || tail == u"Timeout" || tail == u"TimedOut") return RPC_E_TIMEOUT;
    if (tail == u"Disconnected") return RPC_E_DISCONNECTED;
    if (tail == u"UnknownMethod" || tail == u"UnknownObject" || tail == u"UnknownInterface")
        return DISP_E_MEMBERNOTFOUND;
    if (tail == u"InvalidArgs" || tail == u"InvalidSignature") return E_INVALIDARG;
    if (tail == u"NoMemory") return E_OUTOFMEMORY;
    if (tail == u"AccessDenied") return E_ACCESSDENIED;
    return E_FAIL;
}

} // namespace kp::hr
