// The command line of kelvon-passengers-report: what to count and where the report goes, read
// into plain values, with the operator's Russian message for anything it cannot take. Nothing
// here talks to the server or touches a file.
#pragma once

#include "results/ResultStatements.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace kp::reportcli {

// The exit codes, documented in --help.
enum ExitCode {
    ExitOk = 0,             // the report was written (or mailed)
    ExitError = 1,          // anything else: the template cannot be read, the report not prepared
    ExitUsage = 2,          // bad arguments
    ExitServer = 3,         // the monitoring server cannot be reached
    ExitVehiclesFailed = 4, // the report was written, some vehicles failed (listed)
    ExitNothing = 5,        // no rows to report
    ExitOutput = 6,         // the output could not be written or mailed
    ExitLockTimeout = 7,    // another calculation did not end within the waiting limit
};

// Which vehicles: a group (and a subgroup of it) by name or number as the tree shows them, or
// device numbers. A group and device numbers together are refused.
struct VehicleChoice {
    QString group;
    QString subgroup;
    QList<std::int32_t> devices;
};

struct Options {
    bool help = false;
    VehicleChoice vehicles;
    QDateTime from;
    QDateTime to;
    QString periodText; // as given, for messages
    double intervalsPerDay = 24;
    QString intervalCaption = QStringLiteral("1 час"); // the window's item
    bool gsm = true;
    results::DisplayMode mode = results::DisplayMode::InOut;
    QString output; // the report file; empty when only mailed
    QString format; // an export filter id ("pdf"); from the output's extension when not given
    QStringList mailTo;
    QStringList mailCc;
    QStringList mailBcc;
    QString mailSubject;
    QString mailPasswordEnv; // the environment variable holding the SMTP password
    QString workDir;         // result.dbf and temp.dbf; empty: a temporary folder
    int lockTimeoutSeconds = 600;
    QString notesCsv; // the data checks' notes as CSV; empty: not written
    bool checks = true;
    // Export settings, with the defaults of the preview's export dialog.
    QString pages; // "" all, or "1-3,5"
    int dpi = 150;
    int jpegQuality = 90;
    bool dataMode = false;    // spreadsheets as one table instead of the printed pages
    bool dataModeSet = false; // CSV takes the data mode unless told otherwise
    bool notesPage = true;
    bool quiet = false;
};

struct ParseResult {
    Options options;
    QString error; // empty when the arguments were taken
};

// `args` without the program name; `now` fixes the presets' "today".
ParseResult parseArguments(const QStringList &args, const QDateTime &now);

// The whole --help text, in Russian.
QString helpText();

// The period presets' names accepted (the window's list and the Latin aliases).
QStringList presetNames();

} // namespace kp::reportcli
