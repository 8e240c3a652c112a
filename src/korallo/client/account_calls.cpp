/*
 * Carries out sign-in, sign-out and the session check as coroutines over MtpClient. A login runs
 * sendCode(), then signIn() with the code and its hash; an account with a password goes on to
 * checkPassword(). The client is marked authorized only after the answer has passed its type
 * check, so a failed request or an unexpected answer throws and leaves that flag alone. logOut()
 * and isAuthorized() catch standard exceptions instead.
 */
#include "korallo/client/account_calls.h"

#include "base/errors.h"
#include "korallo/client/mtp_client.h"
#include "korallo/client/updates.h"
#include "korallo/mtproto/srp.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"

namespace korallo {

using kelpbox::StateError;

namespace {

// The reference points into the answer and is valid only while the caller holds that pointer. A
// null answer fails the cast as well and is reported as "none".
template <typename T>
const T& expectType(const TlObjectPtr& answer, const char* wanted) {
    const auto* typed = dynamic_cast<const T*>(answer.get());
    if (!typed)
        throw kelpbox::TypeError(QStringLiteral("expected %1, got %2")
                                     .arg(QLatin1String(wanted), QLatin1String(answer ? answer->className() : "none")));
    return *typed;
}

} // namespace

QCoro::Task<TlObjectPtr> sendCode(MtpClient& client, QString phoneNumber) {
    auto request = std::make_shared<tg::AuthSendCodeRequest>(std::move(phoneNumber), std::int32_t(client.apiId()),
                                                             client.apiHash(), std::make_shared<tg::CodeSettingsObj>());
    TlObjectPtr answer = co_await client.invoke(request);
    expectType<tg::AuthSentCode>(answer, "auth.SentCode");
    co_return answer;
}

QCoro::Task<TlObjectPtr> signIn(MtpClient& client, QString code, QString phoneCodeHash, QString phoneNumber) {
    auto request = std::make_shared<tg::AuthSignInRequest>(std::move(phoneNumber), std::move(phoneCodeHash),
                                                           code.trimmed());
    TlObjectPtr answer = co_await client.invoke(request);
    expectType<tg::AuthAuthorization>(answer, "auth.Authorization");
    client.setAuthorized(true);
    co_return answer;
}

// Makes the password proof locally, without a request, from the parameters in the account's
// answer; the password itself is not put into the result. Missing or unknown parameters throw
// before anything is sent.
TlObjectPtr computeSrpPassword(const TlObject& accountPassword, const QString& password, kelpbox::Random& random) {
    const auto* account = dynamic_cast<const tg::AccountPasswordObj*>(&accountPassword);
    if (!account)
        throw kelpbox::TypeError(QStringLiteral("expected account.password, got %1")
                                     .arg(QLatin1String(accountPassword.className())));
    const auto* algo =
        dynamic_cast<const tg::PasswordKdfAlgoSHA256SHA256PBKDF2HMACSHA512iter100000SHA256ModPow*>(
            account->currentAlgo.get());
    if (!algo)
        throw StateError(QStringLiteral("Unsupported password algorithm: ") +
                         QLatin1String(account->currentAlgo ? account->currentAlgo->className() : "none"));
    if (!account->srpB)
        throw StateError(QStringLiteral("The account sent no srp_B"));
    const auto answer = computeSrpCheck(algo->g, algo->p, password, algo->salt1, algo->salt2, *account->srpB, random);
    // No result from the computation becomes the empty check, which carries no id; that is why
    // srpId is tested only afterwards.
    if (!answer)
        return std::make_shared<tg::InputCheckPasswordEmpty>();
    if (!account->srpId)
        throw StateError(QStringLiteral("The account sent no srp_id"));
    return std::make_shared<tg::InputCheckPasswordSRPObj>(*account->srpId, answer->A, answer->M1);
}

QCoro::Task<TlObjectPtr> checkPassword(MtpClient& client, QString password) {
    // The parameters are fetched for each attempt, because the proof is tied to the srp_B and
    // srp_id that came with them.
    const TlObjectPtr account = co_await client.invoke(std::make_shared<tg::AccountGetPasswordRequest>());
    const TlObjectPtr check = computeSrpPassword(*account, password, *client.config().random);
    // The static cast relies on computeSrpPassword() returning one of just two types, both
    // constructors of InputCheckPasswordSRP. A further return type there must keep to this.
    auto request = std::make_shared<tg::AuthCheckPasswordRequest>(
        std::static_pointer_cast<const tg::InputCheckPasswordSRP>(check));
    TlObjectPtr answer = co_await client.invoke(request);
    expectType<tg::AuthAuthorization>(answer, "auth.Authorization");
    client.setAuthorized(true);
    co_return answer;
}

QCoro::Task<> logOut(MtpClient& client) {
    try {
        co_await client.invoke(std::make_shared<tg::AuthLogOutRequest>());
    } catch (const std::exception&) {
        // Signing out goes on locally whatever the service said.
    }
    // Placed after the try block so that it runs when the request fails too, and after the request
    // because that still needs the account's session.
    client.forgetAccount();
}

// Uses the update state request as a probe, since it is answered only for a signed-in account.
// False means that the call failed for whatever reason, a lost connection included, and the
// client's flag is then left as it was.
QCoro::Task<bool> isAuthorized(MtpClient& client) {
    try {
        const TlObjectPtr answer = co_await client.invoke(std::make_shared<tg::UpdatesGetStateRequest>());
        if (const auto* state = dynamic_cast<const tg::UpdatesStateObj*>(answer.get())) {
            // seq stays: it follows the update containers already seen.
            UpdateState& updates = client.updates();
            // The counters are stored before startUpdates(), so that updates go on from the
            // service's current state. An answer of another type leaves them untouched but still
            // counts as authorized.
            updates.pts = state->pts;
            updates.qts = state->qts;
            updates.date = state->date;
        }
    } catch (const std::exception&) {
        co_return false;
    }
    client.setAuthorized(true);
    client.startUpdates();
    co_return true;
}

} // namespace korallo
