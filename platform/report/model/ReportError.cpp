#include "ReportError.h"

namespace kp::report {

namespace {
// A control character quoted from a damaged file (a NUL above all) would cut the text wherever
// it becomes a C string, before the place: each one is written as \xNN instead.
QString visible(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control && c != u'\n' && c != u'\t')
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}
} // namespace

QString ErrorDetails::text() const {
    QStringList place;
    if (!file.isEmpty()) place << QStringLiteral("файл «%1»").arg(file);
    if (line > 0) place << QStringLiteral("строка %1, столбец %2").arg(line).arg(column);
    if (!object.isEmpty()) place << QStringLiteral("объект «%1»").arg(object);
    return visible(place.isEmpty() ? message
                                   : message + QStringLiteral(" (") + place.join(u", ") + u')');
}

} // namespace kp::report
