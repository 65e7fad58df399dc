#include "tests/support/MonitorProcess.h"

#include "monitor/TestInterface.h"
#include "server/Kelvon_tlb.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <csignal>

namespace kp::test {

namespace {
QDBusMessage busCall(const QString &member, const QVariantList &args) {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                    QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus"), member);
    m.setArguments(args);
    return QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
}
} // namespace

QString monitorExecutable() {
    const QString dir = qEnvironmentVariable("KP_BIN_DIR");
    return (dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir) +
           QStringLiteral("/kelvon-monitor");
}

QString busNameOwner(const QString &name) {
    const QDBusMessage r = busCall(QStringLiteral("GetNameOwner"), {name});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
    return r.arguments().first().toString();
}

qint64 busNamePid(const QString &name) {
    const QDBusMessage r = busCall(QStringLiteral("GetConnectionUnixProcessID"), {name});
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return -1;
    return r.arguments().first().toLongLong();
}

bool waitForServerName(bool owned, int timeoutMs) {
    const QString name = QLatin1String(kp::kelvon::ServiceName);
    return QTest::qWaitFor([&] { return busNameOwner(name).isEmpty() != owned; }, timeoutMs);
}

QVariant testCall(const QString &method) {
    const QDBusMessage m = QDBusMessage::createMethodCall(
        QLatin1String(kp::kelvon::ServiceName), QLatin1String(kp::kelvon::ObjectPath),
        QLatin1String(kp::monitor::TestInterfaceName), method);
    const QDBusMessage r = QDBusConnection::sessionBus().call(m, QDBus::Block, 5000);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty()) return {};
    return r.arguments().first();
}

bool waitForComputation(const QString &state, int timeoutMs) {
    return QTest::qWaitFor([&] { return testCall(QStringLiteral("State")).toString() == state; },
                           timeoutMs);
}

bool releaseComputation() { return testCall(QStringLiteral("Release")).toBool(); }

void settle() {
    // A handler may post again; a few rounds deliver such chains, a loop that posts forever
    // is not waited for.
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

CommandResult runMonitor(const QStringList &args, int timeoutMs) {
    QProcess p;
    p.start(monitorExecutable(), args);
    CommandResult r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

MonitorProcess::~MonitorProcess() {
    if (running()) {
        proc_.kill();
        proc_.waitForFinished(5000);
    }
}

bool MonitorProcess::start(const QStringList &args) {
    unique_.clear();
    proc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_.start(monitorExecutable(), args);
    if (!proc_.waitForStarted(5000)) return false;
    const QString name = QLatin1String(kp::kelvon::ServiceName);
    // The name of this process, not of a server some client started meanwhile.
    const bool settled = QTest::qWaitFor(
        [&] {
            const QString owner = busNameOwner(name);
            if (!owner.isEmpty() && busNamePid(owner) == proc_.processId()) unique_ = owner;
            return !unique_.isEmpty() || !running();
        },
        10000);
    return settled && !unique_.isEmpty();
}

void MonitorProcess::kill() {
    if (!running()) return;
    ::kill(static_cast<pid_t>(proc_.processId()), SIGKILL);
    proc_.waitForFinished(5000);
}

void MonitorProcess::terminate() {
    if (running()) ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
}

bool MonitorProcess::waitForExit(int timeoutMs) {
    return !running() || proc_.waitForFinished(timeoutMs);
}

} // namespace kp::test
