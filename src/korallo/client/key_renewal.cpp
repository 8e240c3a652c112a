// Auth keys the server no longer has or will not take: the transport error
// -404 (the server has no such key) and AUTH_KEY_DUPLICATED. The key is
// dropped and a new one made; a sender, whose sign-in is its owner's to
// repeat, only drops it.

#include "korallo/client/client_impl.h"

#include "korallo/client/request_policy.h"

#include <algorithm>

namespace korallo::client {

namespace {

QCoro::Task<> doRegenerate(Self self, QString why) {
    self->logger.warn(QStringLiteral("%1 \u2014 regenerating auth key on DC%2").arg(why).arg(self->dcId));
    moveTo(*self, ConnectionState::RegeneratingKey, why);
    stopTimers(*self);
    if (auto old = std::exchange(self->transport, nullptr))
        old->close();
    dropKey(*self);
    // The server would not read them under the old key: they go again under the new one.
    self->failPending(std::make_exception_ptr(RetryWithNewSalt()));
    try {
        co_await connectClient(self);
    } catch (...) {
        moveTo(*self, ConnectionState::Disconnected, QStringLiteral("no new key"));
        throw;
    }
    moveTo(*self, ConnectionState::Connected, QStringLiteral("new key"));
    markSessionDirty(self);
}

} // namespace

// The key is of no more use here: a new one is made on the next connect.
void dropKey(Impl& c) {
    c.session.setAuthKey({});
    c.session.setSalt(0);
    c.session.resetSession();
    c.dcKeys.erase(c.dcId);
}

// The transport error -404: the server does not have the key the packet was
// sealed with (it forgot it, or never had it).
bool keyNotFound(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& e) {
        return e.code() == 404;
    } catch (...) {
        return false;
    }
}

bool takeKeyRenewal(Impl& c, int dcId) {
    auto& times = c.keyRenewals[dcId];
    const auto now = c.now();
    while (!times.empty() && now - times.front() >= c.timings.keyRenewalWindow)
        times.pop_front();
    if (int(times.size()) >= c.timings.keyRenewals)
        return false;
    times.push_back(now);
    return true;
}

std::chrono::seconds keyRenewalWait(Impl& c, int dcId) {
    const auto& times = c.keyRenewals[dcId];
    const auto now = c.now();
    const auto window = c.timings.keyRenewalWindow;
    const auto inside = std::find_if(times.begin(), times.end(), [&](auto t) { return now - t < window; });
    if (times.end() - inside < c.timings.keyRenewals)
        return std::chrono::seconds(0);
    return std::max(std::chrono::ceil<std::chrono::seconds>(*inside + window - now), std::chrono::seconds(1));
}

// The server has lost the key. Nothing sent under it was read, so what waits
// for an answer may go again under a new key, made as often as keys are lost
// within the rate. A sender has no sign-in of its own to repeat: the transfer
// that owns it signs a new key in on a new sender, so it only drops the key
// and turns every call away. Whether the account is still signed in is the
// service's to say, on the next call under the new key.
QCoro::Task<bool> replaceForgottenKey(Self self) {
    const bool renews = !self->options.sender && self->autoReconnect;
    if (renews && takeKeyRenewal(*self, self->dcId)) {
        try {
            co_await regenerateKey(self, QStringLiteral("the server does not know the auth key"));
            co_return true;
        } catch (const std::exception& e) {
            self->logger.warn(QStringLiteral("no new key: ") + QString::fromUtf8(e.what()));
            co_return false;
        }
    }
    dropKey(*self);
    self->keyLost = self->options.sender;
    if (auto transport = std::exchange(self->transport, nullptr))
        transport->close();
    moveTo(*self, ConnectionState::Disconnected, QStringLiteral("the server does not know the auth key"));
    // Past the rate the calls wait for it, as for any wait the service asks.
    if (renews)
        self->failPending(std::make_exception_ptr(KeyRenewalWaitError(keyRenewalWait(*self, self->dcId))));
    else
        self->failPending(std::make_exception_ptr(AuthKeyLostError()));
    co_return false;
}

QCoro::Task<> regenerateKey(Self self, QString why) {
    std::function<QCoro::Task<>()> job = [self, why] { return doRegenerate(self, why); };
    co_await self->regenerateFlight.run(std::move(job));
}

} // namespace korallo::client
