/*
 * Runs one Calculation on the thread and turns each observer callback into a signal. Interval
 * progress is thinned: a consecutive interval that comes less than about 10 ms after the last
 * emitted one is held. The held interval is emitted before any other signal and once the run ends,
 * so the window always sees the last interval. Cancellation is a flag plus the thread's
 * interruption request, and both are checked through the lambda handed to the Calculation.
 */
#include "Thread.h"

namespace kp::calc {

CountThread::CountThread(RunSettings settings, Calculation::ServerFactory server,
                         Calculation::RoleSourceFactory roles, Calculation::RunLockFactory lock,
                         QObject *parent)
    : QThread(parent), calc_(
                           std::move(settings), *this, [this] { return cancelRequested(); },
                           std::move(server), std::move(roles), std::move(lock)) {}

void CountThread::cancel() {
    cancelled_ = true;
    requestInterruption();
}

bool CountThread::cancelRequested() const { return cancelled_ || isInterruptionRequested(); }

// Stops and joins the run before calc_ is destroyed. The acquire read of ran_ pairs with the
// release store at the end of run().
CountThread::~CountThread() {
    cancel();
    wait();
    handedOver();
}

void CountThread::run() {
    calc_.RunCalculation();
    handOverHeldInterval();
    ran_.store(true, std::memory_order_release);
}

namespace {
constexpr qint64 kHandOverNs = 10'000'000; // about a frame of the window
}

void CountThread::intervalProgress(std::int64_t k, std::int64_t total) {
    // Consecutive means the next number of the same total: after 4 of 10, 5 of 10 qualifies, while
    // 7 of 10 or 5 of 12 first flushes the held interval.
    const bool consecutive = haveInterval_ && k == lastK_ + 1 && total == lastTotal_;
    if (!consecutive) handOverHeldInterval(); // the last interval of the input before
    haveInterval_ = true;
    lastK_ = k;
    lastTotal_ = total;
    if (consecutive && sinceHandOver_.isValid() && sinceHandOver_.nsecsElapsed() < kHandOverNs) {
        intervalHeld_ = true;
        return;
    }
    intervalHeld_ = false;
    sinceHandOver_.start();
    emit intervalCounted(k, total);
}

void CountThread::handOverHeldInterval() {
    if (intervalHeld_) {
        intervalHeld_ = false;
        sinceHandOver_.start();
        emit intervalCounted(lastK_, lastTotal_);
    }
    haveInterval_ = false;
}

void CountThread::statusMessage(const QString &text) {
    handOverHeldInterval();
    emit statusMessageChanged(text);
}

void CountThread::progressRange(std::int64_t m) {
    handOverHeldInterval();
    emit progressRangeChanged(m);
}

void CountThread::progressPosition(std::int64_t p) {
    handOverHeldInterval();
    emit progressPositionChanged(p);
}

void CountThread::detachDisplay() {
    handOverHeldInterval();
    emit displayDetached();
}

void CountThread::selectionTaken(const QStringList &d) {
    handOverHeldInterval();
    emit selectionReplaced(d);
}

} // namespace kp::calc
