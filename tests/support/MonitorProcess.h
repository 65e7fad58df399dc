// Runs kelvon-monitor for the tests and the benchmarks: a server on the private session bus, or
// one command (an import, --demo-wiring) with its output. The one place that starts the server
// and waits for its bus name.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kp::test {

// $KP_BIN_DIR/kelvon-monitor; beside the running executable when KP_BIN_DIR is unset.
QString monitorExecutable();

// The unique name owning a bus name, empty when none; the process id behind a bus name.
QString busNameOwner(const QString &name);
qint64 busNamePid(const QString &name);
// Waits until the monitoring server's name has (or has no) owner; false on timeout.
bool waitForServerName(bool owned, int timeoutMs = 10000);

// The test interface of a server started with --test-interface or --hold-computing, called
// by its bus name. testCall returns the answer's first value (invalid when there was none).
QVariant testCall(const QString &method);
// Waits until the server's computation is in `state` ("idle", "running", "held", "finished").
bool waitForComputation(const QString &state, int timeoutMs = 60000);
// Lets a held computation go on; false when none was held.
bool releaseComputation();

// Delivers the events posted so far and those their handlers post in turn, so that what the
// code under test queued has happened when it returns: the check after it needs no waiting.
void settle();

struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
CommandResult runMonitor(const QStringList &args, int timeoutMs = 30000);

// A server started by the test; killed when the object goes.
class MonitorProcess {
public:
    MonitorProcess() = default;
    ~MonitorProcess();
    MonitorProcess(const MonitorProcess &) = delete;
    MonitorProcess &operator=(const MonitorProcess &) = delete;

    // Starts the server and waits until it owns org.kelvon.Monitoring.
    bool start(const QStringList &args = {});
    QString uniqueName() const { return unique_; }
    qint64 pid() const { return proc_.processId(); }
    bool running() const { return proc_.state() != QProcess::NotRunning; }
    // SIGKILL: a crash; SIGTERM: an orderly end.
    void kill();
    void terminate();
    bool waitForExit(int timeoutMs = 10000);
    QProcess &process() { return proc_; }

private:
    QProcess proc_;
    QString unique_;
};

} // namespace kp::test
