#pragma once

// The client's state, shared by the files that make up MtpClient: the
// connection and its state machine (connection.cpp), keys the server will
// not take (key_renewal.cpp), the request path (request_path.cpp) with its
// rules (request_policy.h), the background work (background.cpp) and the
// session file (session_persistence.cpp). Private to korallo.

#include "korallo/client/mtp_client.h"

#include "base/async.h"
#include "korallo/client/peer_cache.h"
#include "korallo/client/updates.h"
#include "korallo/log/logger.h"
#include "korallo/session/session.h"
#include "korallo/tl/tl_object.h"
#include "korallo/transport/deadlines.h"
#include "korallo/transport/tcp_transport.h"

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace korallo {

// Where the connection stands. Only moveTo() changes it, and every move is logged.
enum class ConnectionState {
    Disconnected,    // no usable transport; the next request connects
    Connecting,      // opening a socket
    Handshaking,     // making an auth key on the new socket
    Connected,       // socket and key, initConnection not yet answered
    Ready,           // initialised: requests flow
    Reconnecting,    // the connection was lost; attempts with waits between them
    Migrating,       // moving to another data centre
    RegeneratingKey, // the key is gone or refused: dropping it and making a new one
    Closed,          // close() was called; final
};

const char* toString(ConnectionState state);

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

    // --- connection (connection.cpp)
    ConnectionState state = ConnectionState::Disconnected;
    std::shared_ptr<TcpTransport> transport;
    kelpbox::SingleFlight<> connectFlight;
    kelpbox::SingleFlight<bool> reconnectFlight;
    kelpbox::SingleFlight<> regenerateFlight;
    kelpbox::SingleFlight<> migrateFlight;
    // The data centre a move is taking the client away from (0: none): from
    // the move's point of no return until the client is there, nothing
    // reconnects to it or makes a key there, and requests wait for the move.
    int leaving = 0;
    bool pollRunning = false;
    // Completed when the receive loop ends.
    kelpbox::Completer<> pollEnded;
    // Completed, and replaced, at every move of the state: waits for the
    // connection await it instead of looking again and again.
    kelpbox::Completer<> stateChange;
    bool autoReconnect = true;
    // The service's answer that ended the account's session: what every
    // later loss of a key on this client is reported as.
    std::exception_ptr sessionEnd;
    int flapCount = 0;
    // The connection answered calls since it was made: a drop is no flap then.
    bool served = false;
    // When keys were made again after a data centre lost one, per DC: the rate's window.
    std::map<int, std::deque<std::chrono::microseconds>> keyRenewals;
    // A sender whose data centre lost its key: it serves no more calls.
    bool keyLost = false;
    // The key the data centre lost, by which its owner tells one loss from another.
    QByteArray lostKey;
    std::optional<std::chrono::microseconds> lastConnectedAt;
    std::map<int, QByteArray> dcKeys;
    std::map<int, std::vector<std::shared_ptr<MtpClient>>> senders;
    std::map<int, kelpbox::SingleFlight<SenderShortfall>> senderFlights;

    // --- requests (request_path.cpp)
    std::map<std::int64_t, kelpbox::Completer<QByteArray>> pending;
    kelpbox::SharedFuture<> writeTail;
    kelpbox::SingleFlight<> readyFlight;
    bool authorized = false;

    // --- background work (background.cpp)
    UpdateState updates{peers};
    bool ackTimerArmed = false;
    bool updatesStarted = false;
    bool timersRunning = false;
    std::uint64_t timerGeneration = 0; // bumped to stop the periodic timers
    bool differenceRunning = false;
    std::optional<std::chrono::microseconds> differenceBlockedUntil;
    std::set<std::int64_t> channelsFetching;

    // --- session file (session_persistence.cpp)
    bool sessionDirty = false;
    bool flushArmed = false;

    // Stopped when the client closes: wakes every sleep of its loops and timers.
    kelpbox::StopSource stop;

    bool closed() const { return state == ConnectionState::Closed; }
    bool ready() const { return state == ConnectionState::Ready; }
    // A reconnection, a move or a new key under way: requests wait for it.
    bool recovering() const {
        return state == ConnectionState::Reconnecting || state == ConnectionState::Migrating ||
               state == ConnectionState::RegeneratingKey || leaving != 0;
    }
    bool healthy() const { return transport && transport->isConnected(); }
    std::chrono::microseconds now() const { return config.clock->monotonic(); }
    kelpbox::Sleeper& sleeper() const { return *config.sleeper; }

    void failPending(const std::exception_ptr& error) {
        for (auto& [id, c] : std::exchange(pending, {}))
            c.completeError(error);
        session.takeAllPending();
    }
};

namespace client {

using Impl = MtpClient::Impl;
using Self = std::shared_ptr<Impl>;

// connection.cpp
void moveTo(Impl& c, ConnectionState next, const QString& why);
// A move takes the client away from `dc` from now on (0: no longer); waiters look again.
void setLeaving(Impl& c, int dc);
// Waits for `future` at most `limit` of the client's time; false when it did not end by then.
QCoro::Task<bool> awaitWithin(Self self, kelpbox::SharedFuture<> future, std::chrono::milliseconds limit);
// Waits while a reconnection, a move or a new key is under way, each change
// as it comes; TimeoutError "reconnect in progress" at `deadline`.
QCoro::Task<> waitOutRecovery(Self self, std::chrono::microseconds deadline, std::chrono::milliseconds limit);
QCoro::Task<> connectClient(Self self);
QCoro::Task<bool> reconnect(Self self);
QCoro::Task<> migrateClient(Self self, int dc);
QCoro::Task<> closeClient(Self self);

// key_renewal.cpp
void dropKey(Impl& c);
bool keyNotFound(const std::exception_ptr& error);
// Drops the key (the service forgot or refused it) and makes a new one; concurrent callers share one.
QCoro::Task<> regenerateKey(Self self, QString why);
// A new key in place of `lost`, made once for the loss: callers that meet it
// while the key is made wait for it, later ones find it in place. Counted
// against the rate; KeyRenewalWaitError past it.
QCoro::Task<> renewLostKey(Self self, QByteArray lost);
// Counts a key made again for `dcId`; false when the rate allows no more now.
bool takeKeyRenewal(Impl& c, int dcId);
// How long until the rate lets another key be made for `dcId`; 0 when it does now.
std::chrono::seconds keyRenewalWait(Impl& c, int dcId);
// After -404: true when a new key is in place and the receive loop goes on.
QCoro::Task<bool> replaceForgottenKey(Self self);

// request_path.cpp
QByteArray encoded(const TlObject& object);
QCoro::Task<> writeInOrder(Self self, std::shared_ptr<TcpTransport> transport, QByteArray packet);
// A service body that expects no reply; dropped without a connection.
QCoro::Task<> fireAndForgetRaw(Self self, QByteArray body);
QCoro::Task<TlObjectPtr> invokeClient(Self self, TlObjectPtr request);
QCoro::Task<QByteArray> invokeClientForBytes(Self self, TlObjectPtr request);
// Hands out what the session read: replies, refusals, updates, answers to send.
void handleEvents(const Self& self, std::vector<SessionEvent> events);

// background.cpp
void scheduleAcks(const Self& self);
void startTimers(const Self& self);
void stopTimers(Impl& c);
QCoro::Task<> startUpdatesLoop(Self self);
void installUpdateHooks(const Self& self);

// session_persistence.cpp
void loadSession(const Self& self);
void markSessionDirty(const Self& self);
void flushSession(const Self& self);

} // namespace client
} // namespace korallo
