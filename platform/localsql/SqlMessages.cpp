// The texts of SQL errors: SQLite's own messages in the operator's language, and every message
// of a statement tied to the table it concerns.
#include "SqlEngine_p.h"

#include <QRegularExpression>

namespace kp::localsql {

namespace {

// SQLite's own messages in the operator's language. A message of SQLite not listed here keeps
// its text behind a Russian lead.
QString operatorText(const QString &msg) {
    // Ours begin with a Russian word; SQLite's with an English one.
    const bool ours = !msg.isEmpty() && msg[0].unicode() >= 0x400 && msg[0].unicode() < 0x500;
    if (ours) return msg;
    static const struct {
        const char *prefix;
        const char *text; // %1: the rest of the message
    } known[] = {
        {"no such column: ", "нет столбца %1"},
        {"no such function: ", "нет функции %1"},
        {"ambiguous column name: ", "имя столбца %1 неоднозначно"},
        {"duplicate column name: ", "имя столбца %1 повторяется"},
        {"unrecognized token: ", "непонятный фрагмент %1"},
        {"misuse of aggregate: ", "недопустимое использование агрегатной функции %1"},
        {"too many columns on ", "слишком много столбцов в %1"},
        {"incomplete input", "оператор SQL не закончен%1"},
        {"integer overflow", "переполнение целого числа%1"},
        {"out of memory", "не хватает памяти%1"},
        {"interrupted", "выполнение прервано%1"},
    };
    for (const auto &k : known) {
        const QString prefix = QString::fromLatin1(k.prefix);
        if (msg.startsWith(prefix)) return QString::fromUtf8(k.text).arg(msg.mid(prefix.size()));
    }
    static const QRegularExpression near(QStringLiteral("^near (\"[^\"]*\"): syntax error$"));
    static const QRegularExpression noColumn(QStringLiteral("^table .* has no column named (.*)$"));
    static const QRegularExpression values(
        QStringLiteral("^table .* has (\\d+) columns but (\\d+) values were supplied$"));
    if (const auto m = near.match(msg); m.hasMatch())
        return QStringLiteral("синтаксическая ошибка около %1").arg(m.captured(1));
    if (const auto m = noColumn.match(msg); m.hasMatch())
        return QStringLiteral("нет столбца %1").arg(m.captured(1));
    if (const auto m = values.match(msg); m.hasMatch())
        return QStringLiteral("в таблице %1 столбцов, а значений %2")
            .arg(m.captured(1), m.captured(2));
    return QStringLiteral("ошибка SQL: ") + msg;
}

} // namespace

QString subjectMessage(const QString &subject, const QString &raw) {
    static const QString noTable = QStringLiteral("no such table: ");
    if (raw.startsWith(noTable)) return noSuchTableMessage(raw.mid(noTable.size()));
    const QString msg = operatorText(raw);
    if (msg.startsWith(QStringLiteral("Таблица '")) || subject.isEmpty()) return msg;
    return tableMessage(subject, msg);
}

} // namespace kp::localsql
