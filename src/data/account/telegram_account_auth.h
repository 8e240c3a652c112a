#pragma once

// One attempt to sign in to the user's own Telegram account, ending with the
// account's storage channel found or created.

#include "base/async.h"
#include "base/clock.h"
#include "base/observable.h"
#include "data/account/mtp_api.h"
#include "data/session/telegram_session.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

enum class AccountSignInStep { codeSent, passwordNeeded, done };

// How a login code was sent, as the sign-in screen words it.
struct CodeDelivery {
    QString phrase;
    std::optional<int> codeLength;
    std::chrono::seconds resendAfter{30};
    bool canResend = false;

    static CodeDelivery from(const korallo::tg::AuthSentCodeObj& sentCode);
    bool operator==(const CodeDelivery&) const = default;
};

// "<support>/kelpbox/telegram_account.session", creating the folder.
QString accountSessionPath(const QString& supportDirectory);

class TelegramAccountAuth : public std::enable_shared_from_this<TelegramAccountAuth> {
public:
    static constexpr int kSignInDc = 2;
    static constexpr int kStorageDialogScan = 200;
    static constexpr std::chrono::seconds kQrPoll{3};
    static constexpr std::chrono::seconds kSignOutStep{10};

    // What an attempt runs on: how clients are made, where the session file
    // lives, and the waits.
    struct Environment {
        MtpApiFactory clients;
        std::function<QString()> supportDirectory;
        Sleeper* sleeper = &SystemClock::instance();
    };

    static std::shared_ptr<TelegramAccountAuth> create(std::int64_t apiId, QString apiHash, Environment environment);

    std::int64_t apiId() const { return apiId_; }
    const QString& apiHash() const { return apiHash_; }
    const std::optional<CodeDelivery>& delivery() const { return delivery_; }

    [[nodiscard]] QCoro::Task<AccountSignInStep> sendCode(QString phone);
    [[nodiscard]] QCoro::Task<> resendCode();
    [[nodiscard]] QCoro::Task<AccountSignInStep> submitCode(QString code);
    [[nodiscard]] QCoro::Task<> submitPassword(QString password);

    // Polls for QR login links until the login ends. Each new link goes to
    // `onLink`; a failure ends the polling and goes to `onError`. `completer`
    // receives done or passwordNeeded. Cancelling the subscription stops the
    // polling at the next link it would hand over.
    [[nodiscard]] Subscription qrLinks(Completer<AccountSignInStep> completer, std::function<void(QString)> onLink,
                                       std::function<void(std::exception_ptr)> onError);

    [[nodiscard]] QCoro::Task<TelegramSession> finish();
    // Closes the client, which writes the session file.
    [[nodiscard]] QCoro::Task<> dispose();

    [[nodiscard]] static QCoro::Task<QString> sessionPath(Environment environment);
    // Logs the account out when it can, and always deletes the session file.
    [[nodiscard]] static QCoro::Task<> signOut(std::optional<TelegramAppCredentials> credentials,
                                               Environment environment);

private:
    TelegramAccountAuth(std::int64_t apiId, QString apiHash, Environment environment);

    QCoro::Task<std::shared_ptr<MtpApi>> connect(std::optional<int> dcId = std::nullopt);
    template <typename T>
    QCoro::Task<T> guarded(std::function<QCoro::Task<T>()> operation);
    // The call's answer, or none when the account turns out to need its two-step password.
    QCoro::Task<std::optional<TlObjectPtr>> unlessPasswordNeeded(std::function<QCoro::Task<TlObjectPtr>()> call);
    QCoro::Task<std::shared_ptr<const korallo::tg::Channel>> findStorageChannel();
    QCoro::Task<std::shared_ptr<const korallo::tg::Channel>> createStorageChannel();
    struct QrListener;
    static QCoro::Task<> pollQr(std::shared_ptr<TelegramAccountAuth> self, Completer<AccountSignInStep> completer,
                                std::shared_ptr<QrListener> listener);

    std::int64_t apiId_;
    QString apiHash_;
    Environment env_;
    std::shared_ptr<MtpApi> client_;
    std::optional<QString> phone_;
    std::optional<QString> phoneCodeHash_;
    std::optional<CodeDelivery> delivery_;
    bool disposed_ = false;
};

} // namespace kelpbox
