#pragma once

// The state behind the account sign-in screen: one sign-in attempt, its
// steps, and the session it hands to the app once the account is in.

#include "base/clock.h"
#include "base/observable.h"
#include "data/account/account_sign_in_state.h"
#include "data/account/telegram_account_auth.h"
#include "providers/provider_container.h"
#include "state/session/telegram_providers.h"

#include <memory>

namespace kelpbox {

class AccountSignInController : public Notifier<AccountSignInState> {
public:
    AccountSignInState build(Ref ref) override;

    [[nodiscard]] QCoro::Task<> sendCode(QString phone);
    [[nodiscard]] QCoro::Task<> resendCode();
    [[nodiscard]] QCoro::Task<> submitCode(QString code);
    [[nodiscard]] QCoro::Task<> submitPassword(QString password);
    void startQr();
    void usePhone();

private:
    std::shared_ptr<TelegramAccountAuth> attempt();
    QCoro::Task<> run(std::function<QCoro::Task<>()> action);
    QCoro::Task<> sendCodeAction(QString phone);
    QCoro::Task<> resendCodeAction();
    QCoro::Task<> submitCodeAction(QString code);
    QCoro::Task<> submitPasswordAction(QString password);
    QCoro::Task<> finish();
    QCoro::Task<> advance(AccountSignInStep step);
    QCoro::Task<> awaitQrEnd(SharedFuture<AccountSignInStep> end);
    void setCodeSent();
    void cancelQr();
    void close();

    std::shared_ptr<TelegramAccountAuth> auth_;
    Subscription qr_;
    std::optional<Completer<AccountSignInStep>> qrEnd_;
};

// Lives while the sign-in screen watches it; leaving the screen ends the attempt.
extern const NotifierProvider<AccountSignInController> accountSignInProvider;

} // namespace kelpbox
