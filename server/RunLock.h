// The session-wide lock of a calculation run: the well-known name org.kelvon.Passengers.RunLock
// on the session bus, owned by a bus connection of the lock's own. Whoever owns the name runs; a
// program that dies loses the name with its connection, so a crash never leaves the lock held.
#pragma once

#include <QString>

namespace kp::server {

QString runLockName();

class SessionRunLock {
public:
    SessionRunLock();
    ~SessionRunLock();
    SessionRunLock(const SessionRunLock &) = delete;
    SessionRunLock &operator=(const SessionRunLock &) = delete;

    // One request for the name, never queued: true when it is ours. Raises kp::Exception when
    // the session bus cannot be reached.
    bool tryAcquire();
    // Gives the name back and closes the lock's connection.
    void release();
    bool held() const { return held_; }

private:
    QString connection_;
    bool connected_ = false;
    bool held_ = false;
};

} // namespace kp::server
