// A function run on a QThread of its own, for tests that hand work to another thread. Once wait()
// or finished() has seen the function return, what it wrote is ordered before what the test
// reads next through a standard mutex: QThread's own wait and isFinished order it as well, but
// inside Qt, where the ThreadSanitizer build cannot see it.
#pragma once

#include <QThread>

#include <climits>
#include <functional>
#include <memory>
#include <mutex>

namespace kp::test {

class Worker {
public:
    explicit Worker(std::function<void()> fn)
        : thread_(QThread::create([this, fn = std::move(fn)] {
              fn();
              const std::lock_guard lock(mutex_);
              done_ = true;
          })) {}
    ~Worker() { thread_->wait(); }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void start() { thread_->start(); }
    QThread *thread() const { return thread_.get(); }
    // Whether the function has returned; when it has, what it wrote may be read.
    bool finished() {
        const std::lock_guard lock(mutex_);
        return done_;
    }
    bool wait(unsigned long timeoutMs = ULONG_MAX) {
        return thread_->wait(timeoutMs) && finished();
    }

private:
    std::mutex mutex_;
    bool done_ = false;
    std::unique_ptr<QThread> thread_;
};

} // namespace kp::test
