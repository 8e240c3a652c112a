#pragma once

// A sleeper on the system clock that counts the sleeps in flight: a test
// disposes an owner and waits for the count to fall to zero, which shows
// that none of the owner's loops is left suspended behind it.

#include "base/clock.h"

namespace kelpbox::testing {

class LiveSleeps final : public Sleeper {
public:
    [[nodiscard]] QCoro::Task<> sleepFor(std::chrono::milliseconds duration) override {
        const Count count(live_);
        co_await SystemClock::instance().sleepFor(duration);
    }
    [[nodiscard]] QCoro::Task<bool> sleepOrStop(std::chrono::milliseconds duration, StopToken stop) override {
        const Count count(live_);
        co_return co_await SystemClock::instance().sleepOrStop(duration, stop);
    }

    int live() const { return live_; }

private:
    struct Count {
        explicit Count(int& n) : n(n) { ++n; }
        ~Count() { --n; }
        int& n;
    };
    int live_ = 0;
};

} // namespace kelpbox::testing
