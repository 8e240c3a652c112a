/*
 * Drives one account sign-in and publishes each step as state. The phone, code and password
 * methods pass an action to run(), which raises the in-progress flag and turns an exception into
 * an error text. The actions share one TelegramAccountAuth, made by attempt(). QR login runs
 * beside them: startQr() listens for links and awaitQrEnd() carries on once the login ends. Both
 * ways lead to finish(), which hands the session to telegramSessionProvider. The notifier can be
 * disposed during a wait, so resumed code checks its lifetime flag before it touches members.
 */
#include "state/session/account_sign_in_controller.h"

#include "base/async.h"
#include "state/session/telegram_providers.h"

#include <QRegularExpression>

namespace kelpbox {

namespace {

// The user left QR login before it ended.
class QrLeft final : public Exception {
public:
    QrLeft() : Exception(QStringLiteral("QR login left")) {}
};

} // namespace

// The true turns on auto-dispose, which triggers the onDispose hook set in build().
const NotifierProvider<AccountSignInController> accountSignInProvider("accountSignInProvider", true);

AccountSignInState AccountSignInController::build(Ref ref) {
    ref.onDispose([this] { close(); });
    return AccountSignInState{};
}

// Made on first use and then kept, because the code and password must go to the attempt that was
// given the number. Without saved credentials it throws; run() and startQr() turn that into an
// error in the state.
std::shared_ptr<TelegramAccountAuth> AccountSignInController::attempt() {
    if (auth_)
        return auth_;
    const auto credentials = ref().read(appCredentialsProvider);
    if (!credentials)
        throw StateError(QStringLiteral("Save the app's Telegram credentials first."));
    const auto environment = ref().read(accountMtprotoProvider);
    const auto directories = ref().read(appDirectoriesProvider);
    auth_ = TelegramAccountAuth::create(credentials->apiId, credentials->apiHash,
                                        {environment.clients, directories.support, environment.sleeper});
    return auth_;
}

// On success this sets no further state, since the action has already published its own next step.
// On failure the current step stays, with the error text added, so the user can try again from
// there.
QCoro::Task<> AccountSignInController::run(std::function<QCoro::Task<>()> action) {
    auto alive = lifetime();
    setState(state().copyWith(true));
    std::exception_ptr failure;
    try {
        co_await action();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && *alive)
        setState(state().copyWith(false, describeSignInError(failure)));
}

// Built from a fresh state rather than a copy, so an earlier error does not carry over. A resent
// code passes through here too and gets a new send time.
void AccountSignInController::setCodeSent() {
    auto next = AccountSignInState::on(AccountStep::code);
    next.delivery = auth_ ? auth_->delivery() : std::nullopt;
    next.codeSentAt = ref().read(accountMtprotoProvider).clock->now();
    setState(next);
}

QCoro::Task<> AccountSignInController::sendCode(QString phone) {
    // A named closure: GCC destroys a closure temporary in a co_await operand twice.
    auto action = [this, phone] { return sendCodeAction(phone); };
    co_await run(action);
}

QCoro::Task<> AccountSignInController::sendCodeAction(QString phone) {
    auto alive = lifetime();
    QString number;
    // Drops blanks, brackets and dashes: "+1 (555) 010-0199" becomes "+15550100199".
    for (const QChar c : phone)
        if (c.isDigit() || c == QLatin1Char('+'))
            number += c;
    // One leading plus and 7 to 15 digits, so a number typed without its country prefix, such as
    // "5550100199", is refused before anything is sent.
    static const QRegularExpression complete(QStringLiteral("^\\+\\d{7,15}$"));
    if (!complete.match(number).hasMatch()) {
        // Returning without an exception counts as success in run(), so this branch has to lower
        // the in-progress flag itself.
        setState(state().copyWith(false, QStringLiteral("That number looks incomplete. Check it and the country.")));
        co_return;
    }
    const AccountSignInStep step = co_await attempt()->sendCode(number);
    if (!*alive)
        co_return;
    // The service can answer that the account is already in; then there is no code to ask for.
    if (step == AccountSignInStep::done)
        co_await finish();
    else
        setCodeSent();
}

QCoro::Task<> AccountSignInController::resendCode() {
    auto action = [this] { return resendCodeAction(); };
    co_await run(action);
}

QCoro::Task<> AccountSignInController::resendCodeAction() {
    auto alive = lifetime();
    co_await attempt()->resendCode();
    if (*alive)
        setCodeSent();
}

QCoro::Task<> AccountSignInController::submitCode(QString code) {
    auto action = [this, code] { return submitCodeAction(code); };
    co_await run(action);
}

QCoro::Task<> AccountSignInController::submitCodeAction(QString code) {
    auto alive = lifetime();
    const AccountSignInStep step = co_await attempt()->submitCode(code);
    if (*alive)
        co_await advance(step);
}

QCoro::Task<> AccountSignInController::submitPassword(QString password) {
    auto action = [this, password] { return submitPasswordAction(password); };
    co_await run(action);
}

QCoro::Task<> AccountSignInController::submitPasswordAction(QString password) {
    auto alive = lifetime();
    co_await attempt()->submitPassword(password);
    if (*alive)
        co_await finish();
}

// Shared by the typed code and the QR login, since either can end the sign-in or lead on to the
// password step.
QCoro::Task<> AccountSignInController::advance(AccountSignInStep step) {
    switch (step) {
    case AccountSignInStep::done:
        co_await finish();
        break;
    case AccountSignInStep::passwordNeeded:
        setState(AccountSignInState::on(AccountStep::password));
        break;
    case AccountSignInStep::codeSent:
        setCodeSent();
        break;
    }
}

QCoro::Task<> AccountSignInController::finish() {
    auto alive = lifetime();
    setState(AccountSignInState::on(AccountStep::finishing, true));
    auto auth = attempt();
    const TelegramSession session = co_await auth->finish();
    // If the notifier went away during the wait, close() has already taken auth_ and started its
    // disposal, so nothing is left to do here.
    if (!*alive)
        co_return;
    // Cleared before the disposal below, so that close() cannot dispose the same attempt again;
    // the local `auth` keeps it alive until then.
    auth_.reset();
    cancelQr();
    // Closing writes the session file before the account back end opens it.
    co_await auth->dispose();
    if (!*alive)
        co_return;
    co_await ref().notifier(telegramSessionProvider).connect(session);
}

// Starting again first ends the QR login in progress. This is no coroutine and does not go through
// run(), so it catches a failure of attempt() itself.
void AccountSignInController::startQr() {
    cancelQr();
    setState(AccountSignInState::on(AccountStep::qr, true));
    std::shared_ptr<TelegramAccountAuth> auth;
    try {
        auth = attempt();
    } catch (...) {
        auto failed = AccountSignInState::on(AccountStep::qr);
        failed.error = describeSignInError(std::current_exception());
        setState(failed);
        return;
    }
    auto alive = lifetime();
    Completer<AccountSignInStep> end;
    // A copy that shares its completion with `end`: qrLinks() reports the login's end through one,
    // and cancelQr() fails the other to release awaitQrEnd().
    qrEnd_ = end;
    qr_ = auth->qrLinks(
        end,
        [this, alive](QString link) {
            // A link may still arrive after the notifier is gone. The captured flag outlives the
            // notifier, so it is checked before `this` is used.
            if (!*alive)
                return;
            auto shown = AccountSignInState::on(AccountStep::qr);
            shown.qrLink = link;
            setState(shown);
        },
        [this, alive](std::exception_ptr error) {
            if (!*alive)
                return;
            auto failed = AccountSignInState::on(AccountStep::qr);
            failed.error = describeSignInError(error);
            setState(failed);
        });
    detach(awaitQrEnd(end.future()), "QR sign-in");
}

// Waits outside run(), so a login the user has left ends quietly instead of showing an error. Only
// the step that follows a completed login runs under run().
QCoro::Task<> AccountSignInController::awaitQrEnd(SharedFuture<AccountSignInStep> end) {
    auto alive = lifetime();
    std::optional<AccountSignInStep> step;
    try {
        step = co_await end;
    } catch (const QrLeft&) {
        co_return;
    }
    if (!*alive)
        co_return;
    auto action = [this, step] { return advance(*step); };
    co_await run(action);
}

// Ends the QR login but keeps auth_, so a following sendCode() uses the same attempt.
void AccountSignInController::usePhone() {
    cancelQr();
    setState(AccountSignInState{});
}

void AccountSignInController::cancelQr() {
    qr_.cancel();
    // Ends the polling and releases whoever waits for the QR login's end.
    if (auto end = std::exchange(qrEnd_, std::nullopt))
        end->completeError(QrLeft());
}

// Called from the dispose hook, which cannot wait, so the attempt's disposal is detached.
void AccountSignInController::close() {
    cancelQr();
    if (auto auth = std::exchange(auth_, nullptr))
        detach(auth->dispose(), "sign-in attempt dispose");
}

} // namespace kelpbox
