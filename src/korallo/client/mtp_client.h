#pragma once

// The MTProto client: one encrypted session over one TCP connection to one
// data centre. It wires the session state machine to the transport, the
// clock and the random source of its configuration.

#include "base/async.h"
#include "korallo/mtproto/service_config.h"
#include "korallo/tl/tl_object.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korallo {

class PeerCache;
class UpdateState;

struct MtpClientOptions {
    int dcId = 4;
    QString deviceModel = QStringLiteral("Korallo");
    QString appVersion = QStringLiteral("0.5.0");
    std::chrono::milliseconds timeout = std::chrono::seconds(15);
    // A sender for file transfer on another DC: its first request is wrapped
    // in invokeWithoutUpdates and it starts no updates loop.
    bool sender = false;
    // The tag of the client's log lines; a sender's is its owner's + ":sub".
    QString logTag = QStringLiteral("korallo");
};

// Every wait of the client, shrunk by tests.
struct MtpClientTimings {
    std::chrono::milliseconds invokeDeadline = std::chrono::seconds(120);
    std::chrono::milliseconds ackDelay{300};
    std::chrono::milliseconds pingPeriod = std::chrono::seconds(30);
    std::chrono::milliseconds saltsPeriod = std::chrono::seconds(1800);
    std::chrono::milliseconds differencePeriod = std::chrono::seconds(3);
    std::chrono::milliseconds sessionWriteDelay = std::chrono::seconds(2);
    std::chrono::milliseconds idleReconnect = std::chrono::seconds(90);
    std::chrono::milliseconds reconnectStep{100};
    // The first wait of invoke's back-off, doubled up to 32 times this.
    std::chrono::milliseconds pollStep{50};
    int reconnectAttempts = 20;
    // The longest wait between reconnection attempts, and the base of the doubling.
    std::chrono::milliseconds reconnectCap = std::chrono::seconds(30);
    std::chrono::milliseconds reconnectBase = std::chrono::seconds(1);
    // Keys made again after a data centre lost one: at most this many per
    // data centre within the window.
    int keyRenewals = 3;
    std::chrono::milliseconds keyRenewalWindow = std::chrono::seconds(60);
};

// Why a gathering of senders stopped short of what was wanted; none when it did not.
struct SenderShortfall {
    std::exception_ptr why;
};

class MtpClient {
public:
    using UpdateHandler = std::function<void(const TlObjectPtr&)>;

    // `sessionPath` empty: no session file is read or written.
    MtpClient(ServiceConfig config, QString apiHash, std::int64_t apiId, QString sessionPath = {},
              MtpClientOptions options = {}, MtpClientTimings timings = {});
    ~MtpClient();
    MtpClient(const MtpClient&) = delete;
    MtpClient& operator=(const MtpClient&) = delete;

    // Connects (with a handshake when there is no auth key). Concurrent
    // callers share one connect. StateError "Client is closed" after close().
    [[nodiscard]] QCoro::Task<> connect();
    // Sends a request and answers its decoded result; transient failures are
    // retried until 120 s after the call. RPC errors arrive as TgError.
    [[nodiscard]] QCoro::Task<TlObjectPtr> invoke(TlObjectPtr request);
    // The same, answering the reply's bytes as they came, undecoded (an RPC
    // error still fails the call): for a caller that reads a large answer
    // itself instead of copying it out of a decoded object.
    [[nodiscard]] QCoro::Task<QByteArray> invokeForBytes(TlObjectPtr request);
    // Fails what is pending with "Client closed", writes a dirty session and
    // releases the connection. The client never reopens.
    [[nodiscard]] QCoro::Task<> close();

    bool isConnected() const;
    bool isClosed() const;
    int dcId() const;
    bool autoReconnect() const;
    void setAutoReconnect(bool on);
    // Set once the account is known to be signed in.
    void setAuthorized(bool on);

    // Every update that passes the state checks, in arrival order.
    void addUpdateHandler(UpdateHandler handler);
    // The account's update state and the rest of its handler lists.
    UpdateState& updates();

    // For the owner and tests: the key, salt and session in use.
    QByteArray authKey() const;
    std::int64_t serverSalt() const;
    std::int64_t sessionId() const;
    std::int64_t timeOffset() const;
    PeerCache& peers();

    // Data centres. migrateTo moves this client with a new key and session
    // (concurrent moves share one); the per-DC keys are what its senders use,
    // written to the session file under "dc_keys".
    [[nodiscard]] QCoro::Task<> migrateTo(int dcId);
    void recordDcKey(int dcId, const QByteArray& key);
    void forgetDcKey(int dcId);
    std::optional<QByteArray> persistedKeyFor(int dcId) const;
    // Before connecting: the key to use instead of a handshake, and the
    // service's time as the client that remembered the key knows it.
    void seedAuthKey(const QByteArray& key, std::int64_t timeOffset);
    // Another client's key, salt and time offset.
    void copyAuthFrom(const MtpClient& other);
    // Sender clients per DC, in the order they were made; closed with this client.
    std::vector<std::shared_ptr<MtpClient>> getSendersFor(int dcId) const;
    void addSender(int dcId, std::shared_ptr<MtpClient> sender);
    // Takes the DC's senders out of the cache (the caller closes them).
    std::vector<std::shared_ptr<MtpClient>> takeSenders(int dcId);
    // Per-DC single flight for gathering senders.
    kelpbox::SingleFlight<SenderShortfall>& senderFlight(int dcId);
    // Counts one more key made for `dcId` after the data centre lost one;
    // false, counting nothing, when that happened as often as the timings
    // allow within their window.
    bool takeKeyRenewal(int dcId);
    // How long until the rate lets another key be made for `dcId`; 0 when it does now.
    std::chrono::seconds keyRenewalWait(int dcId) const;
    // A sender whose data centre lost its key: every call fails with
    // AuthKeyLostError until its owner replaces it.
    bool keyLost() const;
    // The key whose loss a call of it met: the one it dropped, or, while its
    // receive loop has not yet read the loss a write met, the one it holds.
    QByteArray lostKey() const;
    // The data centre lost `lost`, the key this client uses (its senders on
    // the same DC share it): a new one is made once for that loss, however
    // many notice it, within the rate (KeyRenewalWaitError past it); a key
    // already made in its place is kept. AuthKeyLostError when the client
    // no longer reconnects.
    [[nodiscard]] QCoro::Task<> renewLostKey(QByteArray lost);

    // What a sender is made from.
    const ServiceConfig& config() const;
    QString apiHash() const;
    std::int64_t apiId() const;
    const MtpClientOptions& options() const;
    const MtpClientTimings& timings() const;
    QString loggerName() const;
    bool authorized() const;
    // Starts the account's update state and timers, once.
    void startUpdates();
    // After a log-out: no key, salt 0, not authorised, no reconnection, no
    // pending session write, an empty peer cache and no session file.
    void forgetAccount();

    struct Impl;

    // Whether the client is closed, asked where it may be gone: true once
    // close() ran or the client was destroyed. Work that may outlive the call
    // that started it (a pool made again for a transfer that has ended) asks
    // this after every wait before it touches the client again.
    class Watch {
    public:
        bool closed() const;

    private:
        friend class MtpClient;
        explicit Watch(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
        std::shared_ptr<const Impl> impl_;
    };
    Watch watch() const;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace korallo
