#pragma once

// Transfers that fail because the chat is out of reach are tried again after
// 2, 4 and 8 s; any other failure, and the fourth offline one, goes to the
// caller. A transfer whose owner shows waits (`onWait`) sits out a wait that
// Telegram asks for and goes on by itself, a few times at most; without one
// the wait goes to the caller too, since nothing may sleep where nobody sees.

#include "base/clock.h"
#include "base/errors.h"
#include "models/storage_records.h"
#include "models/telegram_exceptions.h"

#include <QCoroTask>

#include <array>
#include <chrono>
#include <functional>

namespace kelpbox {

inline constexpr std::array<std::chrono::milliseconds, 3> kTransferRetryDelays{
    std::chrono::seconds(2), std::chrono::seconds(4), std::chrono::seconds(8)};
inline constexpr int kMaxTransferWaits = 5;

// `stop` ends a wait, and the transfer with "The drive is closed.".
template <typename T>
QCoro::Task<T> withRetry(Sleeper& sleeper, std::function<QCoro::Task<T>()> step, WaitCallback onWait = {},
                         StopToken stop = {}) {
    std::size_t offline = 0;
    int waits = 0;
    for (;;) {
        std::chrono::milliseconds delay{0};
        std::optional<std::chrono::seconds> asked;
        try {
            co_return co_await step();
        } catch (const TelegramOfflineException&) {
            if (offline == kTransferRetryDelays.size())
                throw;
            delay = kTransferRetryDelays[offline++];
        } catch (const TelegramApiException& e) {
            if (!e.retryAfter() || !onWait || ++waits > kMaxTransferWaits)
                throw;
            asked = e.retryAfter();
            delay = *asked;
        }
        if (asked)
            onWait(asked);
        const bool awake = co_await sleeper.sleepOrStop(delay, stop);
        if (asked)
            onWait(std::nullopt);
        if (!awake)
            throw StateError(QStringLiteral("The drive is closed."));
    }
}

} // namespace kelpbox
