// The connection: its state machine, the socket and the key exchange, the
// receive loop, reconnection after a loss, moving to another data centre,
// and closing.

#include "korallo/client/client_impl.h"

#include "base/errors.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/mtproto/handshake.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "korallo/transport/dc_table.h"

#include <algorithm>

namespace korallo {

using kelpbox::StateError;
using namespace std::chrono_literals;

const char* toString(ConnectionState state) {
    switch (state) {
    case ConnectionState::Disconnected: return "disconnected";
    case ConnectionState::Connecting: return "connecting";
    case ConnectionState::Handshaking: return "handshaking";
    case ConnectionState::Connected: return "connected";
    case ConnectionState::Ready: return "ready";
    case ConnectionState::Reconnecting: return "reconnecting";
    case ConnectionState::Migrating: return "migrating";
    case ConnectionState::RegeneratingKey: return "regenerating key";
    case ConnectionState::Closed: return "closed";
    }
    return "?";
}

namespace client {

void moveTo(Impl& c, ConnectionState next, const QString& why) {
    if (c.state == next || c.state == ConnectionState::Closed)
        return;
    c.logger.info(QStringLiteral("connection %1 -> %2 (%3)")
                      .arg(QLatin1String(toString(c.state)), QLatin1String(toString(next)), why));
    c.state = next;
    std::exchange(c.stateChange, {}).complete();
    if (next == ConnectionState::Closed)
        c.stop.stop();
}

void setLeaving(Impl& c, int dc) {
    if (c.leaving == dc)
        return;
    c.leaving = dc;
    std::exchange(c.stateChange, {}).complete();
}

namespace {

QCoro::Task<> ending(kelpbox::SharedFuture<> future) { co_await future; }

} // namespace

QCoro::Task<bool> awaitWithin(Self self, kelpbox::SharedFuture<> future, std::chrono::milliseconds limit) {
    try {
        co_await kelpbox::withTimeout(ending(std::move(future)), limit, self->sleeper());
        co_return true;
    } catch (const kelpbox::TimeoutError&) {
        co_return false;
    }
}

QCoro::Task<> waitOutRecovery(Self self, std::chrono::microseconds deadline, std::chrono::milliseconds limit) {
    while (self->recovering()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - self->now());
        if (left <= std::chrono::milliseconds::zero())
            throw kelpbox::TimeoutError(QStringLiteral("reconnect in progress"), limit);
        co_await awaitWithin(self, self->stateChange.future(), left);
    }
}

namespace {

// Reads packets until the client closes, moves or gives up reconnecting.
QCoro::Task<> pollLoop(Self self) {
    while (!self->closed() && self->state != ConnectionState::Migrating) {
        if (self->state == ConnectionState::Handshaking || !self->transport) {
            // The key exchange reads for itself; a new connection is on its way.
            co_await awaitWithin(self, self->stateChange.future(), self->options.timeout);
            continue;
        }
        auto transport = self->transport;
        QByteArray packet;
        std::exception_ptr lost;
        try {
            packet = co_await transport->readMsg();
        } catch (const std::exception& e) {
            lost = std::current_exception();
            if (!self->closed() && transport == self->transport)
                self->logger.warn(QStringLiteral("connection lost: ") + QString::fromUtf8(e.what()));
        }
        if (self->closed() || self->state == ConnectionState::Migrating)
            break;
        if (lost) {
            if (transport != self->transport)
                continue; // already replaced by a reconnection
            if (self->leaving) {
                // A move takes the client to its new home: the old one is
                // neither reconnected to nor given a new key, and what waited
                // for an answer from it goes again after the move.
                self->failPending(std::make_exception_ptr(StateError(
                    QStringLiteral("reconnect: pending request invalidated"), kelpbox::FailureKind::offline)));
                break;
            }
            if (keyNotFound(lost) && self->session.hasAuthKey()) {
                if (co_await replaceForgottenKey(self))
                    continue;
                if (!self->session.hasAuthKey())
                    break;
            }
            // A drop soon after a connect is a flap, which makes the next
            // reconnection wait longer; a connection that answered calls was
            // working, whenever it dropped.
            const bool quick = self->lastConnectedAt && self->now() - *self->lastConnectedAt < 10s;
            self->flapCount = quick && !self->served ? self->flapCount + 1 : 0;
            if (!self->autoReconnect) {
                moveTo(*self, ConnectionState::Disconnected, QStringLiteral("lost, no reconnection"));
                self->failPending(std::make_exception_ptr(StateError(QStringLiteral("Connection lost"))));
                break;
            }
            if (!co_await reconnect(self))
                break;
            continue;
        }
        if (transport != self->transport)
            continue;
        if (classifyIncoming(packet, self->session.hasAuthKey()) != IncomingPacket::Encrypted)
            continue; // a plaintext packet once a key exists can only be forged
        std::vector<SessionEvent> events;
        try {
            MtpMessage message = co_await deserializeEncryptedAsync(std::move(packet), self->session.authKey(),
                                                                    self->session.sessionId());
            events = self->session.receiveMessage(std::move(message));
        } catch (const std::exception& e) {
            self->logger.warn(QStringLiteral("packet dropped: ") + QString::fromUtf8(e.what()));
            continue;
        }
        handleEvents(self, std::move(events));
        scheduleAcks(self);
    }
    self->pollRunning = false;
    self->pollEnded.complete();
}

QCoro::Task<> handshake(Self self, std::shared_ptr<TcpTransport> transport) {
    std::weak_ptr<Impl> weak = self;
    PlainSend send = [weak, transport](QByteArray body) -> QCoro::Task<QByteArray> {
        auto client = weak.lock();
        if (!client)
            throw StateError(QStringLiteral("Client is gone"));
        return exchangePlaintext(*transport, std::move(body), client->session.genMsgId());
    };
    const AuthKeyResult key = co_await performHandshake(self->config, self->dcId, send);
    self->session.setAuthKey(key.authKey);
    self->session.setSalt(key.serverSalt);
    self->session.setTimeOffset(std::int64_t(key.serverTime) -
                                kelpbox::toEpochMicros(self->config.clock->now()) / 1'000'000);
    self->dcKeys[self->dcId] = key.authKey;
    markSessionDirty(self);
}

QCoro::Task<> doConnect(Self self) {
    const HostPort hp = dcHostPort(getDcAddress(self->dcId, self->config.dcTable));
    if (auto old = std::exchange(self->transport, nullptr)) {
        old->close();
        // No answer comes for them over a new connection: their callers send them again.
        self->failPending(std::make_exception_ptr(StateError(QStringLiteral("Connection replaced"))));
    }
    // A connect of its own, or the step of a recovery, whose state it returns to.
    const bool recovering = self->recovering();
    const ConnectionState after = recovering ? self->state : ConnectionState::Connected;
    if (!recovering)
        moveTo(*self, ConnectionState::Connecting, QStringLiteral("DC%1").arg(self->dcId));
    auto transport = std::make_shared<TcpTransport>(hp.host, hp.port, self->options.timeout, *self->config.clock,
                                                    *self->config.sleeper);
    self->transport = transport;
    try {
        co_await transport->connect();
        if (!self->session.hasAuthKey()) {
            moveTo(*self, ConnectionState::Handshaking, QStringLiteral("no auth key"));
            co_await handshake(self, transport);
        }
    } catch (...) {
        moveTo(*self, recovering ? after : ConnectionState::Disconnected, QStringLiteral("connect failed"));
        throw;
    }
    moveTo(*self, after, QStringLiteral("socket open"));
    self->lastConnectedAt = self->now();
    self->served = false;
    if (!self->pollRunning) {
        self->pollRunning = true;
        self->pollEnded = {};
        kelpbox::detach(pollLoop(self), "receive loop");
    }
}

QCoro::Task<bool> doReconnect(Self self) {
    if (self->closed())
        co_return false;
    moveTo(*self, ConnectionState::Reconnecting, QStringLiteral("connection lost"));
    // Updates pushed while the connection was down are lost: a client that
    // listened catches up as soon as it is back, idle or not.
    const bool listened = self->updatesStarted && !self->options.sender;
    stopTimers(*self);
    self->failPending(std::make_exception_ptr(
        StateError(QStringLiteral("reconnect: pending request invalidated"), kelpbox::FailureKind::offline)));
    // A move under way (begun while this loop ran) takes the client to its
    // new home and connects it there: this loop stands down, so that nothing
    // goes to the old home meanwhile, and requests wait for the move.
    const auto moveTakesOver = [&] {
        if (!self->leaving)
            return false;
        self->logger.info(QStringLiteral("reconnect: a move away from DC%1 takes over").arg(self->leaving));
        if (self->state != ConnectionState::Migrating)
            moveTo(*self, ConnectionState::Disconnected, QStringLiteral("moving"));
        return true;
    };
    for (int n = 1; n <= self->timings.reconnectAttempts; ++n) {
        if (self->closed() || moveTakesOver())
            co_return false;
        const int c = n - 1 + self->flapCount;
        if (c > 0) {
            const auto base = std::clamp(self->timings.reconnectBase * (1 << std::clamp(c - 1, 0, 6)),
                                         self->timings.reconnectBase, self->timings.reconnectCap);
            const auto jitterSpan = std::max<std::int64_t>(1, self->timings.reconnectBase.count() / 2);
            const auto jitter = std::chrono::milliseconds(
                std::int64_t(self->config.random->nextBelow(std::uint64_t(jitterSpan))));
            self->logger.info(QStringLiteral("reconnect attempt %1 (flap=%2, wait %3 ms)")
                                  .arg(n)
                                  .arg(self->flapCount)
                                  .arg((base + jitter).count()));
            co_await self->sleeper().sleepOrStop(base + jitter, self->stop.token());
        }
        if (self->closed() || moveTakesOver())
            co_return false;
        self->session.resetSession();
        try {
            co_await connectClient(self);
        } catch (const std::exception& e) {
            self->logger.warn(QStringLiteral("reconnect attempt %1 failed: %2").arg(n).arg(QString::fromUtf8(e.what())));
            continue;
        }
        // The move began while this connected: its own connection replaces this one.
        if (self->closed() || moveTakesOver())
            co_return false;
        moveTo(*self, ConnectionState::Connected, QStringLiteral("reconnected on attempt %1").arg(n));
        if (listened)
            kelpbox::detach(startUpdatesLoop(self), "updates loop");
        co_return true;
    }
    self->logger.error(QStringLiteral("reconnect: giving up after %1 attempts").arg(self->timings.reconnectAttempts));
    moveTo(*self, ConnectionState::Disconnected, QStringLiteral("reconnection given up"));
    co_return false;
}

// A key already signed in on the data centre a signed-in client moves to.
struct SignedInKey {
    QByteArray key;
    std::int64_t timeOffset = 0;
};

QCoro::Task<> doMigrate(Self self, int dc, std::optional<SignedInKey> signedIn = std::nullopt) {
    self->logger.info(QStringLiteral("migrating to DC%1").arg(dc));
    const ConnectionState before = self->state;
    setLeaving(*self, self->dcId);
    moveTo(*self, ConnectionState::Migrating, QStringLiteral("to DC%1").arg(dc));
    try {
        stopTimers(*self);
        if (auto transport = std::exchange(self->transport, nullptr))
            transport->close();
        self->failPending(std::make_exception_ptr(StateError(QStringLiteral("DC migration in progress"))));
        // The receive loop ends once it sees the move; it reads no more of the old DC.
        if (self->pollRunning)
            co_await awaitWithin(self, self->pollEnded.future(), 5s);
        if (signedIn) {
            // The old DC's key stays signed in there; it is remembered for its senders.
            if (self->session.hasAuthKey())
                self->dcKeys[self->dcId] = self->session.authKey();
            self->session.setAuthKey(signedIn->key);
            self->session.setSalt(0);
            self->session.setTimeOffset(signedIn->timeOffset);
            self->session.resetSession();
            self->dcKeys[dc] = signedIn->key;
        } else {
            // The old DC's key was never signed in (moves happen while signing in).
            dropKey(*self);
        }
    } catch (...) {
        setLeaving(*self, 0);
        moveTo(*self, before, QStringLiteral("move failed"));
        throw;
    }
    self->dcId = dc;
    setLeaving(*self, 0);
    moveTo(*self, ConnectionState::Disconnected, QStringLiteral("on DC%1").arg(dc));
    co_await connectClient(self);
    markSessionDirty(self);
}

// The account's home moved while it is signed in: a key on the new data
// centre is signed in there with the authorisation exported from the old
// one, and only then does the client move, so that a failure leaves it
// where it was, still signed in.
QCoro::Task<> doMoveSignedIn(Self self, int dc) {
    const TlObjectPtr answer =
        co_await invokeClient(self, std::make_shared<tg::AuthExportAuthorizationRequest>(std::int32_t(dc)));
    const auto* exported = dynamic_cast<const tg::AuthExportedAuthorizationObj*>(answer.get());
    if (!exported)
        throw kelpbox::TypeError(QStringLiteral("expected auth.exportedAuthorization, got %1")
                                     .arg(QLatin1String(answer ? answer->className() : "none")));
    // The authorisation for the new home is in hand: the old one is left from here.
    setLeaving(*self, self->dcId);
    MtpClientOptions options = self->options;
    options.dcId = dc;
    options.sender = true; // no updates of its own: it only signs the key in
    options.logTag = self->logger.tag() + QStringLiteral(":move");
    MtpClient there(self->config, self->apiHash, self->apiId, QString(), options, self->timings);
    std::exception_ptr failure;
    try {
        co_await there.connect();
        co_await there.invoke(std::make_shared<tg::AuthImportAuthorizationRequest>(exported->id, exported->bytes));
    } catch (...) {
        failure = std::current_exception();
    }
    const SignedInKey key{there.authKey(), there.timeOffset()};
    co_await there.close();
    if (failure) {
        // The client stays where it was.
        setLeaving(*self, 0);
        std::rethrow_exception(failure);
    }
    co_await doMigrate(self, dc, key);
}

} // namespace

QCoro::Task<> connectClient(Self self) {
    // A move under way connects the client at its new home; nothing connects to the old one meanwhile.
    while (self->leaving && !self->closed())
        co_await awaitWithin(self, self->stateChange.future(), self->options.timeout);
    if (self->closed())
        throw StateError(QStringLiteral("Client is closed"));
    // Named first: GCC 12 destroys a lambda temporary of an awaited expression twice.
    std::function<QCoro::Task<>()> job = [self] { return doConnect(self); };
    co_await self->connectFlight.run(std::move(job));
}

QCoro::Task<bool> reconnect(Self self) {
    std::function<QCoro::Task<bool>()> job = [self] { return doReconnect(self); };
    co_return co_await self->reconnectFlight.run(std::move(job));
}

QCoro::Task<> migrateClient(Self self, int dc) {
    if (self->closed())
        throw StateError(QStringLiteral("Client is closed"));
    // A signed-in client takes its sign-in along; one signing in starts afresh there.
    std::function<QCoro::Task<>()> job = [self, dc] {
        return self->authorized && !self->options.sender ? doMoveSignedIn(self, dc) : doMigrate(self, dc);
    };
    // A move already under way is joined; one to another DC then follows it.
    for (int round = 0; round < 2 && (self->dcId != dc || self->migrateFlight.inFlight()); ++round)
        co_await self->migrateFlight.run(job);
}

QCoro::Task<> closeClient(Self self) {
    moveTo(*self, ConnectionState::Closed, QStringLiteral("closed by its owner"));
    stopTimers(*self);
    self->failPending(std::make_exception_ptr(StateError(QStringLiteral("Client closed"))));
    if (auto transport = std::exchange(self->transport, nullptr))
        transport->close();
    for (auto& [dc, list] : std::exchange(self->senders, {})) {
        for (auto& sender : list)
            co_await sender->close();
    }
    self->updates.updateHandlers.clear();
    self->updates.newMessageHandlers.clear();
    self->updates.callbackQueryHandlers.clear();
    self->updates.inlineQueryHandlers.clear();
    if (self->sessionDirty)
        flushSession(self); // logs its own failure
}

} // namespace client
} // namespace korallo
