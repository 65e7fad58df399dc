// A failure of the report engine with its place: the file, the line and column in it (template
// files), the object (preparation). The message is the operator's text; where() adds the place.
#pragma once

#include "platform/core/Exceptions.h"

#include <QList>

namespace kp::report {

struct ErrorDetails {
    QString message;   // what happened, in the operator's language
    QString operation; // the failing step of a file operation ("write", "rename"), in English
    QString file;
    int line = 0; // 1-based; 0 when there is no line
    int column = 0;
    QString object; // the report object, when there is one

    // The whole text shown to the operator: the message followed by the place, control
    // characters written as \xNN.
    QString text() const;
};

class ReportError : public kp::Exception {
public:
    explicit ReportError(ErrorDetails d)
        : kp::Exception(d.text(), ErrorPlace{d.operation, d.file, d.line, d.column}),
          details_(std::move(d)) {}
    const ErrorDetails &details() const noexcept { return details_; }

private:
    ErrorDetails details_;
};

} // namespace kp::report
