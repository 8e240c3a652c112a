#pragma once

// Transfers that fail because the chat is out of reach are tried again after
// 2, 4 and 8 s; any other failure, and the fourth offline one, goes to the caller.

#include "base/clock.h"
#include "models/telegram_exceptions.h"

#include <QCoroTask>

#include <array>
#include <chrono>
#include <functional>

namespace kelpbox {

inline constexpr std::array<std::chrono::milliseconds, 3> kTransferRetryDelays{
    std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8)};

template <typename T>
QCoro::Task<T> withRetry(Sleeper& sleeper, std::function<QCoro::Task<T>()> step) {
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            co_return co_await step();
        } catch (const TelegramOfflineException&) {
            if (attempt == kTransferRetryDelays.size())
                throw;
        }
        co_await sleeper.sleepFor(kTransferRetryDelays[attempt]);
    }
}

} // namespace kelpbox
