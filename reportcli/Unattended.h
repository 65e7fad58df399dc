// One unattended report: the fleet from the monitoring server and the configuration, the
// vehicles the options name, the calculation through the application core as the window runs
// it, the display's result, the report from trans.fr3, written in a format or mailed. Messages
// go to standard error; the exit code says how it ended.
#pragma once

#include "reportcli/Options.h"

#include <QTextStream>

namespace kp::reportcli {

// cron and systemd start programs under the C locale: the report's numbers and dates are to be
// the window's, so the operators' own locale (ru_RU.UTF-8) is taken then, through LC_ALL and
// LANG, before Qt reads them. Another locale the caller chose stays.
void takeOperatorsLocale();

// Runs the whole job; `err` gets the progress and the messages. Returns an ExitCode.
int runUnattended(const Options &options, QTextStream &err, bool terminal);

} // namespace kp::reportcli
