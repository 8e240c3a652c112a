/*
 * Reads the system clocks, runs waits as coroutines and draws secure random bytes. Each
 * SystemClock wait runs on a single-shot QTimer held in its own coroutine frame, so the caller is
 * suspended while the Qt event loop runs. Without an event loop on that thread the timer never
 * fires.
 */
#include "base/clock.h"

#include "base/async.h"
#include "base/errors.h"

#include <QCoroTimer>
#include <QTimer>

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace kelpbox {

std::uint64_t Random::nextBelow(std::uint64_t bound) {
    if (bound == 0)
        throw ArgumentError(QStringLiteral("Random bound must be positive"));
    // Rejection sampling keeps the result uniform.
    const std::uint64_t limit = UINT64_MAX - (UINT64_MAX % bound);
    // Draws at or above limit, a multiple of bound, are thrown away. For bound 10, UINT64_MAX
    // leaves remainder 5, so the top six values are drawn again and each last digit stays equally
    // likely.
    for (;;) {
        const QByteArray raw = bytes(8);
        std::uint64_t v = 0;
        std::memcpy(&v, raw.constData(), 8);
        if (v < limit)
            return v % bound;
    }
}

DateTime SystemClock::now() const {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

std::chrono::microseconds SystemClock::monotonic() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

QCoro::Task<> SystemClock::sleepFor(std::chrono::milliseconds duration) {
    // A wait of zero or less still yields to the event loop, like any other wait.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(std::max(duration, std::chrono::milliseconds{0}));
    co_await timer;
}

QCoro::Task<bool> Sleeper::sleepOrStop(std::chrono::milliseconds duration, StopToken stop) {
    if (stop.stopped())
        co_return false;
    co_await sleepFor(duration);
    co_return !stop.stopped();
}

QCoro::Task<bool> SystemClock::sleepOrStop(std::chrono::milliseconds duration, StopToken stop) {
    if (stop.stopped())
        co_return false;
    Completer<> done;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [done]() mutable { done.complete(); });
    // Timer and stop complete the same done, so whichever comes first resumes the wait.
    const auto waker = stop.onStop([done]() mutable { done.complete(); });
    timer.start(std::max(duration, std::chrono::milliseconds{0}));
    co_await done.future();
    // Asks the stop, not which of the two fired, so a stop landing just as the timer runs out
    // still gives false.
    co_return !stop.stopped();
}

SystemClock& SystemClock::instance() {
    static SystemClock clock;
    return clock;
}

QByteArray SecureRandom::bytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    // RAND_bytes returns 1 on success; throwing otherwise keeps uninitialized bytes from the
    // caller.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        throw StateError(QStringLiteral("Secure random source failed"));
    return out;
}

SecureRandom& SecureRandom::instance() {
    static SecureRandom random;
    return random;
}

} // namespace kelpbox
