#include "ReportError.h"

namespace kp::report {

QString ErrorDetails::text() const {
    QStringList place;
    if (!file.isEmpty()) place << QStringLiteral("файл «%1»").arg(file);
    if (line > 0) place << QStringLiteral("строка %1, столбец %2").arg(line).arg(column);
    if (!object.isEmpty()) place << QStringLiteral("объект «%1»").arg(object);
    return place.isEmpty() ? message : message + QStringLiteral(" (") + place.join(u", ") + u')';
}

} // namespace kp::report
