/*
 * Builds the developer text of an Exception: the file, with a line and then a column if each is
 * positive, then the operation, each followed by ": ", then the message.
 */
#include "platform/core/Exceptions.h"

namespace kp {

QString Exception::describe() const {
    QString where;
    if (!place_.file.isEmpty()) {
        where = place_.file;
        if (place_.line > 0) {
            where += u':' + QString::number(place_.line);
            if (place_.column > 0) where += u':' + QString::number(place_.column);
        }
        where += QStringLiteral(": ");
    }
    if (!place_.operation.isEmpty()) where += place_.operation + QStringLiteral(": ");
    return where + msg_;
}

} // namespace kp
