// One unattended report: the fleet from the monitoring server and the configuration, the
// vehicles the options name, the calculation through the application core as the window runs
// it, the display's result, the report from trans.fr3, written in a format or mailed. Messages
// go to standard error; the exit code says how it ended.
#pragma once

#include "reportcli/Options.h"

#include <QTextStream>

namespace kp::reportcli {

// Runs the whole job; `err` gets the progress and the messages. Returns an ExitCode.
int runUnattended(const Options &options, QTextStream &err, bool terminal);

} // namespace kp::reportcli
