/*
 * Runs sleeps on simulated time: offset_ jumps to the next due time instead of waiting for it.
 * Each sleep parks a completer in timers_, sorted by due time. advance and the auto-advance timer
 * complete the earliest through fireNext, draining the event loop so that resumed code can run.
 */
#include "base/virtual_clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

namespace kelpbox {

VirtualClock::VirtualClock(DateTime start) : start_(start) {}

VirtualClock::~VirtualClock() { delete auto_; }

QCoro::Task<> VirtualClock::sleepFor(std::chrono::milliseconds duration) {
    Completer<> done;
    const auto due = offset_ + std::max(duration, std::chrono::milliseconds{0});
    // seq_ breaks ties, so sleeps due at the same microsecond wake in the order they began.
    timers_.emplace(std::make_pair(std::chrono::duration_cast<std::chrono::microseconds>(due), seq_++), done);
    co_await done.future();
}

QCoro::Task<bool> VirtualClock::sleepOrStop(std::chrono::milliseconds duration, StopToken stop) {
    if (stop.stopped())
        co_return false;
    Completer<> done;
    const auto due = offset_ + std::max(duration, std::chrono::milliseconds{0});
    const auto key = std::make_pair(std::chrono::duration_cast<std::chrono::microseconds>(due), seq_++);
    timers_.emplace(key, done);
    // A stopped sleep leaves the timetable, so that auto-advance never jumps to it.
    const auto waker = stop.onStop([this, alive = std::weak_ptr<bool>(alive_), key, done]() mutable {
        // The stop may come after the clock is gone, when timers_ can't be touched; the sleeper is
        // woken either way.
        if (alive.lock())
            timers_.erase(key);
        done.complete();
    });
    co_await done.future();
    co_return !stop.stopped();
}

void VirtualClock::drain() {
    auto* dispatcher = QAbstractEventDispatcher::instance();
    for (int i = 0; i < 10000; ++i) {
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            break;
    }
}

bool VirtualClock::fireNext() {
    if (timers_.empty())
        return false;
    auto it = timers_.begin();
    offset_ = std::max(offset_, it->first.first);
    auto completer = it->second;
    // Erased before completing, as resumed code may change timers_.
    timers_.erase(it);
    completer.complete();
    return true;
}

void VirtualClock::advance(std::chrono::microseconds by) {
    const auto target = offset_ + by;
    drain();
    // From 0, advancing 20 ms wakes a sleep due at 10; a 5 ms sleep it then starts is due at 15
    // and fires too.
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        fireNext();
        drain();
    }
    offset_ = target;
    drain();
}

void VirtualClock::setAutoAdvance(bool on) {
    if (!on) {
        delete auto_;
        auto_ = nullptr;
        return;
    }
    if (auto_)
        return;
    auto_ = new QTimer;
    auto_->setInterval(0);
    QObject::connect(auto_, &QTimer::timeout, auto_, [this] {
        if (timers_.empty())
            return;
        // Pending work may start an earlier sleep or stop one, so it runs before the next is
        // picked.
        drain();
        fireNext();
    });
    auto_->start();
}

} // namespace kelpbox
