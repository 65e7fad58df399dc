// The run's real collaborators: the monitoring server client and the roles of Cars.ini.
#include "Thread.h"

#include "config/ConfigFiles.h"
#include "server/HResult.h"
#include "server/Kelvon_ocx.h"
#include "server/RunLock.h"

namespace kp::calc {

namespace {

class MonitoringServer final : public CounterServer {
public:
    kp::HResult SetGroupIndexByFileName(const QString &g) override {
        return client_.SetGroupIndexByFileName(g);
    }
    kp::HResult StartComputing(const QString &g, std::int32_t device, const QString &start,
                               const QString &end, const QString &channel,
                               std::int32_t flags) override {
        return client_.StartComputing(g, device, start, end, channel, flags);
    }
    int get_ComputingBusy() override {
        return read("состояние расчета", [this] { return client_.get_ComputingBusy(); });
    }
    int get_ComputingPercents() override {
        return read("ход расчета", [this] { return client_.get_ComputingPercents(); });
    }
    int get_TripsNum() override {
        return read("число рейсов", [this] { return client_.get_TripsNum(); });
    }
    int get_CurrentCarDevice() override {
        return read("номер рассчитанного ТС", [this] { return client_.get_CurrentCarDevice(); });
    }
    kp::HResult set_TripIndex(int index) override { return client_.set_TripIndex(index); }
    kp::HResult ExportListToFile(const QString &path, const QString &list, const QString &kind,
                                 std::int32_t a, std::int32_t b) override {
        return client_.ExportListToFile(path, list, kind, a, b);
    }
    QString lastFailureText() override { return client_.lastFailureText(); }

private:
    // A failed read ends the vehicle's work with a note saying in words what the server did
    // not give: whether the user let it through after its box (the value is not data) or
    // answered "Да" (the box's report names the call, not what failed).
    template <class F> int read(const char *what, F &&f) {
        const int before = client_.failedReads();
        int value = 0;
        try {
            value = f();
        } catch (const kp::EOleSysError &e) {
            fail(what, e.errorCode());
        }
        if (client_.failedReads() != before) fail(what, client_.lastReadFailure());
        return value;
    }
    [[noreturn]] static void fail(const char *what, kp::HResult hr) {
        QString text = kp::hr::systemText(hr);
        if (text.isEmpty()) text = QStringLiteral("код ошибки %1").arg(kp::hr::hex(hr));
        throw kp::EOleException(
            QStringLiteral("сервер мониторинга не выдал %1: %2").arg(QString::fromUtf8(what), text),
            hr, QStringLiteral("Kelvon_ocx.cpp"));
    }

    TKelvonAutomation client_; // no owner component: the run releases it
};

class SessionLock final : public RunLock {
public:
    State tryAcquire() override { return lock_.tryAcquire() ? State::Acquired : State::Busy; }
    void release() override { lock_.release(); }

private:
    kp::server::SessionRunLock lock_;
};

class CarsIniRoles final : public RoleSource {
public:
    explicit CarsIniRoles(const QString &path) : file_(path) {}
    InputRole role(std::int32_t device, int input) override {
        return file_.calcRole(device, input);
    }

private:
    kp::config::CarsFile file_;
};

} // namespace

std::unique_ptr<CounterServer> makeMonitoringServer() {
    return std::make_unique<MonitoringServer>();
}

std::unique_ptr<RunLock> makeSessionRunLock() { return std::make_unique<SessionLock>(); }

std::unique_ptr<RoleSource> makeCarsIniRoles(const QString &carsIniPath) {
    return std::make_unique<CarsIniRoles>(carsIniPath);
}

} // namespace kp::calc
