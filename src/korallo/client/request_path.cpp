// The request path: requests written in message-id order, replies matched to
// their callers, the connection made ready (initConnection once per
// connection), and invoke, which retries what the request policy allows.

#include "korallo/client/client_impl.h"

#include "base/errors.h"
#include "korallo/client/request_policy.h"
#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/session/gzip.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"

#include <QtEndian>

#include <algorithm>

namespace korallo::client {

using kelpbox::Completer;
using kelpbox::SharedFuture;
using kelpbox::StateError;
using kelpbox::TimeoutError;

QByteArray encoded(const TlObject& object) {
    TlEncoder e;
    object.encode(e);
    return e.toBytes();
}

// The link is taken when this is called, before any suspension, so packets
// reach the socket in the order their message ids were made.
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

namespace {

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

// `written`, when given, is set once the request is on its way: from then on
// the service may act on it whatever becomes of its answer.
QCoro::Task<QByteArray> sendRaw(Self self, QByteArray body, bool* written = nullptr) {
    if (!self->healthy() || !self->session.hasAuthKey())
        throw StateError(QStringLiteral("Not connected"), kelpbox::FailureKind::offline);
    // No suspension from here to the write's place in the chain.
    const OutgoingPacket packet = self->session.sealRequest(body);
    self->ackTimerArmed = false;
    Completer<QByteArray> reply;
    self->pending[packet.msgId] = reply;
    const std::int64_t msgId = packet.msgId;
    if (written)
        *written = true;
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

QCoro::Task<> readyCheck(Self self) {
    co_await waitOutRecovery(self, self->now() + self->options.timeout, self->options.timeout);
    if (self->closed())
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
    if (!self->ready()) {
        TlObjectPtr config = std::make_shared<tg::HelpGetConfigRequest>();
        if (self->options.sender)
            config = std::make_shared<tg::InvokeWithoutUpdatesRequest>(config);
        const tg::InvokeWithLayerRequest init(std::make_shared<tg::InitConnectionRequest>(
            std::int32_t(self->apiId), self->options.deviceModel, self->options.appVersion, config));
        co_await sendObject(self, init); // the answer is not examined
        if (self->state == ConnectionState::Connected)
            moveTo(*self, ConnectionState::Ready, QStringLiteral("initialised"));
        if (self->session.hasAuthKey() && !self->timersRunning && !self->options.sender)
            kelpbox::detach(startUpdatesLoop(self), "updates loop");
    }
}

QCoro::Task<> ensureReady(Self self) {
    if (self->closed())
        throw StateError(QStringLiteral("Client is closed"));
    std::function<QCoro::Task<>()> job = [self] { return readyCheck(self); };
    co_await self->readyFlight.run(std::move(job));
}

// Turned away unread this often, a call ends: salts and sessions change
// seldom, so a call refused again and again meets a server that will not
// take it, and one refused for its time after the clock was set from the
// server's meets a server whose time does not hold.
constexpr int kMaxTurnedAway = 8;
constexpr int kMaxRefusedForTime = 3;

// The last failure of a call that ran out of time, as the caller reads it:
// the session's own retry signal never leaves the client.
[[noreturn]] void rethrowAsCallFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RetryWithNewSalt& e) {
        throw TurnedAwayError(e.code());
    }
}

std::chrono::milliseconds softBackoff(const Impl& c, int attempt) {
    const int a = std::clamp(attempt, 0, 5);
    return std::clamp(c.timings.pollStep * (1 << a), c.timings.pollStep, c.timings.pollStep * 32);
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
    } else if (const auto* full = dynamic_cast<const tg::MessagesChatFullObj*>(result.get())) {
        c.peers.updateFromChats(full->chats);
        // Where a channel's updates start for a client that has heard none of them yet.
        if (const auto* channel = dynamic_cast<const tg::ChannelFull*>(full->fullChat.get()))
            c.updates.channelPts.try_emplace(channel->id, channel->pts);
    }
}

} // namespace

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
                    it->second.completeError(RetryWithNewSalt(e.code));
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

namespace {

TlObjectPtr decodedReply(Impl& c, QByteArray bytes) {
    TlObjectPtr result = decodeResponse(bytes);
    cacheFromResponse(c, result);
    return result;
}

// A reply kept as its bytes: an RPC error still fails the call, and a packed
// reply is unpacked (once: a reply is never packed twice).
QByteArray undecodedReply(Impl&, QByteArray bytes) {
    const std::uint32_t id = bytes.size() >= 4 ? qFromLittleEndian<std::uint32_t>(bytes.constData()) : 0;
    if (id == tg::RpcErrorObj::kId)
        decodeResponse(bytes); // throws the error
    if (id != tg::GzipPacked::kId)
        return bytes;
    TlDecoder d{QByteArrayView(bytes)};
    d.readUint32();
    QByteArray inflated = gzipInflate(d.readBytesView());
    const std::uint32_t inner = inflated.size() >= 4 ? qFromLittleEndian<std::uint32_t>(inflated.constData()) : 0;
    if (inner == tg::GzipPacked::kId || inner == tg::RpcErrorObj::kId)
        decodeResponse(inflated); // throws: nested packing, or the error inside
    return inflated;
}

// invoke's retries around one way of reading the reply.
template <typename T>
QCoro::Task<T> callWithRetries(Self self, TlObjectPtr request, T (*read)(Impl&, QByteArray)) {
    if (self->closed())
        throw StateError(QStringLiteral("Client is closed"));
    const auto deadline = self->now() + self->timings.invokeDeadline;
    int attempt = 0;
    int migrations = 0;
    // Times the call was turned away unread, and of those for its time alone.
    int turnedAway = 0;
    int refusedForTime = 0;
    // An earlier attempt went out and lost its answer: the service may have acted.
    bool replyLost = false;
    while (!self->closed()) {
        // A reconnection, a move or a new key is waited out, within the call's own deadline.
        co_await waitOutRecovery(self, deadline, self->timings.invokeDeadline);
        if (self->closed())
            break;
        if (self->keyLost)
            throw AuthKeyLostError();
        // The service ended the session and its key is gone since: no key is
        // made for a session that has ended.
        if (self->sessionEnd && !self->session.hasAuthKey())
            std::rethrow_exception(self->sessionEnd);
        std::exception_ptr failure;
        bool written = false;
        Delivery delivery = Delivery::NotSent;
        bool regenerate = false;
        bool resendNow = false;
        std::optional<int> moveTo;
        try {
            co_await ensureReady(self);
            QByteArray bytes = co_await sendRaw(self, encoded(*request), &written);
            self->served = true;
            co_return read(*self, std::move(bytes));
        } catch (const TgError& e) {
            if (e.kind() == kelpbox::FailureKind::keyDuplicated) {
                regenerate = true;
            } else if (auto dc = followedMigration(e); dc && !self->options.sender && !boundToItsDc(*request)) {
                // A sender, and a call of one data centre, stay where they are.
                moveTo = dc;
            } else {
                if (self->authorized && isTerminalAuthError(e)) {
                    self->autoReconnect = false;
                    self->sessionEnd = std::current_exception();
                    stopTimers(*self);
                }
                throw;
            }
        } catch (const RetryWithNewSalt& e) {
            // Turned away unread (salt, time or sequence): sent again at once.
            // The first time refusal set the clock from the server's; more of
            // them mean the server's time does not hold still.
            const bool forTime = e.code() == 16 || e.code() == 17;
            if (++turnedAway > kMaxTurnedAway || (forTime && ++refusedForTime > kMaxRefusedForTime))
                throw TurnedAwayError(e.code());
            attempt = 0;
            failure = std::current_exception();
            resendNow = true;
        } catch (const BadMsgError&) {
            failure = std::current_exception();
        } catch (const AuthKeyLostError&) {
            // Keys were lost faster than the rate lets them be made, or on a
            // sender, whose owner signs a new one in: sent again here, the call
            // would only go out under a key of no account.
            throw;
        } catch (const StateError&) {
            failure = std::current_exception();
            delivery = written ? Delivery::ReplyLost : Delivery::NotSent;
        } catch (const kelpbox::SocketError&) {
            failure = std::current_exception();
            delivery = written ? Delivery::ReplyLost : Delivery::NotSent;
        } catch (const TransportError& e) {
            // The connection's own failure, met by a write behind the one that
            // drew it. -404: the server read nothing sealed under the lost key,
            // and the receive loop is making a new one (a sender's owner does).
            if (e.code() == 404 && self->options.sender)
                throw AuthKeyLostError();
            failure = std::current_exception();
            delivery = written && e.code() != 404 ? Delivery::ReplyLost : Delivery::NotSent;
        } catch (const TimeoutError&) {
            failure = std::current_exception();
            delivery = written ? Delivery::ReplyLost : Delivery::NotSent;
        }
        if (moveTo) {
            if (++migrations > 5)
                throw StateError(QStringLiteral("DC migration depth exceeded (target DC %1)").arg(*moveTo));
            co_await migrateClient(self, *moveTo);
            continue;
        }
        if (regenerate) {
            co_await regenerateKey(self, QStringLiteral("AUTH_KEY_DUPLICATED"));
            continue;
        }
        replyLost = replyLost || delivery == Delivery::ReplyLost;
        if (!maySendAgain(*request, delivery))
            throw ReplyLostError(kelpbox::errorText(failure));
        if (!self->autoReconnect || self->closed() || self->now() >= deadline) {
            // Whatever a call meets once the service ended the session, that end is its answer.
            if (self->sessionEnd && !self->closed())
                std::rethrow_exception(self->sessionEnd);
            // A call that must not run twice ends telling whether it may have run.
            if (replyLost && resendRule(*request) != Resend::Freely)
                throw ReplyLostError(kelpbox::errorText(failure));
            rethrowAsCallFailure(failure);
        }
        if (!resendNow)
            co_await self->sleeper().sleepOrStop(softBackoff(*self, attempt++), self->stop.token());
    }
    throw StateError(QStringLiteral("Client is closed"));
}

} // namespace

QCoro::Task<TlObjectPtr> invokeClient(Self self, TlObjectPtr request) {
    return callWithRetries<TlObjectPtr>(std::move(self), std::move(request), decodedReply);
}

QCoro::Task<QByteArray> invokeClientForBytes(Self self, TlObjectPtr request) {
    return callWithRetries<QByteArray>(std::move(self), std::move(request), undecodedReply);
}

} // namespace korallo::client
