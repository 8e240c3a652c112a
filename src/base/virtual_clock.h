#pragma once

#include "base/async.h"
#include "base/clock.h"

#include <QObject>
#include <QTimer>

#include <map>

namespace kelpbox {

// A clock whose time moves only when told. Sleeps resolve as time passes
// their deadline, in deadline order, with the event loop drained after each
// so that chained waits see the right time.
class VirtualClock final : public Clock, public Sleeper {
public:
    explicit VirtualClock(DateTime start = DateTime{std::chrono::seconds{1'700'000'000}});
    ~VirtualClock() override;

    DateTime now() const override { return start_ + offset_; }
    std::chrono::microseconds monotonic() const override { return offset_; }
    [[nodiscard]] QCoro::Task<> sleepFor(std::chrono::milliseconds duration) override;
    [[nodiscard]] QCoro::Task<bool> sleepOrStop(std::chrono::milliseconds duration, StopToken stop) override;

    // Moves time forward by `by`, firing every sleep that falls due.
    void advance(std::chrono::microseconds by);
    // When on, time jumps to the next deadline whenever the event loop is idle,
    // so awaited work finishes at once in virtual time.
    void setAutoAdvance(bool on);
    void setTime(DateTime t) { offset_ = t - start_; }
    // Sleeps that have not fallen due yet.
    int pendingSleeps() const { return int(timers_.size()); }

    // Runs posted events until none are left.
    static void drain();

private:
    // Fires the earliest pending sleep, if any; returns whether one fired.
    bool fireNext();

    DateTime start_;
    std::chrono::microseconds offset_{0};
    std::uint64_t seq_ = 0;
    std::map<std::pair<std::chrono::microseconds, std::uint64_t>, Completer<>> timers_;
    QTimer* auto_ = nullptr;
    // Lets a stop that comes after the clock is gone leave its timers alone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kelpbox
