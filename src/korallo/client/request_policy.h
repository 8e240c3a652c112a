#pragma once

// What a request may do after a failed attempt: whether it may go out again
// when its answer was lost, which RPC errors are worth another try, which
// end the session, and which migrations the whole client follows. The request
// path, the transfers and the callers all ask here, so that each rule holds
// in one place.

#include "base/errors.h"
#include "korallo/tl/tl_object.h"

#include <chrono>
#include <optional>

namespace korallo {

class TgError;

// What sending a request twice would do.
enum class Resend {
    Freely,      // a read, or a write whose repeat leaves the same result
    WithSameIds, // carries its own random ids: the service refuses a second copy (RANDOM_ID_DUPLICATE)
    Never,       // acts once: makes a channel, spends a login code or a password proof, imports an authorisation
};

// How an attempt that got no answer ended.
enum class Delivery {
    NotSent,   // refused before it went out, or turned away unread by the service (salt, time, sequence)
    ReplyLost, // it went out and its answer never came: the service may have acted on it
};

Resend resendRule(const TlObject& request);

// Whether the request may go out again after an attempt that ended so.
bool maySendAgain(const TlObject& request, Delivery delivery);

// The request went out and its answer was lost (a dropped connection, a
// reply later than the wait); sending it again could do it twice. The caller
// sees an offline failure and checks, where it can, whether it landed.
class ReplyLostError : public kelpbox::SocketError {
public:
    explicit ReplyLostError(const QString& cause) : kelpbox::SocketError(QStringLiteral("Reply lost: ") + cause) {}
};

// The data centre no longer has the key a call was sealed with (-404), so it
// never read the call. The key is made again (a sender's by the transfer that
// owns it); a call ends with this when keys were lost faster than they may be
// made again, or on a sender, whose owner has to sign a new key in.
class AuthKeyLostError : public kelpbox::SocketError {
public:
    AuthKeyLostError() : kelpbox::SocketError(QStringLiteral("The data centre lost the connection's key")) {}
};

// Keys were lost faster than they may be made again: not an outage but a
// wait, until the rate lets the next key be made.
class KeyRenewalWaitError : public kelpbox::Exception {
public:
    explicit KeyRenewalWaitError(std::chrono::seconds wait)
        : kelpbox::Exception(QStringLiteral("Keys were lost too often; the next may be made in %1 s").arg(wait.count()),
                             kelpbox::FailureKind::rateLimited),
          wait_(wait) {}
    std::chrono::seconds wait() const { return wait_; }

private:
    std::chrono::seconds wait_;
};

// The service kept turning a call away unread (bad_msg_notification or
// bad_server_salt) however often it went again: for its message id's time
// (`code` 16 or 17), its salt (48) or its session (32, 33; 0 when no code came).
class TurnedAwayError : public kelpbox::Exception {
public:
    explicit TurnedAwayError(int code)
        : kelpbox::Exception(QStringLiteral("The server keeps turning the request away (code %1)").arg(code)),
          code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The service's own "try again": 5xx answers, RPC_CALL_FAIL, INTERDC_X_CALL_ERROR and the like.
bool isTransientServerError(const TgError& e);
// Once the account is signed in, these end its session.
bool isTerminalAuthError(const TgError& e);
// USER_, PHONE_ and NETWORK_MIGRATE_ move the whole client; FILE_MIGRATE_ is
// for the transfers, which move their own senders.
std::optional<int> followedMigration(const TgError& e);
// Calls that belong to the data centre they go to: file parts and chunks,
// and the export and import of the authorisation. An answer that the account
// moved never moves the client for one of them.
bool boundToItsDc(const TlObject& request);
// What a part or chunk of a transfer tries again on its own data centre:
// the service's "try again", and a move of the account, which a transfer
// does not follow.
bool retriedInTransfer(const TgError& e);

} // namespace korallo
