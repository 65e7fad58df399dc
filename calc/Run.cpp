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
#include <unistd.h>
#include <utility>

namespace kp::calc {

namespace {
bool isCountingRole(int role) {
    return role == RoleEntering || role == RoleLeaving || role == RoleCarried;
}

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

QString interferenceFailureMessage(int attempts, const QString &reason) {
    return QStringLiteral("другая программа запускала расчеты на сервере мониторинга во время "
                          "расчета этого ТС (попыток: %1; последняя: %2). Данные ТС не "
                          "учтены; повторите расчет, когда другая программа закончит.")
        .arg(attempts)
        .arg(reason);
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
    // Busy first: a computation started after this read shows in the vehicle read below, or
    // in the next check.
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
    // The times went to the server in whole seconds.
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
    timed(timings_.insertNs, [&] {
        if (rows_) {
            try {
                for (const PendingRow &r : rows)
                    rows_->add(QString::number(r.device), dateTimeText(r.moment, settings_.locale),
                               displayText(r.moment, settings_.locale), r.in, r.out);
            } catch (...) {
                // The rows added so far are this vehicle's, checked: they go, not later with
                // the next vehicle's.
                rows_->flush();
                throw;
            }
            rows_->flush();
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
        // What an attempt changes besides the table, put back when it is taken over.
        const DataChecks checksBefore = checks_;
        const int splitBefore = SplitSign;
        pending_.clear();
        try {
            ProcessCar(v, intervals, periodStart, periodEnd);
            // Finished or cancelled: the rows of the counted intervals stay.
            writePendingRows();
            checks_.endVehicle(label, !cancelled());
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
            checks_.endVehicle(label, false);
            // A call abandoned because the run was cancelled is no failure of the vehicle.
            if (!cancelled()) failures_.append({label, message});
            return;
        }
    }
}

Calculation::~Calculation() = default;

void Calculation::RunCalculation() {
    // 1. Cancelled before the run began: the previous result table stays as it is.
    if (cancelled()) return;
    ReleaseAutomation release{Automation, lock_};
    std::int64_t intervals = 0;
    double periodStart = 0;
    double periodEnd = 0;
    try {
        // 2. The run's own client; it connects at its first use.
        Automation = makeServer_();
        // 3.
        resultPath_ = settings_.workDir + QStringLiteral("/result.dbf");
        tempPath_ = settings_.workDir + QStringLiteral("/temp.dbf");
        // 4. Only the date of a date picker and only the time of a time picker count.
        periodStart = kp::toSerial(settings_.dateBegin, settings_.timeBegin);
        periodEnd = kp::toSerial(settings_.dateEnd, settings_.timeEnd);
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
        // 7.
        observer_.detachDisplay();
        // 8. A failed deletion shows as the failed creation below.
        replacedTable_ = true;
        QFile::remove(resultPath_);
        // 9.
        CarList.clear();
        for (const RunVehicle &v : settings_.vehicles)
            CarList << QString::number(v.device);
        observer_.selectionTaken(CarList);
    } catch (const std::exception &e) {
        failures_.append({QString(), kp::messageOf(e)});
        return;
    }
    // 10., 11.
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
    // 12. One vehicle's failure ends only that vehicle's work.
    for (const RunVehicle &v : settings_.vehicles) {
        if (cancelled()) break;
        processVehicle(v, intervals, periodStart, periodEnd);
    }
    rows_.reset(); // the table is the display's now
}

void Calculation::ProcessCar(const RunVehicle &vehicle, std::int64_t intervals, double periodStart,
                             double periodEnd) {
    // 1. Every read of a role goes to the file.
    const std::unique_ptr<RoleSource> roles =
        makeRoles_(settings_.workDir + QStringLiteral("/TS/Cars.ini"));
    // 2.
    timed(timings_.serverNs, [&] { Automation->SetGroupIndexByFileName(vehicle.groupFileName); });
    // A vehicle none of whose inputs counts passengers is not computed at all.
    int role[4];
    bool anyCounted = false;
    for (int i = 0; i < 4; ++i) {
        role[i] = roles->role(vehicle.device, i + 1);
        anyCounted = anyCounted || isCountingRole(role[i]);
    }
    // 3.
    const QString label = vehicleLabel(vehicle);
    if (!anyCounted) {
        failures_.append({label, noCountedInputMessage()});
        return;
    }
    // 4. The period the server computes; its export must lie inside it.
    const double askedStart = periodStart;
    const double askedEnd = periodEnd;
    // A refused computation leaves this vehicle without data, whatever the server still holds.
    const kp::HResult started = timed(timings_.serverNs, [&] {
        return Automation->StartComputing(vehicle.groupFileName, vehicle.device,
                                          kp::formatServerDateTime(askedStart),
                                          kp::formatServerDateTime(askedEnd), settings_.channel, 0);
    });
    checkServerCall(started, Automation->lastFailureText());
    // 5.
    observer_.statusMessage(QStringLiteral("Получение данных по ") + label);
    // 6. No time limit: a server that stays busy is waited for until the run is cancelled.
    observer_.progressRange(100);
    while (timed(timings_.serverNs, [&] { return Automation->get_ComputingBusy(); }) != 0) {
        if (cancelled()) return;
        const int percents = timed(timings_.serverNs, [&] {
            QThread::msleep(10);
            return Automation->get_ComputingPercents();
        });
        timed(timings_.updateNs, [&] { observer_.progressPosition(percents); });
    }
    // 7.
    observer_.statusMessage(QStringLiteral("Расчет по ") + label);
    // 8. The server also reads no trips while it computes for another program.
    if (timed(timings_.serverNs, [&] { return Automation->get_TripsNum(); }) <= 0) {
        checkServerVehicle(vehicle.device);
        return;
    }
    // 9. The first trip, whatever the number of trips.
    timed(timings_.serverNs, [&] { Automation->set_TripIndex(1); });
    // 10. One share of the bar per input.
    std::int64_t k = 0;
    const std::int64_t share = std::max<std::int64_t>(intervals, 0);
    const std::int64_t total = 4 * share;
    observer_.progressRange(total);
    // 11.
    for (int i = 1; i <= 4; ++i) {
        const int r = roles->role(vehicle.device, i);
        if (r == RoleNone) {
            k += share;
            continue;
        }
        // The export carries nothing that names its vehicle: the server must hold this
        // vehicle's computation before and after it, and its records must lie in the period.
        checkServerVehicle(vehicle.device);
        removeTempTable();
        const kp::HResult exported = timed(timings_.serverNs, [&] {
            return Automation->ExportListToFile(tempPath_, QStringLiteral("data_counters"),
                                                exportKind(i), 1, 1);
        });
        checkServerVehicle(vehicle.device);
        if (kp::hr::failed(exported)) checkTempTableFolder();
        checkServerCall(exported, Automation->lastFailureText());
        checkExportPeriod(askedStart, askedEnd);
        const bool finished = timed(timings_.countingNs, [&] {
            return CountInput(vehicle.device, i, r, k, total, intervals, periodStart);
        });
        if (!finished) return;
    }
}

bool Calculation::CountInput(std::int32_t device, int input, int role, std::int64_t &k,
                             std::int64_t total, std::int64_t intervals, double periodStart) {
    InputCounter counter(role, SplitSign);
    const IntervalGrid grid(periodStart, IntervalsPerDay);
    const bool checking = settings_.checks;
    if (checking) checks_.beginInput(device, input, role, grid);
    // The highest reading of every interval from one read of the export; one statement per
    // interval where the export cannot be read so (it then says what is wrong).
    const std::optional<IntervalMaxima> maxima =
        settings_.statements
            ? std::nullopt
            : timed(timings_.queryNs, [&] { return IntervalMaxima::read(tempPath_, input); });
    for (std::int64_t j = 0; j < intervals; ++j) {
        // 1.
        if (cancelled()) return false;
        // 2.
        timed(timings_.updateNs, [&] { observer_.intervalProgress(k, total); });
        ++k;
        // 3.
        const double t = grid.start(j);
        const QString lo = boundText(t);
        const QString hi = boundText(grid.end(j));
        // 4., 5. A query object of its own for each interval.
        const QVariant highest = timed(timings_.queryNs, [&] {
            if (maxima) return maxima->highest(lo, hi);
            kp::localsql::Query q;
            q.setSql(intervalMaxSql(tempPath_, input, lo, hi));
            q.open();
            return q.fieldByName(QStringLiteral("ValueC"));
        });
        // 6.
        const double before = counter.carried();
        const auto row = counter.next(highest);
        if (checking)
            checks_.interval(j, {!highest.isNull(), before, counter.carried(), counter.lastCount(),
                                 row ? row->in : 0, row ? row->out : 0});
        // The row waits until the vehicle's exports have all passed their checks
        // (writePendingRows).
        if (row) pending_.push_back({device, role, t, row->in, row->out});
    }
    if (checking) checks_.endInput();
    return true;
}

} // namespace kp::calc
