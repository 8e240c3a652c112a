#pragma once

#include "base/datetime.h"
#include "base/stop.h"

#include <QByteArray>
#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>

namespace kelpbox {

// Wall-clock time and a monotonic reading, injectable so that tests run in virtual time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime now() const = 0;
    // Monotonic time for measuring spans (never jumps with the wall clock).
    virtual std::chrono::microseconds monotonic() const = 0;
};

// Every wait, timer and retry delay goes through a Sleeper.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    [[nodiscard]] virtual QCoro::Task<> sleepFor(std::chrono::milliseconds duration) = 0;
    // Sleeps for `duration` or until `stop` stops, whichever comes first;
    // false when stopped. This default only looks at the stop before and
    // after the sleep: sleepers of long waits override it to wake at once.
    [[nodiscard]] virtual QCoro::Task<bool> sleepOrStop(std::chrono::milliseconds duration, StopToken stop);
};

// Random ids and nonces. Production draws from the OS's secure source.
class Random {
public:
    virtual ~Random() = default;
    virtual QByteArray bytes(int count) = 0;
    // Uniform in [0, bound); bound must be positive.
    virtual std::uint64_t nextBelow(std::uint64_t bound);
};

class SystemClock final : public Clock, public Sleeper {
public:
    DateTime now() const override;
    std::chrono::microseconds monotonic() const override;
    [[nodiscard]] QCoro::Task<> sleepFor(std::chrono::milliseconds duration) override;
    [[nodiscard]] QCoro::Task<bool> sleepOrStop(std::chrono::milliseconds duration, StopToken stop) override;

    static SystemClock& instance();
};

class SecureRandom final : public Random {
public:
    QByteArray bytes(int count) override;
    static SecureRandom& instance();
};

} // namespace kelpbox
