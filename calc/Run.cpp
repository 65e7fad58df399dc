#include "Run.h"

#include "Counting.h"
#include "IntervalMaxima.h"
#include "Intervals.h"
#include "Statements.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileIo.h"
#include "platform/core/Formats.h"
#include "platform/localsql/Dbf.h"
#include "platform/localsql/Query.h"
#include "server/HResult.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <unistd.h>
#include <utility>

namespace kp::calc {

namespace {
// The export kind of an input: inputs 1 and 2 come in one list, 3 and 4 in the other.
QString exportKind(int input) {
    return input <= 2 ? QStringLiteral("num12") : QStringLiteral("num34");
}

// Adds the time of f() to the figure, whichever way f ends.
template <class F> auto timed(std::int64_t &figure, F &&f) {
    struct Add {
        std::int64_t &figure;
        QElapsedTimer t;
        ~Add() { figure += t.nsecsElapsed(); }
    } add{figure, {}};
    add.t.start();
    return f();
}

// The run's own client goes when the run ends, whichever way it ends, and then the run lock.
struct ReleaseAutomation {
    std::unique_ptr<CounterServer> &server;
    std::unique_ptr<RunLock> &lock;
    ~ReleaseAutomation() {
        server.reset();
        if (lock) lock->release();
        lock.reset();
    }
};

// The CPU time the calling thread has used, in nanoseconds.
std::int64_t threadCpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// How often a waiting run asks for the lock again.
constexpr unsigned long kLockPollMs = 100;

QString describe(kp::HResult hr) {
    const QString text = kp::hr::systemText(hr);
    const QString code = QStringLiteral("код ошибки %1").arg(kp::hr::hex(hr));
    return text.isEmpty() ? code : text + QStringLiteral(" (") + code + QLatin1Char(')');
}

// A write or method of the server that failed ends the vehicle's work: a refused computation
// or export leaves nothing of this vehicle to count. The server's own reason, when it gave one,
// says more than the code's text.
void checkServerCall(kp::HResult hr, const QString &reason = {}) {
    using namespace kp::hr;
    if (succeeded(hr)) return;
    if (!reason.isEmpty() && hr != RPC_E_CALL_CANCELED && hr != RPC_E_TIMEOUT &&
        hr != RPC_E_DISCONNECTED && hr != RPC_S_SERVER_UNAVAILABLE)
        throw kp::Exception(QStringLiteral("сервер отказал в расчете: ") + reason +
                            QStringLiteral(" (код ошибки ") + kp::hr::hex(hr) + u')');
    if (hr == RPC_E_CALL_CANCELED) throw kp::Exception(kp::hr::systemText(hr));
    if (hr == RPC_E_TIMEOUT) throw kp::Exception(kp::hr::systemText(hr));
    if (hr == RPC_E_DISCONNECTED || hr == RPC_S_SERVER_UNAVAILABLE)
        throw kp::Exception(QStringLiteral("нет связи с сервером мониторинга: ") + describe(hr));
    throw kp::Exception(QStringLiteral("сервер отказал в расчете: ") + describe(hr));
}
} // namespace

QString waitingForOtherRunMessage() { return QStringLiteral("Ожидание другого расчета"); }

QString vehicleLabel(const RunVehicle &v) {
    QString label = v.model;
    if (!v.number.isEmpty()) label += QStringLiteral(" - ") + v.number;
    if (label.isEmpty()) label = QString::number(v.device);
    return label;
}

QString noteVehicleLabel(const RunVehicle &v) {
    const QString device = QString::number(v.device);
    return v.model.isEmpty() ? device : device + u' ' + v.model;
}

QString interferenceFailureMessage(int attempts, const QString &reason) {
    return QStringLiteral("другая программа запускала расчеты на сервере мониторинга во время "
                          "расчета этого ТС (попыток: %1; последняя: %2). Данные ТС не "
                          "учтены; повторите расчет, когда другая программа закончит.")
        .arg(attempts)
        .arg(reason);
}

const double kLookBackDays = 1;
// The monitoring server refuses a longer period.
const double kServerMaxPeriodDays = 1000;

double lookBackStart(double firstIntervalStart, double periodEnd) {
    return std::max(firstIntervalStart - kLookBackDays, periodEnd - kServerMaxPeriodDays);
}

QString noCountedInputMessage() {
    return QStringLiteral("К данному ТС не подключен ни один датчик");
}

const int kMaxRunVehicles = (kp::localsql::kLevel7MaxFields - 4) / 2;

QString tooManyVehiclesMessage(qsizetype vehicles) {
    return QStringLiteral("Слишком много ТС для одного расчета: %1, не более %2")
        .arg(vehicles)
        .arg(kMaxRunVehicles);
}

bool runFailedBeforeVehicles(const QList<RunFailure> &failures) {
    return std::any_of(failures.begin(), failures.end(),
                       [](const RunFailure &f) { return f.vehicle.isEmpty(); });
}

Calculation::Calculation(RunSettings settings, RunObserver &observer,
                         std::function<bool()> cancelled, ServerFactory server,
                         RoleSourceFactory roles, RunLockFactory lock)
    : settings_(std::move(settings)), observer_(observer), cancelled_(std::move(cancelled)),
      makeServer_(std::move(server)), makeRoles_(std::move(roles)), makeLock_(std::move(lock)),
      checks_(settings_.locale) {}

bool Calculation::acquireRunLock() {
    if (!makeLock_) return true;
    lock_ = makeLock_();
    if (lock_->tryAcquire() == RunLock::State::Acquired) return true;
    observer_.statusMessage(waitingForOtherRunMessage());
    while (true) {
        if (cancelled()) return false;
        QThread::msleep(kLockPollMs);
        if (cancelled()) return false;
        if (lock_->tryAcquire() == RunLock::State::Acquired) return true;
    }
}

void Calculation::checkServerVehicle(std::int32_t device) {
    // Busy first: a computation started after this read shows in the vehicle read below, or in
    // the next check.
    const int busy = timed(timings_.serverNs, [&] { return Automation->get_ComputingBusy(); });
    const int current =
        timed(timings_.serverNs, [&] { return Automation->get_CurrentCarDevice(); });
    if (current != device)
        throw ServerInterference(QStringLiteral("сервер выдал данные другого ТС (%1 вместо %2)")
                                     .arg(current)
                                     .arg(device));
    if (busy != 0)
        throw ServerInterference(
            QStringLiteral("сервер начал новый расчет этого ТС по запросу другой программы"));
}

void Calculation::checkExportPeriod(double askedStart, double askedEnd) {
    const auto [first, last] = timed(timings_.queryNs, [&] {
        kp::localsql::Query q;
        q.setSql(exportSpanSql(tempPath_));
        q.open();
        return std::pair{q.fieldByName(QStringLiteral("First")),
                         q.fieldByName(QStringLiteral("Last"))};
    });
    if (first.isNull() || last.isNull()) return; // no records
    bool okFirst = false;
    bool okLast = false;
    const double lo = first.toDouble(&okFirst);
    const double hi = last.toDouble(&okLast);
    if (!okFirst || !okLast)
        throw kp::EDatabaseError(QStringLiteral("В таблице %1 поле TDATETIME не число: «%2»")
                                     .arg(tempPath_, (okFirst ? last : first).toString()));
    // The period went to the server in whole seconds.
    constexpr double tolerance = 1.0 / 86400;
    if (lo >= askedStart - tolerance && hi <= askedEnd + tolerance) return;
    throw ServerInterference(
        QStringLiteral("сервер выгрузил записи с %1 по %2, вне запрошенного периода с %3 по %4")
            .arg(kp::formatServerDateTime(lo), kp::formatServerDateTime(hi),
                 kp::formatServerDateTime(askedStart), kp::formatServerDateTime(askedEnd)));
}

void Calculation::removeTempTable() {
    const QByteArray path = QFile::encodeName(tempPath_);
    if (::unlink(path.constData()) == 0 || errno == ENOENT) return;
    const int err = errno;
    const QString why = err == EISDIR ? QStringLiteral("на его месте папка") : kp::errnoText(err);
    throw kp::EFileError(
        QStringLiteral("Файл temp.dbf в папке программы (%1) нельзя записать: %2. Удалите или "
                       "переименуйте его и повторите расчет.")
            .arg(tempPath_, why),
        kp::ErrorPlace{QStringLiteral("unlink"), tempPath_}, err);
}

void Calculation::checkTempTableFolder() {
    const QByteArray dir = QFile::encodeName(settings_.workDir);
    if (::access(dir.constData(), W_OK | X_OK) == 0) return;
    const int err = errno;
    throw kp::EFileError(QStringLiteral("Сервер не может записать temp.dbf в папку программы "
                                        "(%1): %2. Разрешите запись в эту папку и повторите "
                                        "расчет.")
                             .arg(settings_.workDir, kp::errnoText(err)),
                         kp::ErrorPlace{QStringLiteral("access"), settings_.workDir}, err);
}

bool Calculation::pauseBeforeRetry() {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < settings_.retryWaitMs) {
        if (cancelled()) return false;
        QThread::msleep(10);
    }
    return !cancelled();
}

void Calculation::writePendingRows() {
    const std::vector<PendingRow> rows = std::exchange(pending_, {});
    if (rows.empty()) return;
    timed(timings_.insertNs, [&] {
        if (rows_) {
            // In batches, so that the appender never holds more than one batch of records.
            constexpr std::size_t kBatch = 4096;
            FlushOnExit flushRows(rows_.get());
            kp::DateTimeTexts displayTexts(settings_.locale); // the DTSTR column
            for (std::size_t n = 0; n < rows.size(); ++n) {
                const PendingRow &r = rows[n];
                rows_->add(QString::number(r.device), dateTimeText(r.moment, settings_.locale),
                           displayTexts(r.moment), r.in, r.out);
                if ((n + 1) % kBatch == 0) rows_->flush();
            }
            flushRows.flushNow();
            return;
        }
        kp::localsql::Query q;
        for (const PendingRow &r : rows) {
            q.clear();
            q.setSql(insertRowSql(resultPath_, r.role, QString::number(r.device),
                                  dateTimeText(r.moment, settings_.locale),
                                  displayText(r.moment, settings_.locale), r.in, r.out));
            q.execSql();
        }
    });
}

void Calculation::processVehicle(const RunVehicle &v, std::int64_t intervals, double periodStart,
                                 double periodEnd) {
    const QString label = vehicleLabel(v);
    const int attempts = std::max(settings_.vehicleAttempts, 1);
    for (int attempt = 1;; ++attempt) {
        // What an attempt changes besides the table, put back when it was taken over.
        const DataChecks checksBefore = checks_;
        const int splitBefore = SplitSign;
        pending_.clear();
        try {
            ProcessCar(v, intervals, periodStart, periodEnd);
            // Finished or cancelled: the rows of the counted intervals stay.
            writePendingRows();
            checks_.endVehicle(noteVehicleLabel(v), !cancelled());
            return;
        } catch (const ServerInterference &e) {
            pending_.clear();
            checks_ = checksBefore;
            SplitSign = splitBefore;
            if (cancelled()) return;
            if (attempt >= attempts) {
                failures_.append({label, interferenceFailureMessage(attempts, e.message())});
                return;
            }
            observer_.statusMessage(QStringLiteral("Повтор расчета по ") + label +
                                    QStringLiteral(": сервер занят другой программой"));
            if (!pauseBeforeRetry()) return;
        } catch (const std::exception &e) {
            // Another failure ends the vehicle's work; what its checked exports counted stays.
            QString message = kp::messageOf(e);
            try {
                writePendingRows();
            } catch (const std::exception &w) {
                message += QStringLiteral("; ") + kp::messageOf(w);
            }
            checks_.endVehicle(noteVehicleLabel(v), false);
            // A call abandoned because the run was cancelled is no failure of the vehicle.
            if (!cancelled()) failures_.append({label, message});
            return;
        }
    }
}

Calculation::~Calculation() = default;

void Calculation::RunCalculation() {
    // Cancelled before the run began: the previous result table stays as it is.
    if (cancelled()) return;
    struct CpuTime {
        std::int64_t &figure;
        std::int64_t start = threadCpuNow();
        ~CpuTime() { figure += threadCpuNow() - start; }
    } cpu{timings_.threadCpuNs};
    ReleaseAutomation release{Automation, lock_};
    std::int64_t intervals = 0;
    double periodStart = 0;
    double periodEnd = 0;
    try {
        // The run's own client; it connects at its first use.
        Automation = makeServer_();
        // The result table and the export's working table beside the program.
        resultPath_ = settings_.workDir + QStringLiteral("/result.dbf");
        tempPath_ = settings_.workDir + QStringLiteral("/temp.dbf");
        // The period: only the date of a date picker and only the time of a time picker count.
        periodStart = kp::toSerial(settings_.dateBegin, settings_.timeBegin);
        periodEnd = kp::toSerial(settings_.dateEnd, settings_.timeEnd);
        periodStart_ = periodStart;
        periodEnd_ = periodEnd;
        // 5., 6.
        IntervalsPerDay = settings_.intervalsPerDay;
        intervals = intervalCount(periodStart, periodEnd, IntervalsPerDay);
        // A selection the result table cannot hold is refused while the previous result is
        // still there and still shown.
        if (settings_.vehicles.size() > kMaxRunVehicles) {
            failures_.append({QString(), tooManyVehiclesMessage(settings_.vehicles.size())});
            return;
        }
        // The server and the working tables are the run's alone until it ends. A run cancelled
        // while it waits touches nothing.
        if (!acquireRunLock()) return;
        // The display lets go of the old table before it goes.
        observer_.detachDisplay();
        // The old table goes; a failed deletion shows as the failed creation below.
        replacedTable_ = true;
        QFile::remove(resultPath_);
        // The run's device list, in selection order: the table's columns and the display's.
        CarList.clear();
        for (const RunVehicle &v : settings_.vehicles)
            CarList << QString::number(v.device);
        observer_.selectionTaken(CarList);
    } catch (const std::exception &e) {
        failures_.append({QString(), kp::messageOf(e)});
        return;
    }
    // The new result table, with two columns per vehicle; without it nothing is counted.
    try {
        kp::localsql::Query create;
        create.setSql(createResultTableSql(resultPath_, CarList));
        create.execSql();
    } catch (const std::exception &e) {
        failures_.append(
            {QString(), QStringLiteral("Таблица результатов не создана: ") + kp::messageOf(e)});
        return;
    }
    // The rows go to the table through its appender; where it cannot be opened, the INSERT
    // statements write them and say what is wrong.
    try {
        if (!settings_.statements) rows_ = std::make_unique<ResultRows>(resultPath_);
    } catch (const std::exception &) {
        rows_.reset();
    }
    // Each vehicle in turn; one vehicle's failure ends only that vehicle's work.
    for (const RunVehicle &v : settings_.vehicles) {
        if (cancelled()) break;
        processVehicle(v, intervals, periodStart, periodEnd);
    }
    rows_.reset(); // the table is the display's now
}

void Calculation::ProcessCar(const RunVehicle &vehicle, std::int64_t intervals, double periodStart,
                             double periodEnd) {
    // Every read of a role goes to the file.
    const std::unique_ptr<RoleSource> roles =
        makeRoles_(settings_.workDir + QStringLiteral("/TS/Cars.ini"));
    // The server group that lists the vehicle.
    timed(timings_.serverNs, [&] { Automation->SetGroupIndexByFileName(vehicle.groupFileName); });
    // A vehicle none of whose inputs counts passengers is not computed at all.
    InputRole role[4];
    bool anyCounted = false;
    for (int i = 0; i < 4; ++i) {
        role[i] = roles->role(vehicle.device, i + 1);
        anyCounted = anyCounted || kp::config::countsPassengers(role[i]);
    }
    // Nothing to count: the vehicle is listed with the reason.
    const QString label = vehicleLabel(vehicle);
    if (!anyCounted) {
        failures_.append({label, noCountedInputMessage()});
        return;
    }
    // 4. The records from a day before the first interval too: the first interval is counted
    // against the last reading before it, not against zero.
    if (settings_.checks) checks_.beginVehicle(vehicle.device);
    const double firstStart = IntervalGrid(periodStart, IntervalsPerDay).start(0);
    lookBackFrom_ = std::numeric_limits<double>::quiet_NaN();
    double from = periodStart;
    if (settings_.lookBack && intervals > 0) {
        const double back = lookBackStart(firstStart, periodEnd);
        if (back < firstStart) {
            lookBackFrom_ = back;
            from = back;
        }
    }
    // A refused computation leaves this vehicle without data, whatever the server still holds.
    const kp::HResult started = timed(timings_.serverNs, [&] {
        return Automation->StartComputing(
            vehicle.groupFileName, vehicle.device, kp::formatServerDateTime(from),
            kp::formatServerDateTime(periodEnd), settings_.channel, 0);
    });
    checkServerCall(started, Automation->lastFailureText());
    observer_.statusMessage(QStringLiteral("Получение данных по ") + label);
    // The bar follows the server's percentage. No time limit: a server that stays busy is
    // waited for until the run is cancelled.
    observer_.progressRange(100);
    while (timed(timings_.serverNs, [&] { return Automation->get_ComputingBusy(); }) != 0) {
        if (cancelled()) return;
        const int percents = timed(timings_.serverNs, [&] {
            QThread::msleep(10);
            return Automation->get_ComputingPercents();
        });
        timed(timings_.updateNs, [&] { observer_.progressPosition(percents); });
    }
    observer_.statusMessage(QStringLiteral("Расчет по ") + label);
    // 8. A vehicle without a trip has no record: the checks say so when the vehicle ends. The
    // server reads no trips either while it computes for another program.
    const int trips = timed(timings_.serverNs, [&] { return Automation->get_TripsNum(); });
    if (trips <= 0) {
        checkServerVehicle(vehicle.device);
        return;
    }
    // 9. Every trip from the first: a server may make the look-back a trip of its own.
    timed(timings_.serverNs, [&] { Automation->set_TripIndex(1); });
    // One share of the bar per input.
    std::int64_t k = 0;
    const std::int64_t share = std::max<std::int64_t>(intervals, 0);
    const std::int64_t total = 4 * share;
    observer_.progressRange(total);
    // Each input in turn: one not used only advances the bar; the others are exported and
    // counted.
    for (int i = 1; i <= 4; ++i) {
        const InputRole r = roles->role(vehicle.device, i);
        if (r == InputRole::NotUsed) {
            k += share;
            continue;
        }
        // The export carries nothing that names its vehicle: the server must hold this
        // vehicle's computation before and after it, and its records must lie in the period
        // asked for (the look-back's start included).
        checkServerVehicle(vehicle.device);
        removeTempTable();
        const kp::HResult exported = timed(timings_.serverNs, [&] {
            return Automation->ExportListToFile(tempPath_, QStringLiteral("data_counters"),
                                                exportKind(i), 1, trips);
        });
        checkServerVehicle(vehicle.device);
        // Our computation had ended: the server computes again only for another program, even
        // when that computation ended before the check above.
        if (exported == kp::hr::KELVON_E_BUSY)
            throw ServerInterference(
                QStringLiteral("сервер начал новый расчет по запросу другой программы"));
        if (kp::hr::failed(exported)) checkTempTableFolder();
        checkServerCall(exported, Automation->lastFailureText());
        checkExportPeriod(from, periodEnd);
        if (settings_.checks) {
            InputRole roleOf[4];
            for (int n = 0; n < 4; ++n)
                roleOf[n] = roles->role(vehicle.device, n + 1);
            // Once per export: the gaps of input 2 are those of input 1, and it is counted from
            // the same table.
            const bool firstOfExport = i % 2 == 1 || roleOf[i - 2] == InputRole::NotUsed;
            if (firstOfExport)
                timed(timings_.countingNs,
                      [&] { checkExport(i % 2 == 1 ? i : i - 1, roleOf, periodStart, periodEnd); });
        }
        const bool finished = timed(timings_.countingNs, [&] {
            return CountInput(vehicle.device, i, r, k, total, intervals, periodStart);
        });
        if (!finished) return;
    }
}

QVariant Calculation::lookBackReading(int input, const IntervalGrid &grid,
                                      const std::optional<IntervalMaxima> &maxima,
                                      std::int64_t *interval) {
    // Two look-ups: the moment of the last record before the first interval, then the highest
    // reading of the interval that holds it.
    double t = 0;
    if (maxima) {
        t = maxima->lastMoment(boundValue(lookBackFrom_), boundValue(grid.start(0)));
        if (std::isnan(t)) return {};
    } else {
        kp::localsql::Query last;
        last.setSql(lastRecordSql(tempPath_, boundText(lookBackFrom_), boundText(grid.start(0))));
        last.open();
        const QVariant when = last.fieldByName(QStringLiteral("LastT"));
        if (when.isNull()) return {};
        t = when.toDouble();
    }
    const double perDay = IntervalsPerDay;
    std::int64_t j = static_cast<std::int64_t>(std::floor((t - grid.start(0)) * perDay));
    // Rounding may put the moment one interval off; a record on a bound belongs to none.
    if (grid.start(j) >= t) --j;
    if (grid.end(j) <= t) ++j;
    if (j >= 0) return {};
    *interval = j;
    if (maxima) return maxima->highest(boundValue(grid.start(j)), boundValue(grid.end(j)));
    kp::localsql::Query q;
    q.setSql(intervalMaxSql(tempPath_, input, boundText(grid.start(j)), boundText(grid.end(j))));
    q.open();
    return q.fieldByName(QStringLiteral("ValueC"));
}

void Calculation::checkExport(int firstInput, const InputRole roles[4], double periodStart,
                              double periodEnd) {
    const auto table = kp::localsql::DbfTable::read(tempPath_);
    const int time = table.fieldIndex(QStringLiteral("TDATETIME"));
    if (time < 0) return; // the counting reports the broken export
    ExportRecords r;
    int column[2];
    for (int k = 0; k < 2; ++k) {
        r.inputs[k] = firstInput + k;
        r.roles[k] = roles[firstInput + k - 1];
        column[k] = table.fieldIndex(QStringLiteral("COUNTER%1").arg(firstInput + k));
    }
    struct Rec {
        double t;
        double reading[2];
    };
    std::vector<Rec> recs;
    recs.reserve(std::size_t(table.recordCount()));
    for (qint64 n = 0; n < table.recordCount(); ++n) {
        const QVariant when = table.value(n, time);
        if (when.isNull()) continue;
        Rec rec{when.toDouble(), {0, 0}};
        for (int k = 0; k < 2; ++k) {
            const QVariant v = column[k] < 0 ? QVariant() : table.value(n, column[k]);
            rec.reading[k] = v.isNull() ? 0 : readingOf(v);
        }
        recs.push_back(rec);
    }
    std::stable_sort(recs.begin(), recs.end(),
                     [](const Rec &a, const Rec &b) { return a.t < b.t; });
    r.times.reserve(recs.size());
    for (int k = 0; k < 2; ++k)
        r.readings[k].reserve(recs.size());
    for (const Rec &rec : recs) {
        r.times.push_back(rec.t);
        for (int k = 0; k < 2; ++k)
            r.readings[k].push_back(rec.reading[k]);
    }
    checks_.exportRecords(r, periodStart, periodEnd);
}

bool Calculation::CountInput(std::int32_t device, int input, InputRole role, std::int64_t &k,
                             std::int64_t total, std::int64_t intervals, double periodStart) {
    InputCounter counter(role, SplitSign);
    const IntervalGrid grid(periodStart, IntervalsPerDay);
    const bool checking = settings_.checks;
    // The highest reading of every interval from one read of the export; one statement per
    // interval where the export cannot be read so (it then says what is wrong).
    const std::optional<IntervalMaxima> maxima =
        settings_.statements
            ? std::nullopt
            : timed(timings_.queryNs, [&] { return IntervalMaxima::read(tempPath_, input); });
    std::optional<std::int64_t> lookBack;
    if (!std::isnan(lookBackFrom_) && intervals > 0) {
        std::int64_t interval = 0;
        const QVariant before = timed(
            timings_.queryNs, [&] { return lookBackReading(input, grid, maxima, &interval); });
        if (!before.isNull()) {
            counter.carryFrom(before);
            lookBack = interval;
        }
    }
    if (checking) checks_.beginInput(device, input, role, grid, lookBack);
    for (std::int64_t j = 0; j < intervals; ++j) {
        if (cancelled()) return false;
        timed(timings_.updateNs, [&] { observer_.intervalProgress(k, total); });
        ++k;
        // The interval's bounds, as the statement and the export's reader compare them.
        const double t = grid.start(j);
        // The highest counter reading strictly inside the interval; a statement takes a query
        // object of its own for each interval.
        const QVariant highest = timed(timings_.queryNs, [&] {
            if (maxima) return maxima->highest(boundValue(t), boundValue(grid.end(j)));
            kp::localsql::Query q;
            q.setSql(intervalMaxSql(tempPath_, input, boundText(t), boundText(grid.end(j))));
            q.open();
            return q.fieldByName(QStringLiteral("ValueC"));
        });
        // The interval's count and its row, if any.
        const double before = counter.carried();
        const auto row = counter.next(highest);
        if (checking)
            checks_.interval(j, {!highest.isNull(), counter.restarted(), before, counter.carried(),
                                 counter.lastCount(), row ? row->in : 0, row ? row->out : 0});
        // The row waits until the vehicle's exports have all passed their checks
        // (writePendingRows).
        if (row) pending_.push_back({device, role, t, row->in, row->out});
    }
    if (checking) checks_.endInput();
    return true;
}

} // namespace kp::calc
