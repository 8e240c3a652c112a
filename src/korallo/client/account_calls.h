#pragma once

// The account's own calls on a client: sign-in by code and by two-step
// password, the authorisation check and log-out.

#include "base/clock.h"
#include "korallo/tl/tl_object.h"

#include <QCoroTask>
#include <QString>

namespace korallo {

class MtpClient;

// Answers an auth.sentCode.
[[nodiscard]] QCoro::Task<TlObjectPtr> sendCode(MtpClient& client, QString phoneNumber);
// Answers an auth.authorization (or its sign-up-required form).
[[nodiscard]] QCoro::Task<TlObjectPtr> signIn(MtpClient& client, QString code, QString phoneCodeHash,
                                              QString phoneNumber);
// account.getPassword, then auth.checkPassword with the SRP answer.
[[nodiscard]] QCoro::Task<TlObjectPtr> checkPassword(MtpClient& client, QString password);
// Never fails: the service is told when it can be, and the key, the peer
// cache and the session file are forgotten in any case.
[[nodiscard]] QCoro::Task<> logOut(MtpClient& client);
// updates.getState; on success the state is kept and the updates loop starts.
[[nodiscard]] QCoro::Task<bool> isAuthorized(MtpClient& client);

// The check auth.checkPassword sends for an account.password.
TlObjectPtr computeSrpPassword(const TlObject& accountPassword, const QString& password,
                               kelpbox::Random& random);

} // namespace korallo
