/*
 * Runs one report with no window, from start to exit code: it checks the export format, sets up a
 * working folder, reads the fleet tree from the monitoring server under the run lock, picks the
 * vehicles the options name, runs the calculation through appcore::RunSession, shows the result,
 * writes the notes CSV, prepares the report from its template, exports it and, when addresses are
 * given, mails it. Each step that fails prints its own Russian message to `err` and returns its
 * ExitCode at once, so each later step works only on what the earlier ones produced. Progress is
 * the RunObserver of the run; besides drawing, it tells the run's stop check how long the
 * calculation has waited for another program's run.
 */
#include "reportcli/Unattended.h"

#include "app/FleetTree.h"
#include "appcore/ReportCommand.h"
#include "appcore/RunSession.h"
#include "calc/Thread.h"
#include "mail/Mail.h"
#include "platform/chart/ReportChart.h"
#include "platform/core/AppDir.h"
#include "platform/core/AtomicFile.h"
#include "platform/core/Exceptions.h"
#include "platform/report/export/Export.h"
#include "server/Kelvon_ocx.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <optional>

namespace kp::reportcli {

namespace {

// The run's progress on standard error: a bar that redraws itself on a terminal, plain lines of
// the status messages otherwise (a log reads them one by one).
class Progress final : public calc::RunObserver {
public:
    // `terminal` chooses the redrawn bar over plain lines; `quiet` prints nothing but still lets
    // the waiting state be tracked.
    Progress(QTextStream &err, bool terminal, bool quiet)
        : err_(err), terminal_(terminal), quiet_(quiet) {
        // Started here, so a position update within 100 ms of construction is not drawn, like any
        // later one.
        sinceDraw_.start();
    }
    // Ends the bar's line if the run leaves without calling endBar; after an explicit endBar,
    // drawn_ is false, so no second newline is written.
    ~Progress() override { endBar(); }

    void statusMessage(const QString &text) override {
        // The waiting clock starts at the first waiting message and keeps running through repeated
        // ones, so waitedMs counts from when waiting began; any other message stops it.
        waiting_ = text == calc::waitingForOtherRunMessage();
        if (waiting_ && !waitClock_.isValid()) waitClock_.start();
        if (!waiting_) waitClock_.invalidate();
        status_ = text;
        // Returns only after the waiting state is updated, because the lock timeout in
        // runUnattended reads it even when nothing is printed.
        if (quiet_) return;
        // On a terminal a new status redraws at once, past the 100 ms limit that position updates
        // obey; elsewhere a status equal to the last printed line is skipped, so a log gets one
        // line per change.
        if (terminal_) {
            draw(true);
        } else if (text != lastLine_) {
            err_ << text << Qt::endl;
            lastLine_ = text;
        }
    }
    void progressRange(std::int64_t maximum) override { maximum_ = maximum; }
    void progressPosition(std::int64_t position) override {
        position_ = position;
        draw(false);
    }
    void intervalProgress(std::int64_t k, std::int64_t total) override {
        position_ = k;
        // The maximum only grows: a total below the range already set keeps the larger one, so the
        // fill is measured against the largest total seen.
        if (total > 0) maximum_ = std::max(maximum_, total);
        draw(false);
    }
    void detachDisplay() override {}
    void selectionTaken(const QStringList &) override {}

    // Waiting for another program's run, and for how long.
    bool waiting() const { return waiting_; }
    qint64 waitedMs() const { return waitClock_.isValid() ? waitClock_.elapsed() : 0; }

    // Called before the messages that follow the run, so they do not land on the bar's line;
    // resetting drawn_ makes a second call do nothing.
    void endBar() {
        if (terminal_ && drawn_ && !quiet_) err_ << Qt::endl;
        drawn_ = false;
    }

private:
    void draw(bool now) {
        if (!terminal_ || quiet_) return;
        // Position updates are drawn at most every 100 ms; `now` skips that limit.
        if (!now && sinceDraw_.elapsed() < 100) return;
        sinceDraw_.restart();
        const int width = 30;
        // A fraction of 30 cells, truncated: position 45 of 120 gives 0.375 × 30 = 11.25, so 11
        // '#' and 19 '.'; with no maximum yet the bar is empty, and the clamp keeps a position
        // past the maximum at 30 cells.
        const int filled =
            maximum_ > 0
                ? int(std::clamp<double>(double(position_) / double(maximum_), 0, 1) * width)
                : 0;
        // The leading \r returns to the line's start, so each draw overwrites the last; the status
        // is cut to 60 characters.
        QString line = QStringLiteral("\r[") + QString(filled, u'#') +
                       QString(width - filled, u'.') + QStringLiteral("] ") + status_.left(60);
        // Padding to 100 columns blanks the rest of a longer earlier line; the longest line is 94
        // characters (\r, two brackets, 30 cells, a space, 60 of status), so padding always
        // applies, and the flush shows a line that has no newline.
        err_ << line.leftJustified(width + 70) << Qt::flush;
        drawn_ = true;
    }

    QTextStream &err_;
    bool terminal_;
    bool quiet_;
    QString status_;
    QString lastLine_;
    std::int64_t maximum_ = 0;
    std::int64_t position_ = 0;
    QElapsedTimer sinceDraw_;
    QElapsedTimer waitClock_;
    bool waiting_ = false;
    bool drawn_ = false;
};

// A tree node whose text or number (counted from 1 among nodes of its kind) is `wanted`.
QStandardItem *findNode(const QList<QStandardItem *> &nodes, const QString &wanted) {
    // Names are tried first, so a node named "2" wins over the second node; only then is `wanted`
    // read as a position from 1, and a number out of range or no number gives null.
    for (QStandardItem *n : nodes)
        if (n->text().compare(wanted.trimmed(), Qt::CaseInsensitive) == 0) return n;
    bool isNumber = false;
    const int number = wanted.trimmed().toInt(&isNumber);
    if (isNumber && number >= 1 && number <= nodes.size()) return nodes[number - 1];
    return nullptr;
}

// Lines such as `1 «name»`, numbered as findNode counts them, for the error messages.
QStringList nodeTexts(const QList<QStandardItem *> &nodes) {
    QStringList out;
    for (int i = 0; i < nodes.size(); ++i)
        out << QStringLiteral("%1 «%2»").arg(i + 1).arg(nodes[i]->text());
    return out;
}

// On an error the vehicles stay empty; an empty list with no error means the chosen group holds no
// vehicles.
struct Chosen {
    QList<calc::RunVehicle> vehicles;
    QString error; // for the operator; empty when found
};

// Depth first over every descendant, recursing into vehicle nodes too; `out` keeps the tree's
// order.
void collectVehicles(QStandardItem *node, QList<const TCarsParams *> &out) {
    for (int r = 0; r < node->rowCount(); ++r) {
        QStandardItem *c = node->child(r);
        if (const TCarsParams *car = app::carRecord(c)) out << car;
        collectVehicles(c, out);
    }
}

Chosen chooseVehicles(QStandardItemModel &model, const VehicleChoice &choice) {
    Chosen out;
    QList<const TCarsParams *> cars;
    // Device numbers: every vehicle in the tree is gathered once, then each number is looked up;
    // the first unknown number ends the choice with an error, and the vehicles keep the order the
    // numbers were given in.
    if (!choice.devices.isEmpty()) {
        QList<const TCarsParams *> all;
        collectVehicles(model.invisibleRootItem(), all);
        for (std::int32_t device : choice.devices) {
            const TCarsParams *found = nullptr;
            // There is no break, so when several vehicles share a device number, the last one in
            // tree order is taken.
            for (const TCarsParams *c : all)
                if (c->Device == device) found = c;
            if (!found) {
                out.error = QStringLiteral("ТС с номером устройства %1 нет среди ТС сервера "
                                           "мониторинга.")
                                .arg(device);
                return out;
            }
            cars << found;
        }
    } else {
        // The groups are the top-level nodes after "По умолчанию", numbered from 1; the default
        // node is found by its name.
        QList<QStandardItem *> groups;
        QStandardItem *root = model.invisibleRootItem();
        // Row 0 is left out, so group number 1 is the first group after the default node.
        for (int r = 1; r < root->rowCount(); ++r)
            groups << root->child(r);
        QStandardItem *node = nullptr;
        // The default node is matched by its name only, never by a number.
        if (root->rowCount() > 0 &&
            root->child(0)->text().compare(choice.group.trimmed(), Qt::CaseInsensitive) == 0)
            node = root->child(0);
        if (!node) node = findNode(groups, choice.group);
        if (!node) {
            out.error = QStringLiteral("Группа «%1» не найдена. Группы: %2.")
                            .arg(choice.group, nodeTexts(groups).join(QStringLiteral(", ")));
            return out;
        }
        if (!choice.subgroup.isEmpty()) {
            QList<QStandardItem *> subgroups;
            // Subgroups are the group's children that are not vehicles, numbered from 1 among
            // themselves, so vehicles between them do not shift the numbers.
            for (int r = 0; r < node->rowCount(); ++r)
                if (!app::carRecord(node->child(r))) subgroups << node->child(r);
            QStandardItem *sub = findNode(subgroups, choice.subgroup);
            if (!sub) {
                out.error =
                    QStringLiteral("Подгруппа «%1» группы «%2» не найдена. Подгруппы: %3.")
                        .arg(choice.subgroup, node->text(),
                             subgroups.isEmpty() ? QStringLiteral("нет")
                                                 : nodeTexts(subgroups).join(QStringLiteral(", ")));
                return out;
            }
            node = sub;
        }
        // The vehicles under the chosen group or subgroup come from app::vehiclesOfSelection, as
        // for a selection of that one node.
        cars = app::vehiclesOfSelection({node->index()}).vehicles;
    }
    // Each car becomes a RunVehicle of its device, model, number and group file name, the fields
    // the calculation receives.
    for (const TCarsParams *c : cars)
        out.vehicles.append({c->Device, c->Model, c->Number, c->GroupFileName});
    return out;
}

// Quotes a field only when it holds the separator, a quote or a newline, doubling inner quotes:
// a"b becomes "a""b"; other fields pass unchanged.
QString csvField(const QString &s) {
    if (!s.contains(u';') && !s.contains(u'"') && !s.contains(u'\n')) return s;
    QString q = s;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// The notes as the window's CSV: a header of its columns, one line a note, ";" between fields.
void writeNotesCsv(const QString &path, const QList<calc::CheckNote> &notes) {
    // Notes are formatted in the system locale, which takeOperatorsLocale sets to the operators'
    // when the caller chose none.
    const QLocale locale = QLocale::system();
    QStringList lines{QStringLiteral("ТС;Вход;Вид;Момент;Описание")};
    for (const calc::CheckNote &n : notes) {
        QStringList fields;
        for (int c = 0; c < calc::NoteColumns; ++c)
            fields << csvField(calc::noteText(n, c, locale));
        lines << fields.join(u';');
    }
    // Lines end in CRLF, the last one included.
    QByteArray bytes = lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    kp::AtomicFile file(path);
    // The UTF-8 byte order mark lets spreadsheet programs read the Cyrillic text as UTF-8; an
    // exception from writing or committing reaches runUnattended, which reports it and exits with
    // ExitOutput.
    file.write(QByteArray("\xEF\xBB\xBF") + bytes);
    file.commit();
}

} // namespace

void takeOperatorsLocale() {
    // The first non-empty one of LC_ALL, LC_MESSAGES and LANG is taken as the caller's choice;
    // only no choice, C or POSIX (C.UTF-8 included) is replaced.
    const char *current = std::getenv("LC_ALL");
    if (!current || !*current) current = std::getenv("LC_MESSAGES");
    if (!current || !*current) current = std::getenv("LANG");
    const QByteArray c = current ? QByteArray(current) : QByteArray();
    if (c.isEmpty() || c == "C" || c == "POSIX" || c.startsWith("C.")) {
        setenv("LC_ALL", "ru_RU.UTF-8", 1);
        setenv("LANG", "ru_RU.UTF-8", 1);
    }
}

int runUnattended(const Options &o, QTextStream &err, bool terminal) {
    // The format first: a wrong one is a bad argument, known before any work.
    const report::ExportFilter *filter = report::findExportFilter(o.format);
    if (!filter) {
        // The message lists every known filter id, so the operator sees what --format accepts.
        QStringList ids;
        for (const report::ExportFilter &f : report::exportFilters())
            ids << f.id;
        err << QStringLiteral("Формат «%1» неизвестен. Возможные: %2.")
                   .arg(o.format, ids.join(QStringLiteral(", ")))
            << Qt::endl;
        return ExitUsage;
    }

    // The working folder: the operator's result.dbf beside the program is never touched.
    std::optional<QTemporaryDir> temporary;
    // A folder the operator names is created if missing and must be writable; nothing here removes
    // it after the run.
    QString workDir = o.workDir;
    if (workDir.isEmpty()) {
        // The temporary folder lives until runUnattended returns and is then removed with its
        // contents, the report written there for mailing included, so it outlasts the mail step.
        temporary.emplace(QDir::tempPath() + QStringLiteral("/kelvon-passengers-report-XXXXXX"));
        if (!temporary->isValid()) {
            err << QStringLiteral("Не удалось создать временную папку для расчета: %1.")
                       .arg(temporary->errorString())
                << Qt::endl;
            return ExitOutput;
        }
        workDir = temporary->path();
    } else if (!QDir().mkpath(workDir) || !QFileInfo(workDir).isWritable()) {
        err << QStringLiteral("В рабочую папку «%1» нельзя писать: проверьте путь и права.")
                   .arg(workDir)
            << Qt::endl;
        return ExitOutput;
    }
    // Made absolute, so the calculation and the default output path do not depend on the current
    // directory.
    workDir = QFileInfo(workDir).absoluteFilePath();

    // The fleet, as the window's tree shows it. The enumeration moves the server's shared
    // group and vehicle indices: it holds the run lock, so that another report starting at the
    // same moment does not move them under it, and is tried once more after a failure (the
    // window's own tree fill takes no lock).
    QStandardItemModel model;
    TKelvonAutomation server;
    // The same limit serves the fleet lock here and the calculation's wait below; with 0 seconds,
    // a busy lock ends the run at once.
    const qint64 lockLimitMs = qint64(o.lockTimeoutSeconds) * 1000;
    for (int attempt = 1;; ++attempt) {
        try {
            // A new lock object each attempt, polled every 100 ms until it is free or the limit
            // has passed.
            std::unique_ptr<calc::RunLock> lock = calc::makeSessionRunLock();
            QElapsedTimer waited;
            waited.start();
            while (lock->tryAcquire() == calc::RunLock::State::Busy) {
                if (waited.elapsed() >= lockLimitMs) {
                    err << QStringLiteral("Другой расчет на этом сервере мониторинга не "
                                          "закончился за %1 с: отчет не составлен. Повторите "
                                          "позже или увеличьте --lock-timeout.")
                               .arg(o.lockTimeoutSeconds)
                        << Qt::endl;
                    return ExitLockTimeout;
                }
                QThread::msleep(100);
            }
            app::fillFleetTree(model, server);
            break;
        } catch (const std::exception &e) {
            // Only the first failure is retried, after a second's pause and a reconnect; a second
            // failure, or a server reported gone, ends with ExitServer.
            if (attempt < 2 && !server.serverWentAway()) {
                QThread::msleep(1000);
                server.reconnect();
                continue;
            }
            err << QStringLiteral("Сервер мониторинга недоступен: %1").arg(kp::messageOf(e))
                << Qt::endl;
            return ExitServer;
        }
    }
    // A name or number that matches nothing is a usage error; a group that matches but holds no
    // vehicles ends with ExitNothing.
    const Chosen chosen = chooseVehicles(model, o.vehicles);
    if (!chosen.error.isEmpty()) {
        err << chosen.error << Qt::endl;
        return ExitUsage;
    }
    if (chosen.vehicles.isEmpty()) {
        err << QStringLiteral("В выбранной группе нет ТС: отчет не из чего составить.") << Qt::endl;
        return ExitNothing;
    }

    // The calculation, as "Расчет" runs it, in the working folder.
    appcore::ReportRequests requests;
    appcore::RunSession session(requests);
    appcore::RunRequest request;
    request.vehicles = chosen.vehicles;
    request.dateBegin = o.from.date();
    request.timeBegin = o.from.time();
    request.dateEnd = o.to.date();
    request.timeEnd = o.to.time();
    request.intervalsPerDay = o.intervalsPerDay;
    request.intervalCaption = o.intervalCaption;
    request.gsm = o.gsm;
    request.checks = o.checks;
    request.workDir = workDir;
    appcore::RunCollaborators collaborators = appcore::realCollaborators();
    // The roles come from the program's own TS/Cars.ini, whatever the working folder.
    collaborators.roles = [](const QString &) {
        return calc::makeCarsIniRoles(kp::appDir() + QStringLiteral("/TS/Cars.ini"));
    };
    Progress progress(err, terminal, o.quiet);
    bool lockTimedOut = false;
    const appcore::RunEnd end =
        session.runHere(request, collaborators, progress, [&progress, &lockTimedOut, lockLimitMs] {
            if (progress.waiting() && progress.waitedMs() >= lockLimitMs) lockTimedOut = true;
            return lockTimedOut;
        });
    // Ends the progress line before any message below.
    progress.endBar();
    if (lockTimedOut) {
        err << QStringLiteral("Другой расчет на этом сервере мониторинга не закончился за %1 с: "
                              "отчет не составлен. Повторите позже или увеличьте --lock-timeout.")
                   .arg(o.lockTimeoutSeconds)
            << Qt::endl;
        return ExitLockTimeout;
    }

    // The failures, as the window lists them.
    if (!end.failures.isEmpty()) {
        // Failures are listed but do not stop the report; a failure with no vehicle belongs to the
        // run as a whole. At the end they turn the exit code into ExitVehiclesFailed.
        err << QStringLiteral("Сбои расчета:") << Qt::endl;
        for (const calc::RunFailure &f : end.failures)
            err << QStringLiteral("  ")
                << (f.vehicle.isEmpty() ? QStringLiteral("расчет") : f.vehicle)
                << QStringLiteral(": ") << f.message << Qt::endl;
    }
    // The display's result, as the window shows it after a run: the overloads join the notes.
    appcore::DisplayOutcome shown;
    QString unread;
    // A display error is kept in `unread` rather than returned, so the notes CSV below is still
    // written.
    if (!end.nothingToShow) {
        try {
            shown = session.display(o.mode, false, end.notesReplaced);
        } catch (const std::exception &e) {
            unread = kp::messageOf(e);
        }
    }
    // The notes less the failures: 7 notes and 2 failures give 5; the summary shows at least 0.
    const int findings = int(session.RunNotes.size() - end.failures.size());
    // The notes are written before the run's outcome is judged, so they exist even when no report
    // follows; a write failure ends with ExitOutput.
    if (!o.notesCsv.isEmpty()) {
        try {
            writeNotesCsv(o.notesCsv, session.RunNotes);
        } catch (const std::exception &e) {
            err << QStringLiteral("Замечания не записаны: %1").arg(kp::messageOf(e)) << Qt::endl;
            return ExitOutput;
        }
    }
    if (end.nothingToShow) {
        err << QStringLiteral("Расчет не состоялся: отчет не составлен.") << Qt::endl;
        return ExitError;
    }
    if (!unread.isEmpty()) {
        err << QStringLiteral("Результат расчета не прочитан: %1").arg(unread) << Qt::endl;
        return ExitError;
    }
    // Any display outcome other than Shown means no vehicle had data for the period.
    if (shown.kind != appcore::DisplayOutcome::Kind::Shown) {
        err << QStringLiteral("За период нет данных ни по одному ТС: отчет не составлен.")
            << Qt::endl;
        return ExitNothing;
    }
    // Set before the report is prepared, so whether the notes page appears follows the options.
    session.ReportTitle.notesPage = o.notesPage;
    appcore::ReportCommand command(session);
    command.chartPainter = chart::paintReportChart;
    report::Preparation prepared;
    try {
        // load reads the template and prepare builds the pages; an exception from either one is
        // reported as a template error.
        command.load();
        prepared = command.prepare();
    } catch (const std::exception &e) {
        err << QStringLiteral("Шаблон отчета не прочитан: %1").arg(kp::messageOf(e)) << Qt::endl;
        return ExitError;
    }
    // A report prepared without pages is a failure too, listed with whatever errors it collected.
    if (!prepared.ok || prepared.report.pages.isEmpty()) {
        err << QStringLiteral("Отчет не подготовлен:") << Qt::endl;
        for (const report::ErrorDetails &e : prepared.errors)
            err << QStringLiteral("  ") << e.message << Qt::endl;
        return ExitError;
    }

    report::ExportSettings settings;
    settings.dpi = o.dpi;
    settings.jpegQuality = o.jpegQuality;
    settings.pages = o.pages;
    // With no explicit choice the filter's default sheet mode applies; otherwise it is data mode
    // or the printed page layout.
    settings.sheetMode = !o.dataModeSet ? report::SheetMode::Default
                         : o.dataMode   ? report::SheetMode::Data
                                        : report::SheetMode::PageLayout;
    settings.locale = QLocale::system();
    // A file that holds less than asked (a page range past the end, a format's limits).
    settings.notice = [&err](const QString &text) { err << text << Qt::endl; };
    QString outPath = o.output;
    // With no output file the report goes into the working folder as report.<extension>, only to
    // be mailed.
    if (outPath.isEmpty()) outPath = workDir + QStringLiteral("/report.") + filter->extension;
    outPath = QFileInfo(outPath).absoluteFilePath();
    try {
        report::exportToFile(*filter, prepared.report, outPath, settings);
    } catch (const std::exception &e) {
        err << QStringLiteral("Отчет не записан: %1").arg(kp::messageOf(e)) << Qt::endl;
        return ExitOutput;
    }
    const QStringList files =
        report::exportFileNames(*filter, outPath, int(prepared.report.pages.size()));
    // Printed only when an output file was asked for; a report that is only mailed is not
    // announced here.
    if (!o.output.isEmpty())
        err << QStringLiteral("Отчет записан: %1 (страниц: %2)")
                   .arg(files.join(QStringLiteral(", ")))
                   .arg(prepared.report.pages.size())
            << Qt::endl;

    if (!o.mailTo.isEmpty()) {
        try {
            // The account comes from the saved mail settings; an empty server ends with ExitOutput
            // before anything is read or sent.
            mail::MailSettings account = mail::loadMailSettings(mail::mailSettingsPath());
            if (account.server.isEmpty()) {
                err << QStringLiteral("Почтовый сервер не настроен: задайте его в окне отправки "
                                      "отчета (TS/Mail.ini).")
                    << Qt::endl;
                return ExitOutput;
            }
            QString password;
            // The password comes from a named environment variable, which must exist (otherwise
            // ExitUsage, as for a bad argument); failing that, from the stored password when the
            // account has a login; failing both, it stays empty.
            if (!o.mailPasswordEnv.isEmpty()) {
                const auto env = QProcessEnvironment::systemEnvironment();
                if (!env.contains(o.mailPasswordEnv)) {
                    err << QStringLiteral("Переменная окружения %1 с паролем почты не задана.")
                               .arg(o.mailPasswordEnv)
                        << Qt::endl;
                    return ExitUsage;
                }
                password = env.value(o.mailPasswordEnv);
            } else if (!account.login.isEmpty()) {
                // A missing stored password becomes an empty one.
                password = mail::lookupMailPassword(account).value_or(QString());
            }
            mail::MailMessage message;
            message.to = o.mailTo.join(QStringLiteral(", "));
            message.cc = o.mailCc.join(QStringLiteral(", "));
            message.bcc = o.mailBcc.join(QStringLiteral(", "));
            // The default subject and the body both name the period that ReportTitle holds after
            // preparation.
            message.subject = o.mailSubject.isEmpty()
                                  ? QStringLiteral("Отчет о перевозке пассажиров: %1")
                                        .arg(session.ReportTitle.period)
                                  : o.mailSubject;
            message.text = QStringLiteral("Отчет о перевозке пассажиров за период %1.")
                               .arg(session.ReportTitle.period);
            message.attachmentName = QFileInfo(outPath).fileName();
            message.attachmentType = mail::mimeTypeOf(filter->extension);
            // The attachment is the file at outPath, read whole into memory; a read failure ends
            // with ExitOutput.
            QFile attachment(outPath);
            if (!attachment.open(QIODevice::ReadOnly)) {
                err << QStringLiteral("Отчет для письма не прочитан: %1").arg(outPath) << Qt::endl;
                return ExitOutput;
            }
            message.attachment = attachment.readAll();
            mail::sendMail(account, password, message);
            err << QStringLiteral("Отчет отправлен: %1").arg(message.to) << Qt::endl;
        } catch (const std::exception &e) {
            err << QStringLiteral("Отчет не отправлен: %1").arg(kp::messageOf(e)) << Qt::endl;
            return ExitOutput;
        }
    }

    // The summary comes last, only after every output step has succeeded.
    err << QStringLiteral("ТС: %1, сбоев: %2, замечаний проверки данных: %3")
               .arg(chosen.vehicles.size())
               .arg(end.failures.size())
               .arg(std::max(0, findings))
        << Qt::endl;
    // A report written despite vehicle failures gets its own code instead of ExitError.
    return end.failures.isEmpty() ? ExitOk : ExitVehiclesFailed;
}

} // namespace kp::reportcli
