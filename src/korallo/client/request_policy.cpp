#include "korallo/client/request_policy.h"

#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"

#include <QStringList>

#include <algorithm>

namespace korallo {

Resend resendRule(const TlObject& request) {
    switch (request.constructorId()) {
    case tg::AuthSendCodeRequest::kId:         // a second code, and the first one's hash goes stale
    case tg::AuthResendCodeRequest::kId:       // moves on to the next way of delivery
    case tg::AuthSignInRequest::kId:           // spends the code
    case tg::AuthCheckPasswordRequest::kId:    // spends the password proof's srp_id
    case tg::AuthImportAuthorizationRequest::kId:
    case tg::AuthImportLoginTokenRequest::kId:
    case tg::ChannelsCreateChannelRequest::kId: // a second channel
        return Resend::Never;
    case tg::MessagesSendMediaRequest::kId:
    case tg::MessagesForwardMessagesRequest::kId:
        return Resend::WithSameIds;
    default:
        return Resend::Freely;
    }
}

bool maySendAgain(const TlObject& request, Delivery delivery) {
    return delivery == Delivery::NotSent || resendRule(request) != Resend::Never;
}

bool isTransientServerError(const TgError& e) {
    static const QStringList kTransient = {
        QStringLiteral("RPC_CALL_FAIL"),   QStringLiteral("RPC_MCGET_FAIL"),
        QStringLiteral("WORKER_BUSY_TOO_LONG_RETRY"), QStringLiteral("MSG_WAIT_FAILED"),
        QStringLiteral("MT_SEND_QUEUE_TOO_LONG"),     QStringLiteral("TIMEOUT"),
    };
    if (e.code() >= 500 || e.code() == -503)
        return true;
    const QString& name = e.message();
    if (name.startsWith(QLatin1String("INTERDC_")) && name.contains(QLatin1String("_CALL_")))
        return true;
    return std::any_of(kTransient.begin(), kTransient.end(), [&](const QString& t) { return name == t; });
}

bool isTerminalAuthError(const TgError& e) {
    static const QStringList kTerminal = {
        QStringLiteral("AUTH_KEY_UNREGISTERED"), QStringLiteral("AUTH_KEY_INVALID"), QStringLiteral("USER_DEACTIVATED"),
        QStringLiteral("SESSION_REVOKED"),       QStringLiteral("SESSION_EXPIRED"),
    };
    return std::any_of(kTerminal.begin(), kTerminal.end(), [&](const QString& name) { return e.matches(name); });
}

std::optional<int> followedMigration(const TgError& e) {
    static const QStringList kFollowed = {QStringLiteral("USER_MIGRATE_"), QStringLiteral("PHONE_MIGRATE_"),
                                          QStringLiteral("NETWORK_MIGRATE_")};
    if (!e.isMigrate())
        return std::nullopt;
    for (const QString& prefix : kFollowed) {
        if (e.message().startsWith(prefix))
            return e.migrateDc();
    }
    return std::nullopt;
}

} // namespace korallo
