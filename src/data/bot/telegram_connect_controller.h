#pragma once

// Pairing a bot: check the pasted token, show a one-time code, and wait for
// that code to be posted in the chat that is to hold the drive.

#include "base/clock.h"
#include "base/observable.h"
#include "data/bot/telegram_bot_api.h"
#include "data/session/telegram_session.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

enum class ConnectStep { enterToken, waitingForCode };

struct TelegramConnectState {
    ConnectStep step = ConnectStep::enterToken;
    bool busy = false;
    std::optional<QString> error;
    std::optional<QString> botUsername; // without "@", while waiting for the code
    std::optional<QString> code;        // while waiting for the code

    bool operator==(const TelegramConnectState&) const = default;
};

class TelegramConnectController {
public:
    // Saves and publishes the paired session; completes once it is saved.
    using Connect = std::function<QCoro::Task<>(TelegramSession)>;

    static constexpr std::chrono::seconds kPollTimeout{20};
    static constexpr std::chrono::seconds kRetryDelay{3};
    static const QString kBadTokenText;
    static const QString kRejectedTokenText;

    explicit TelegramConnectController(Connect connect, QString endpoint = TelegramBotApi::defaultEndpoint(),
                                       Sleeper& sleeper = SystemClock::instance(),
                                       Random& random = SecureRandom::instance());
    // Ends any polling loop, as the sheet closing does.
    ~TelegramConnectController();
    TelegramConnectController(const TelegramConnectController&) = delete;
    TelegramConnectController& operator=(const TelegramConnectController&) = delete;

    ObservableValue<TelegramConnectState>& state();

    // Completes when the token has been checked, not when pairing ends.
    QCoro::Task<> submitToken(QString text);
    // Ends any polling loop and goes back to the first step.
    void reset();
    // Ends any polling loop; the state stays.
    void cancel();

    // Digits, a colon, then at least 30 of [A-Za-z0-9_-].
    static bool isTokenShaped(const QString& trimmedToken);
    // "KX-" and 6 characters of an alphabet without I, O, 0 and 1.
    QString newCode();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace kelpbox
