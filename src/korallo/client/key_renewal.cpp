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

// A key made in place of a lost one is what the rate counts.
QCoro::Task<> regenerateCounted(Self self, QString why) {
    co_await doRegenerate(self, why);
    takeKeyRenewal(*self, self->dcId);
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
// for an answer may go again under a new key, made once for each loss (a
// transfer whose senders share the key may have made it already) as often as
// keys are lost within the rate. A sender has no sign-in of its own to
// repeat: the transfer that owns it has the key made for the loss signed in
// on a new sender, so it only drops the key and turns every call away.
// Whether the account is still signed in is the service's to say, on the
// next call under the new key.
QCoro::Task<bool> replaceForgottenKey(Self self) {
    const bool renews = !self->options.sender && self->autoReconnect;
    if (renews && keyRenewalWait(*self, self->dcId) == std::chrono::seconds(0)) {
        try {
            co_await renewLostKey(self, self->session.authKey());
            co_return true;
        } catch (const std::exception& e) {
            self->logger.warn(QStringLiteral("no new key: ") + QString::fromUtf8(e.what()));
            co_return false;
        }
    }
    self->lostKey = self->session.authKey();
    dropKey(*self);
    self->keyLost = self->options.sender;
    if (auto transport = std::exchange(self->transport, nullptr))
        transport->close();
    moveTo(*self, ConnectionState::Disconnected, QStringLiteral("the server does not know the auth key"));
    // Past the rate the calls wait for it, as for any wait the service asks.
    if (renews)
        self->failPending(std::make_exception_ptr(KeyRenewalWaitError(keyRenewalWait(*self, self->dcId))));
    else if (self->sessionEnd)
        self->failPending(self->sessionEnd); // lost after the service ended the session: that end stands
    else
        self->failPending(std::make_exception_ptr(AuthKeyLostError()));
    co_return false;
}

QCoro::Task<> regenerateKey(Self self, QString why) {
    std::function<QCoro::Task<>()> job = [self, why] { return doRegenerate(self, why); };
    co_await self->regenerateFlight.run(std::move(job));
}

// Whoever notices a loss first (the receive loop, or a transfer whose senders
// share the key) makes the key; every other notice of it is the same loss.
QCoro::Task<> renewLostKey(Self self, QByteArray lost) {
    if (self->closed())
        throw kelpbox::StateError(QStringLiteral("Client is closed"));
    const QString why = QStringLiteral("the server does not know the auth key");
    // A move under way takes the client to another key: the loss is judged from there.
    while ((self->state == ConnectionState::Migrating || self->leaving) && !self->closed())
        co_await awaitWithin(self, self->stateChange.future(), self->options.timeout);
    if (self->closed())
        throw kelpbox::StateError(QStringLiteral("Client is closed"));
    if (self->regenerateFlight.inFlight()) {
        co_await regenerateKey(self, why); // joins the one under way
        co_return;
    }
    if (self->session.hasAuthKey() && self->session.authKey() != lost)
        co_return; // made already
    if (self->sessionEnd)
        std::rethrow_exception(self->sessionEnd);
    if (!self->autoReconnect)
        throw AuthKeyLostError();
    if (const auto wait = keyRenewalWait(*self, self->dcId); wait > std::chrono::seconds(0))
        throw KeyRenewalWaitError(wait);
    std::function<QCoro::Task<>()> job = [self, why] { return regenerateCounted(self, why); };
    co_await self->regenerateFlight.run(std::move(job));
}

} // namespace korallo::client
