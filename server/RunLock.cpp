/*
 * Takes and releases the session-wide run lock by asking the bus daemon for a well-known name over
 * a bus connection of the lock's own. tryAcquire opens that connection once, then sends one
 * unqueued RequestName. release sends ReleaseName only while the name is held, then closes the
 * connection, and the destructor calls release.
 */
#include "server/RunLock.h"

#include "platform/core/Exceptions.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <atomic>

namespace kp::server {

namespace {

const QString busService = QStringLiteral("org.freedesktop.DBus");
const QString busPath = QStringLiteral("/org/freedesktop/DBus");

// RequestName's flag and answers.
constexpr quint32 kDoNotQueue = 4;
constexpr quint32 kPrimaryOwner = 1;
constexpr quint32 kAlreadyOwner = 4;

// The bus daemon answers at once; a lock request never waits for another program.
constexpr int kBusTimeoutMs = 5000;

// A process-wide counter gives each lock its own connection name, so two locks in one process are
// separate bus owners: the first is "kp-run-lock-0", the next "kp-run-lock-1".
QString connectionName() {
    static std::atomic<int> next{0};
    return QStringLiteral("kp-run-lock-%1").arg(next.fetch_add(1));
}

[[noreturn]] void fail(const QString &why) {
    throw kp::Exception(
        QStringLiteral("Не удалось проверить, не идет ли другой расчет: %1").arg(why));
}

} // namespace

QString runLockName() { return QStringLiteral("org.kelvon.Passengers.RunLock"); }

SessionRunLock::SessionRunLock() : connection_(connectionName()) {}

SessionRunLock::~SessionRunLock() { release(); }

bool SessionRunLock::tryAcquire() {
    if (held_) return true;
    if (!connected_) {
        // A connection of its own: another lock of this process (a second run) is another
        // owner, and closing the connection gives the name back whatever happens.
        QDBusConnection bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connection_);
        // Set before the check, so after a failed connect release() still disconnects the named
        // connection.
        connected_ = true;
        if (!bus.isConnected()) fail(bus.lastError().message());
    }
    QDBusConnection bus(connection_);
    QDBusMessage m = QDBusMessage::createMethodCall(busService, busPath, busService,
                                                    QStringLiteral("RequestName"));
    m.setArguments({runLockName(), kDoNotQueue});
    const QDBusMessage r = bus.call(m, QDBus::Block, kBusTimeoutMs);
    if (r.type() != QDBusMessage::ReplyMessage || r.arguments().isEmpty())
        fail(r.errorMessage().isEmpty() ? r.errorName() : r.errorMessage());
    const quint32 answer = r.arguments().first().toUInt();
    // kAlreadyOwner also counts as held, since the name is then already this connection's; any
    // other answer returns false without raising.
    held_ = answer == kPrimaryOwner || answer == kAlreadyOwner;
    return held_;
}

void SessionRunLock::release() {
    // A second release returns here, because the first one cleared connected_.
    if (!connected_) return;
    QDBusConnection bus(connection_);
    if (held_ && bus.isConnected()) {
        QDBusMessage m = QDBusMessage::createMethodCall(busService, busPath, busService,
                                                        QStringLiteral("ReleaseName"));
        m.setArguments({runLockName()});
        bus.call(m, QDBus::Block, kBusTimeoutMs);
    }
    // Cleared even when ReleaseName got no answer: closing the connection below gives the name
    // back anyway.
    held_ = false;
    connected_ = false;
    QDBusConnection::disconnectFromBus(connection_);
}

} // namespace kp::server
