#include "korallo/client/mtp_client.h"

#include "base/async.h"
#include "base/errors.h"
#include "korallo/client/peer_cache.h"
#include "korallo/client/session_file.h"
#include "korallo/client/updates.h"
#include "korallo/log/logger.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/mtproto/handshake.h"
#include "korallo/session/session.h"
#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tl/tl_encoder.h"
#include "korallo/transport/dc_table.h"
#include "korallo/transport/deadlines.h"
#include "korallo/transport/tcp_transport.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace korallo {

using kelpbox::Completer;
using kelpbox::SharedFuture;
using kelpbox::StateError;
using kelpbox::TimeoutError;
using namespace std::chrono_literals;

namespace {

// Once the account is signed in, these end the session for good.
const QStringList kTerminalAuthErrors = {
    QStringLiteral("AUTH_KEY_UNREGISTERED"), QStringLiteral("AUTH_KEY_INVALID"), QStringLiteral("USER_DEACTIVATED"),
    QStringLiteral("SESSION_REVOKED"),       QStringLiteral("SESSION_EXPIRED"),
};

QByteArray encoded(const TlObject& object) {
    TlEncoder e;
    object.encode(e);
    return e.toBytes();
}

} // namespace

struct MtpClient::Impl {
    Impl(ServiceConfig c, QString hash, std::int64_t id, QString path, MtpClientOptions o, MtpClientTimings t)
        : config(std::move(c)), apiHash(std::move(hash)), apiId(id), sessionPath(std::move(path)),
          options(std::move(o)), timings(t), dcId(options.dcId),
          logger(options.logTag, LogLevel::info, config.clock), session(*config.clock, *config.random),
          deadlines(*config.clock, *config.sleeper) {}

    ServiceConfig config;
    QString apiHash;
    std::int64_t apiId;
    QString sessionPath;
    MtpClientOptions options;
    MtpClientTimings timings;
    int dcId;
    Logger logger;
    MtpSession session;
    DeadlineSet deadlines;
    PeerCache peers;
    UpdateState updates{peers};
    bool differenceRunning = false;
    std::optional<std::chrono::microseconds> differenceBlockedUntil;
    std::set<std::int64_t> channelsFetching;
    bool updatesStarted = false;
    std::map<int, QByteArray> dcKeys;
    std::map<int, std::vector<std::shared_ptr<MtpClient>>> senders;
    std::map<int, kelpbox::SingleFlight<>> senderFlights;
    kelpbox::SingleFlight<> migrateFlight;
    int migrateTarget = 0;
    bool migrating = false;

    std::shared_ptr<TcpTransport> transport;
    std::map<std::int64_t, Completer<QByteArray>> pending;
    SharedFuture<> writeTail;
    kelpbox::SingleFlight<> connectFlight;
    kelpbox::SingleFlight<> readyFlight;
    kelpbox::SingleFlight<> regenerateFlight;
    kelpbox::SingleFlight<bool> reconnectFlight;

    bool initDone = false;
    bool authorized = false;
    bool closed = false;
    bool autoReconnect = true;
    bool reconnecting = false;
    bool handshaking = false;
    bool pollRunning = false;
    bool ackTimerArmed = false;
    bool sessionDirty = false;
    bool flushArmed = false;
    std::uint64_t timerGeneration = 0; // bumped to stop the periodic timers
    bool timersRunning = false;
    int flapCount = 0;
    std::optional<std::chrono::microseconds> lastConnectedAt;

    bool healthy() const { return transport && transport->isConnected(); }
    std::chrono::microseconds now() const { return config.clock->monotonic(); }
    kelpbox::Sleeper& sleeper() const { return *config.sleeper; }

    void failPending(const std::exception_ptr& error) {
        for (auto& [id, c] : std::exchange(pending, {}))
            c.completeError(error);
        session.takeAllPending();
    }
};

namespace {

using Impl = MtpClient::Impl;
using Self = std::shared_ptr<Impl>;

QCoro::Task<> connectClient(Self self);
QCoro::Task<bool> reconnect(Self self);
void markSessionDirty(const Self& self);
void startTimers(const Self& self);

void stopTimers(Impl& c) {
    ++c.timerGeneration;
    c.timersRunning = false;
    c.updatesStarted = false;
    c.session.dropAcks();
}

// Writes one packet after every packet queued before it. The link is taken
// when this is called, before any suspension, so packets reach the socket in
// the order their message ids were made.
QCoro::Task<> writeInOrder(Self self, std::shared_ptr<TcpTransport> transport, QByteArray packet) {
    Completer<> mine;
    SharedFuture<> previous = self->writeTail;
    self->writeTail = mine.future();
    struct Release {
        Completer<>& link;
        ~Release() { link.complete(); }
    } release{mine};
    if (previous.isValid())
        co_await previous; // links never fail
    co_await transport->writeMsg(std::move(packet));
}

// A service body that expects no reply; dropped without a connection.
QCoro::Task<> fireAndForgetRaw(Self self, QByteArray body) {
    if (!self->healthy() || !self->session.hasAuthKey())
        co_return;
    auto transport = self->transport;
    const QByteArray packet = self->session.sealService(body);
    try {
        co_await writeInOrder(self, transport, packet);
    } catch (const std::exception&) {
        // Pings, acknowledgements and answers to the server are best effort:
        // the transport keeps the failure, and the receive loop acts on it.
    }
}

void flushAcks(const Self& self) {
    self->ackTimerArmed = false;
    if (!self->session.hasAcks() || !self->healthy() || !self->session.hasAuthKey())
        return;
    for (QByteArray& body : self->session.takeAcks())
        kelpbox::detach(fireAndForgetRaw(self, std::move(body)), "acknowledgements");
}

QCoro::Task<> ackTimer(std::weak_ptr<Impl> weak, kelpbox::Sleeper& sleeper, std::chrono::milliseconds delay) {
    co_await sleeper.sleepFor(delay);
    if (auto self = weak.lock(); self && self->ackTimerArmed && !self->closed)
        flushAcks(self);
}

void scheduleAcks(const Self& self) {
    if (self->session.ackFlushDue()) {
        flushAcks(self);
    } else if (self->session.hasAcks() && !self->ackTimerArmed) {
        self->ackTimerArmed = true;
        kelpbox::detach(ackTimer(self, self->sleeper(), self->timings.ackDelay), "acknowledgement timer");
    }
}

void deliverUpdate(const Self& self, const QByteArray& body) {
    // Nothing is decoded when nothing would read it.
    if (!self->updates.wanted())
        return;
    try {
        self->updates.dispatch(decodeResponse(body));
    } catch (const std::exception& e) {
        self->logger.info(QStringLiteral("update dropped: ") + QString::fromUtf8(e.what()));
    }
}

void handleEvents(const Self& self, std::vector<SessionEvent> events) {
    for (SessionEvent& e : events) {
        switch (e.kind) {
        case SessionEvent::Kind::Reply:
            if (auto it = self->pending.find(e.msgId); it != self->pending.end()) {
                it->second.complete(std::move(e.bytes));
                self->pending.erase(it);
            }
            break;
        case SessionEvent::Kind::Retry:
        case SessionEvent::Kind::BadMsg:
            if (auto it = self->pending.find(e.msgId); it != self->pending.end()) {
                if (e.kind == SessionEvent::Kind::Retry)
                    it->second.completeError(RetryWithNewSalt());
                else
                    it->second.completeError(BadMsgError(e.code, e.msgId));
                self->pending.erase(it);
            }
            break;
        case SessionEvent::Kind::Update:
            deliverUpdate(self, e.bytes);
            break;
        case SessionEvent::Kind::Send:
            kelpbox::detach(fireAndForgetRaw(self, std::move(e.bytes)), "service answer");
            break;
        case SessionEvent::Kind::Changed:
            markSessionDirty(self);
            break;
        }
    }
}

// Reads packets until the client closes or gives up reconnecting.
QCoro::Task<> pollLoop(Self self) {
    while (!self->closed && !self->migrating) {
        if (self->handshaking || !self->transport) {
            co_await self->sleeper().sleepFor(self->timings.pollStep);
            continue;
        }
        auto transport = self->transport;
        QByteArray packet;
        bool lost = false;
        try {
            packet = co_await transport->readMsg();
        } catch (const std::exception& e) {
            lost = true;
            if (!self->closed && transport == self->transport)
                self->logger.warn(QStringLiteral("connection lost: ") + QString::fromUtf8(e.what()));
        }
        if (self->closed || self->migrating)
            break;
        if (lost) {
            if (transport != self->transport)
                continue; // already replaced by a reconnection
            // Drops soon after a connect make the next reconnection wait longer.
            const bool quick = self->lastConnectedAt && self->now() - *self->lastConnectedAt < 10s;
            self->flapCount = quick ? self->flapCount + 1 : 0;
            if (!self->autoReconnect) {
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
            const MtpMessage message = co_await deserializeEncryptedAsync(packet, self->session.authKey(),
                                                                          self->session.sessionId());
            events = self->session.receiveMessage(message);
        } catch (const std::exception& e) {
            self->logger.warn(QStringLiteral("packet dropped: ") + QString::fromUtf8(e.what()));
            continue;
        }
        handleEvents(self, std::move(events));
        scheduleAcks(self);
    }
    self->pollRunning = false;
}

QCoro::Task<> doConnect(Self self) {
    const HostPort hp = dcHostPort(getDcAddress(self->dcId, self->config.dcTable));
    if (auto old = std::exchange(self->transport, nullptr)) {
        old->close();
        // No answer comes for them over a new connection: their callers send them again.
        self->failPending(std::make_exception_ptr(StateError(QStringLiteral("Connection replaced"))));
    }
    auto transport = std::make_shared<TcpTransport>(hp.host, hp.port, self->options.timeout, *self->config.clock,
                                                    *self->config.sleeper);
    self->transport = transport;
    co_await transport->connect();
    self->initDone = false;
    if (!self->session.hasAuthKey()) {
        self->handshaking = true;
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{self->handshaking};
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
    if (!self->pollRunning) {
        self->pollRunning = true;
        kelpbox::detach(pollLoop(self), "receive loop");
    }
    self->lastConnectedAt = self->now();
}

QCoro::Task<> connectClient(Self self) {
    if (self->closed)
        throw StateError(QStringLiteral("Client is closed"));
    // Named first: GCC 12 destroys a lambda temporary of an awaited expression twice.
    std::function<QCoro::Task<>()> job = [self] { return doConnect(self); };
    co_await self->connectFlight.run(std::move(job));
}

QCoro::Task<QByteArray> sendRaw(Self self, QByteArray body) {
    if (!self->healthy() || !self->session.hasAuthKey())
        throw StateError(QStringLiteral("Not connected"));
    // No suspension from here to the write's place in the chain.
    const OutgoingPacket packet = self->session.sealRequest(body);
    self->ackTimerArmed = false;
    Completer<QByteArray> reply;
    self->pending[packet.msgId] = reply;
    const std::int64_t msgId = packet.msgId;
    co_await writeInOrder(self, self->transport, packet.bytes);
    // The wait is bounded from the end of the write.
    const auto timeout = self->options.timeout;
    const DeadlineSet::Id deadline = self->deadlines.add(timeout, [weak = std::weak_ptr<Impl>(self), msgId, timeout] {
        auto client = weak.lock();
        if (!client)
            return;
        if (auto it = client->pending.find(msgId); it != client->pending.end()) {
            it->second.completeError(TimeoutError(QStringLiteral("Request timed out"), timeout));
            client->pending.erase(it);
        }
        client->session.forget(msgId);
    });
    struct Drop {
        DeadlineSet& set;
        DeadlineSet::Id id;
        ~Drop() { set.remove(id); }
    } drop{self->deadlines, deadline};
    const SharedFuture<QByteArray> answer = reply.future();
    co_return co_await answer;
}

QCoro::Task<QByteArray> sendObject(Self self, const TlObject& request) {
    co_return co_await sendRaw(self, encoded(request));
}

QCoro::Task<TlObjectPtr> invokeClient(Self self, TlObjectPtr request);

// Once per client: the account's update state, then the background timers.
QCoro::Task<> startUpdatesLoop(Self self) {
    if (self->updatesStarted)
        co_return;
    self->updatesStarted = true;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            const TlObjectPtr state = co_await invokeClient(self, std::make_shared<tg::UpdatesGetStateRequest>());
            if (const auto* s = dynamic_cast<const tg::UpdatesStateObj*>(state.get()))
                self->updates.setState(*s);
            break;
        } catch (const std::exception& e) {
            self->logger.info(QStringLiteral("updates.getState failed: ") + QString::fromUtf8(e.what()));
        }
        if (attempt < 3)
            co_await self->sleeper().sleepFor(std::chrono::milliseconds(500 * attempt));
    }
    if (!self->closed && !self->timersRunning)
        startTimers(self);
}

QCoro::Task<> readyCheck(Self self) {
    const auto deadline = self->now() + self->options.timeout;
    while (self->reconnecting && !self->closed) {
        if (self->now() > deadline)
            throw TimeoutError(QStringLiteral("reconnect in progress"), self->options.timeout);
        co_await self->sleeper().sleepFor(self->timings.pollStep);
    }
    if (self->closed)
        throw StateError(QStringLiteral("Client is closed"));
    if (self->healthy()) {
        const auto idle = kelpbox::toEpochMicros(self->config.clock->now()) -
                          kelpbox::toEpochMicros(self->transport->lastActivity());
        if (std::chrono::microseconds(idle) > self->timings.idleReconnect) {
            self->logger.warn(QStringLiteral("transport idle %1s \u2014 forcing reconnect").arg(idle / 1'000'000));
            self->transport->close();
        }
    }
    if (!self->healthy())
        co_await connectClient(self);
    if (!self->initDone) {
        TlObjectPtr config = std::make_shared<tg::HelpGetConfigRequest>();
        if (self->options.sender)
            config = std::make_shared<tg::InvokeWithoutUpdatesRequest>(config);
        const tg::InvokeWithLayerRequest init(std::make_shared<tg::InitConnectionRequest>(
            std::int32_t(self->apiId), self->options.deviceModel, self->options.appVersion, config));
        co_await sendObject(self, init); // the answer is not examined
        self->initDone = true;
        if (self->session.hasAuthKey() && !self->timersRunning && !self->options.sender)
            kelpbox::detach(startUpdatesLoop(self), "updates loop");
    }
}

QCoro::Task<> ensureReady(Self self) {
    if (self->closed)
        throw StateError(QStringLiteral("Client is closed"));
    std::function<QCoro::Task<>()> job = [self] { return readyCheck(self); };
    co_await self->readyFlight.run(std::move(job));
}

std::chrono::milliseconds softBackoff(const Impl& c, int attempt) {
    const int a = std::clamp(attempt, 0, 5);
    return std::clamp(c.timings.pollStep * (1 << a), c.timings.pollStep, c.timings.pollStep * 32);
}

QCoro::Task<> regenerateKey(Self self) {
    self->logger.warn(QStringLiteral("AUTH_KEY_DUPLICATED \u2014 regenerating auth key on DC%1").arg(self->dcId));
    stopTimers(*self);
    if (auto old = std::exchange(self->transport, nullptr))
        old->close();
    self->session.setAuthKey({});
    self->session.setSalt(0);
    self->session.resetSession();
    self->initDone = false;
    self->dcKeys.erase(self->dcId);
    co_await connectClient(self);
    markSessionDirty(self);
}

QCoro::Task<bool> doReconnect(Self self) {
    if (self->closed)
        co_return false;
    self->reconnecting = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{self->reconnecting};
    stopTimers(*self);
    self->initDone = false;
    self->failPending(std::make_exception_ptr(StateError(QStringLiteral("reconnect: pending request invalidated"))));
    for (int n = 1; n <= self->timings.reconnectAttempts; ++n) {
        if (self->closed)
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
            co_await self->sleeper().sleepFor(base + jitter);
        }
        if (self->closed)
            co_return false;
        self->session.resetSession();
        try {
            co_await connectClient(self);
        } catch (const std::exception& e) {
            self->logger.warn(QStringLiteral("reconnect attempt %1 failed: %2").arg(n).arg(QString::fromUtf8(e.what())));
            continue;
        }
        self->logger.info(QStringLiteral("reconnected on attempt %1").arg(n));
        self->lastConnectedAt = self->now();
        co_return true;
    }
    self->logger.error(QStringLiteral("reconnect: giving up after %1 attempts").arg(self->timings.reconnectAttempts));
    co_return false;
}

QCoro::Task<bool> reconnect(Self self) {
    std::function<QCoro::Task<bool>()> job = [self] { return doReconnect(self); };
    co_return co_await self->reconnectFlight.run(std::move(job));
}

// ---- timers and the session file

QCoro::Task<> pingTick(Self self) {
    if (!self->healthy() || self->reconnecting)
        co_return;
    const tg::PingDelayDisconnectRequest ping(randomInt64(*self->config.random));
    co_await fireAndForgetRaw(self, encoded(ping));
}

QCoro::Task<> saltsTick(Self self) {
    if (!self->healthy() || self->reconnecting)
        co_return;
    try {
        // The session keeps the list the answer brings.
        co_await invokeClient(self, std::make_shared<tg::GetFutureSaltsRequest>());
    } catch (const std::exception& e) {
        self->logger.info(QStringLiteral("future salts not fetched: ") + QString::fromUtf8(e.what()));
    }
    if (self->session.swapSaltIfNeeded())
        markSessionDirty(self);
}

QCoro::Task<> runGetDifference(Self self) {
    if (!self->timersRunning || self->closed || !self->healthy() || self->reconnecting || self->differenceRunning)
        co_return;
    if (self->updates.pts == 0 || self->updates.date == 0)
        co_return;
    if (self->differenceBlockedUntil && self->now() < *self->differenceBlockedUntil)
        co_return;
    self->differenceRunning = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{self->differenceRunning};
    try {
        for (int round = 0; round < 20 && self->updates.pts != 0 && self->updates.date != 0; ++round) {
            auto request = std::make_shared<tg::UpdatesGetDifferenceRequest>(self->updates.pts, self->updates.date,
                                                                             self->updates.qts);
            const TlObjectPtr answer = co_await invokeClient(self, request);
            if (!self->updates.applyDifference(answer))
                break;
        }
        self->differenceBlockedUntil.reset();
    } catch (const TgError& e) {
        if (const auto wait = e.waitDuration(); e.isFlood() && wait)
            self->differenceBlockedUntil = self->now() + *wait;
    } catch (const std::exception& e) {
        self->logger.info(QStringLiteral("getDifference failed: ") + QString::fromUtf8(e.what()));
    }
}

QCoro::Task<> fetchChannelDifference(Self self, std::int64_t channelId, std::optional<std::int32_t> startPts) {
    if (self->channelsFetching.count(channelId) != 0)
        co_return;
    const std::int64_t accessHash = self->peers.getChannelAccessHash(channelId);
    if (accessHash == 0 && !startPts)
        co_return;
    self->channelsFetching.insert(channelId);
    struct Done {
        std::set<std::int64_t>& set;
        std::int64_t id;
        ~Done() { set.erase(id); }
    } done{self->channelsFetching, channelId};
    const auto known = self->updates.channelPts.find(channelId);
    std::int32_t pts = startPts ? *startPts : known != self->updates.channelPts.end() ? known->second : 1;
    try {
        for (int round = 0; round < 20; ++round) {
            auto request = std::make_shared<tg::UpdatesGetChannelDifferenceRequest>(
                std::make_shared<tg::InputChannelObj>(channelId, accessHash), pts);
            const TlObjectPtr answer = co_await invokeClient(self, request);
            const auto next = self->updates.applyChannelDifference(channelId, answer);
            if (!next)
                break;
            pts = *next;
        }
    } catch (const TgError& e) {
        // An invalid or private channel: the fetch ends quietly.
        self->logger.info(QStringLiteral("channel difference stopped: ") + e.message());
    }
}

// One background timer: `tick` every period until the timers stop. It holds
// the client weakly across its sleeps.
QCoro::Task<> everyPeriod(std::weak_ptr<Impl> weak, std::uint64_t generation, kelpbox::Sleeper& sleeper,
                          std::chrono::milliseconds period, QCoro::Task<> (*tick)(Self)) {
    for (;;) {
        co_await sleeper.sleepFor(period);
        auto self = weak.lock();
        if (!self || self->closed || self->timerGeneration != generation)
            co_return;
        co_await tick(self);
    }
}

void startTimers(const Self& self) {
    ++self->timerGeneration;
    self->timersRunning = true;
    const auto generation = self->timerGeneration;
    kelpbox::detach(everyPeriod(self, generation, self->sleeper(), self->timings.pingPeriod, &pingTick), "ping timer");
    kelpbox::detach(everyPeriod(self, generation, self->sleeper(), self->timings.saltsPeriod, &saltsTick),
                    "salts timer");
    kelpbox::detach(everyPeriod(self, generation, self->sleeper(), self->timings.differencePeriod, &runGetDifference),
                    "difference timer");
}

SessionData sessionData(const Impl& c) {
    SessionData d;
    d.authKey = c.session.authKey();
    d.dcId = c.dcId;
    // Written for reference only; a client without a table still saves its keys.
    if (!c.config.dcTable.isEmpty())
        d.hostname = getDcAddress(c.dcId, c.config.dcTable);
    d.appId = c.apiId;
    d.salt = c.session.salt();
    d.peers = c.peers.toJson();
    for (const auto& [dc, key] : c.dcKeys)
        d.dcKeys[dc] = key;
    d.dcKeys[c.dcId] = c.session.authKey();
    return d;
}

void flushSession(const Self& self) {
    if (!self->session.hasAuthKey() || self->sessionPath.isEmpty())
        return;
    self->dcKeys[self->dcId] = self->session.authKey();
    try {
        saveSessionFile(self->sessionPath, sessionData(*self), self->config);
        self->sessionDirty = false;
    } catch (const std::exception& e) {
        self->logger.warn(QStringLiteral("session write failed: ") + QString::fromUtf8(e.what()));
        if (!self->flushArmed && !self->closed)
            markSessionDirty(self);
    }
}

QCoro::Task<> flushTimer(std::weak_ptr<Impl> weak, kelpbox::Sleeper& sleeper, std::chrono::milliseconds delay) {
    co_await sleeper.sleepFor(delay);
    auto self = weak.lock();
    if (!self)
        co_return;
    self->flushArmed = false;
    if (self->sessionDirty && !self->closed)
        flushSession(self);
}

void markSessionDirty(const Self& self) {
    if (!self->session.hasAuthKey() || self->sessionPath.isEmpty())
        return;
    self->sessionDirty = true;
    if (!self->closed && !self->flushArmed) {
        self->flushArmed = true;
        kelpbox::detach(flushTimer(self, self->sleeper(), self->timings.sessionWriteDelay), "session write");
    }
}

void cacheFromResponse(Impl& c, const TlObjectPtr& result) {
    if (const auto* d = dynamic_cast<const tg::MessagesDialogsObj*>(result.get())) {
        c.peers.updateFromUsers(d->users);
        c.peers.updateFromChats(d->chats);
    } else if (const auto* m = dynamic_cast<const tg::MessagesMessagesObj*>(result.get())) {
        c.peers.updateFromUsers(m->users);
        c.peers.updateFromChats(m->chats);
    } else if (const auto* ch = dynamic_cast<const tg::MessagesChatsObj*>(result.get())) {
        c.peers.updateFromChats(ch->chats);
    } else if (const auto* contacts = dynamic_cast<const tg::ContactsContactsObj*>(result.get())) {
        c.peers.updateFromUsers(contacts->users);
    }
}

bool terminalAuthError(const TgError& e) {
    return std::any_of(kTerminalAuthErrors.begin(), kTerminalAuthErrors.end(),
                       [&](const QString& name) { return e.message().contains(name); });
}

// Only these move the whole client; FILE_MIGRATE_ is the file operations'
// to handle, on their own senders.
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

QCoro::Task<> doMigrate(Self self, int dc) {
    self->logger.info(QStringLiteral("migrating to DC%1").arg(dc));
    self->migrating = true;
    try {
        stopTimers(*self);
        if (auto transport = std::exchange(self->transport, nullptr))
            transport->close();
        self->failPending(std::make_exception_ptr(StateError(QStringLiteral("DC migration in progress"))));
        const auto limit = self->now() + 5s;
        while (self->pollRunning && self->now() < limit)
            co_await self->sleeper().sleepFor(self->timings.pollStep);
        // The old DC's key was never signed in (moves happen while signing in).
        self->dcKeys.erase(self->dcId);
        self->session.setAuthKey(QByteArray());
        self->session.setSalt(0);
        self->session.resetSession();
        self->initDone = false;
    } catch (...) {
        self->migrating = false;
        throw;
    }
    self->dcId = dc;
    self->migrating = false;
    co_await connectClient(self);
    markSessionDirty(self);
}

QCoro::Task<> migrateClient(Self self, int dc) {
    if (self->closed)
        throw StateError(QStringLiteral("Client is closed"));
    std::function<QCoro::Task<>()> job = [self, dc] { return doMigrate(self, dc); };
    // A move already under way is joined; one to another DC then follows it.
    for (int round = 0; round < 2 && (self->dcId != dc || self->migrateFlight.inFlight()); ++round)
        co_await self->migrateFlight.run(job);
}

QCoro::Task<TlObjectPtr> invokeClient(Self self, TlObjectPtr request) {
    if (self->closed)
        throw StateError(QStringLiteral("Client is closed"));
    const auto deadline = self->now() + self->timings.invokeDeadline;
    int attempt = 0;
    int migrations = 0;
    while (!self->closed) {
        // A reconnection or a move is waited out, within the call's own deadline.
        while ((self->reconnecting || self->migrating) && !self->closed) {
            if (self->now() > deadline)
                throw TimeoutError(QStringLiteral("reconnect in progress"), self->timings.invokeDeadline);
            co_await self->sleeper().sleepFor(self->timings.pollStep);
        }
        if (self->closed)
            break;
        std::exception_ptr failure;
        bool regenerate = false;
        std::optional<int> moveTo;
        try {
            co_await ensureReady(self);
            const QByteArray bytes = co_await sendObject(self, *request);
            TlObjectPtr result = decodeResponse(bytes);
            cacheFromResponse(*self, result);
            co_return result;
        } catch (const TgError& e) {
            if (e.message().contains(QStringLiteral("AUTH_KEY_DUPLICATED"))) {
                regenerate = true;
            } else if (auto dc = followedMigration(e)) {
                moveTo = dc;
            } else {
                if (self->authorized && terminalAuthError(e)) {
                    self->autoReconnect = false;
                    stopTimers(*self);
                }
                throw;
            }
        } catch (const RetryWithNewSalt&) {
            attempt = 0;
            failure = std::current_exception();
        } catch (const BadMsgError&) {
            failure = std::current_exception();
        } catch (const StateError&) {
            failure = std::current_exception();
        } catch (const kelpbox::SocketError&) {
            failure = std::current_exception();
        } catch (const TimeoutError&) {
            failure = std::current_exception();
        }
        if (moveTo) {
            if (++migrations > 5)
                throw StateError(QStringLiteral("DC migration depth exceeded (target DC %1)").arg(*moveTo));
            co_await migrateClient(self, *moveTo);
            continue;
        }
        if (regenerate) {
            std::function<QCoro::Task<>()> job = [self] { return regenerateKey(self); };
            co_await self->regenerateFlight.run(std::move(job));
            continue;
        }
        if (!self->autoReconnect || self->closed || self->now() >= deadline)
            std::rethrow_exception(failure);
        co_await self->sleeper().sleepFor(softBackoff(*self, attempt++));
    }
    throw StateError(QStringLiteral("Client is closed"));
}

QCoro::Task<> closeClient(Self self) {
    self->closed = true;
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
    co_return;
}

} // namespace

MtpClient::MtpClient(ServiceConfig config, QString apiHash, std::int64_t apiId, QString sessionPath,
                     MtpClientOptions options, MtpClientTimings timings)
    : impl_(std::make_shared<Impl>(std::move(config), std::move(apiHash), apiId, std::move(sessionPath),
                                   std::move(options), timings)) {
    Impl& c = *impl_;
    if (!c.sessionPath.isEmpty()) {
        const LoadedSession loaded = loadSessionInto(c.sessionPath, c.session, c.peers, c.dcKeys, c.dcId, c.config);
        if (loaded.needsRewrite)
            c.sessionDirty = true;
        if (!loaded.error.isEmpty())
            c.logger.info(QStringLiteral("session not loaded: ") + loaded.error);
    }
    if (c.session.hasAuthKey())
        c.dcKeys[c.dcId] = c.session.authKey();
    std::weak_ptr<Impl> weak = impl_;
    c.peers.onDirty = [weak] {
        if (auto self = weak.lock())
            markSessionDirty(self);
    };
    if (c.sessionDirty)
        markSessionDirty(impl_);
    c.updates.setHooks({[weak] {
                            if (auto self = weak.lock())
                                kelpbox::detach(runGetDifference(self), "getDifference");
                        },
                        [weak](std::int64_t channelId, std::optional<std::int32_t> startPts) {
                            if (auto self = weak.lock())
                                kelpbox::detach(fetchChannelDifference(self, channelId, startPts),
                                                "channel difference");
                        }});
}

MtpClient::~MtpClient() {
    Impl& c = *impl_;
    c.closed = true;
    stopTimers(c);
    c.failPending(std::make_exception_ptr(StateError(QStringLiteral("Client closed"))));
    if (c.transport)
        c.transport->close();
}

QCoro::Task<> MtpClient::connect() { return connectClient(impl_); }
QCoro::Task<TlObjectPtr> MtpClient::invoke(TlObjectPtr request) { return invokeClient(impl_, std::move(request)); }
QCoro::Task<> MtpClient::close() { return closeClient(impl_); }

bool MtpClient::isConnected() const { return impl_->healthy(); }
bool MtpClient::isClosed() const { return impl_->closed; }
int MtpClient::dcId() const { return impl_->dcId; }
bool MtpClient::autoReconnect() const { return impl_->autoReconnect; }
void MtpClient::setAutoReconnect(bool on) { impl_->autoReconnect = on; }
void MtpClient::setAuthorized(bool on) { impl_->authorized = on; }
void MtpClient::addUpdateHandler(UpdateHandler handler) { impl_->updates.updateHandlers.push_back(std::move(handler)); }
UpdateState& MtpClient::updates() { return impl_->updates; }
QByteArray MtpClient::authKey() const { return impl_->session.authKey(); }
std::int64_t MtpClient::serverSalt() const { return impl_->session.salt(); }
std::int64_t MtpClient::sessionId() const { return impl_->session.sessionId(); }
std::int64_t MtpClient::timeOffset() const { return impl_->session.timeOffset(); }
PeerCache& MtpClient::peers() { return impl_->peers; }

QCoro::Task<> MtpClient::migrateTo(int dcId) { return migrateClient(impl_, dcId); }

void MtpClient::recordDcKey(int dcId, const QByteArray& key) {
    if (key.isEmpty())
        return;
    impl_->dcKeys[dcId] = key;
    markSessionDirty(impl_);
}

void MtpClient::forgetDcKey(int dcId) {
    if (impl_->dcKeys.erase(dcId) != 0)
        markSessionDirty(impl_);
}

std::optional<QByteArray> MtpClient::persistedKeyFor(int dcId) const {
    const auto it = impl_->dcKeys.find(dcId);
    if (it == impl_->dcKeys.end() || it->second.isEmpty())
        return std::nullopt;
    return it->second;
}

void MtpClient::seedAuthKey(const QByteArray& key) {
    impl_->session.setAuthKey(key);
    impl_->initDone = false;
}

void MtpClient::copyAuthFrom(const MtpClient& other) {
    impl_->session.setAuthKey(other.impl_->session.authKey());
    impl_->session.setSalt(other.impl_->session.salt());
    impl_->session.setTimeOffset(other.impl_->session.timeOffset());
}

std::vector<std::shared_ptr<MtpClient>> MtpClient::getSendersFor(int dcId) const {
    const auto it = impl_->senders.find(dcId);
    return it == impl_->senders.end() ? std::vector<std::shared_ptr<MtpClient>>{} : it->second;
}

void MtpClient::addSender(int dcId, std::shared_ptr<MtpClient> sender) {
    impl_->senders[dcId].push_back(std::move(sender));
}

std::vector<std::shared_ptr<MtpClient>> MtpClient::takeSenders(int dcId) {
    auto node = impl_->senders.extract(dcId);
    return node.empty() ? std::vector<std::shared_ptr<MtpClient>>{} : std::move(node.mapped());
}

kelpbox::SingleFlight<>& MtpClient::senderFlight(int dcId) { return impl_->senderFlights[dcId]; }

const ServiceConfig& MtpClient::config() const { return impl_->config; }
QString MtpClient::apiHash() const { return impl_->apiHash; }
std::int64_t MtpClient::apiId() const { return impl_->apiId; }
const MtpClientOptions& MtpClient::options() const { return impl_->options; }
const MtpClientTimings& MtpClient::timings() const { return impl_->timings; }
QString MtpClient::loggerName() const { return impl_->logger.tag(); }
bool MtpClient::authorized() const { return impl_->authorized; }

void MtpClient::startUpdates() {
    if (!impl_->options.sender && !impl_->closed)
        kelpbox::detach(startUpdatesLoop(impl_), "updates loop");
}

void MtpClient::forgetAccount() {
    Impl& c = *impl_;
    c.session.setAuthKey(QByteArray());
    c.session.setSalt(0);
    c.authorized = false;
    c.autoReconnect = false;
    // A write already scheduled finds nothing dirty and writes nothing.
    c.sessionDirty = false;
    c.dcKeys.clear();
    c.peers.clear();
    if (!c.sessionPath.isEmpty() && QFile::exists(c.sessionPath) && !QFile::remove(c.sessionPath))
        c.logger.warn(QStringLiteral("session file not deleted: ") + c.sessionPath);
}

} // namespace korallo
