// The "HRCHECK: " box the application installs as the server client's prompt. Widgets exist
// only on the main thread, so a client on another thread has the main thread show the box, not
// modal to the main window, and waits for the answer.
#pragma once

#include "platform/core/Prompt.h"

#include <QString>

namespace kp::ui {

// Shows the box with the question icon and Yes, No and Cancel and returns the answer. Without
// a widget application (a console tool) the text goes to standard error and the answer is No;
// a calling thread whose interruption is requested while it waits gets No and the box closes.
kp::Answer askHrCheck(const QString &text);

} // namespace kp::ui
