/*
 * Sorts requests by constructor id and errors by failure kind, and keeps no state between calls.
 * When an attempt ended without an answer, maySendAgain decides, and it turns to resendRule only
 * if the service may have seen the request. When an error did come back, the predicates on TgError
 * compare its kind.
 */
#include "korallo/client/request_policy.h"

#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"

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
    // A request type without a case above counts as repeatable, so one that acts once has to be
    // listed there.
    default:
        return Resend::Freely;
    }
}

bool maySendAgain(const TlObject& request, Delivery delivery) {
    // A sign-in that ended NotSent may go again, but not after ReplyLost. WithSameIds passes too,
    // so the repeat must carry the first copy's random ids.
    return delivery == Delivery::NotSent || resendRule(request) != Resend::Never;
}

bool isTransientServerError(const TgError& e) { return e.kind() == kelpbox::FailureKind::serverTrouble; }

bool isTerminalAuthError(const TgError& e) { return e.kind() == kelpbox::FailureKind::sessionEnded; }

std::optional<int> followedMigration(const TgError& e) {
    // Any other kind gives nullopt, so the result also tells whether to move at all.
    if (e.kind() != kelpbox::FailureKind::migrated)
        return std::nullopt;
    return e.migrateDc();
}

bool boundToItsDc(const TlObject& request) {
    switch (request.constructorId()) {
    case tg::UploadSaveFilePartRequest::kId:
    case tg::UploadSaveBigFilePartRequest::kId:
    case tg::UploadGetFileRequest::kId:
    case tg::UploadGetCdnFileRequest::kId:
    case tg::UploadGetCdnFileHashesRequest::kId:
    case tg::UploadReuploadCdnFileRequest::kId:
    case tg::AuthExportAuthorizationRequest::kId:
    case tg::AuthImportAuthorizationRequest::kId:
        return true;
    default:
        return false;
    }
}

bool retriedInTransfer(const TgError& e) {
    return isTransientServerError(e) || e.kind() == kelpbox::FailureKind::migrated;
}

} // namespace korallo
