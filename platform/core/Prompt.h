// A question put to the operator by code that shows no windows itself (the server client, the
// report engine): the application installs the function that asks, tests install their own.
#pragma once

#include <QString>
#include <functional>

namespace kp {

enum class Answer { Yes, No, Cancel };

// Asks a Yes/No/Cancel question with the given text and returns the answer.
using Prompt = std::function<Answer(const QString &text)>;

} // namespace kp
