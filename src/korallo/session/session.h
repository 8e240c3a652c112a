#pragma once

// One MTProto session as bytes in and bytes out: message ids, sequence
// numbers, salts, acknowledgements, containers, gzip and the service
// messages. It owns no socket and no timer; the client feeds it what the
// transport read, writes what it hands back and keeps the clock running.

#include "base/clock.h"
#include "base/errors.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/tl/tl_object.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace korallo {

class TlDecoder;

// A request the server turned down for its salt, time or sequence number;
// sent again with a new message id. `code` is the notification's (16 and 17
// time, 32 and 33 sequence, 48 salt), 0 for a key made again.
class RetryWithNewSalt : public kelpbox::Exception {
public:
    explicit RetryWithNewSalt(int code = 0) : kelpbox::Exception(QStringLiteral("retry with new salt")), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

struct FutureSalt {
    std::int32_t validSince = 0;
    std::int32_t validUntil = 0;
    std::int64_t salt = 0;
};

// What the client has to do after the session read a message.
struct SessionEvent {
    enum class Kind {
        Reply,      // `bytes` answer the request `msgId`
        Retry,      // the request `msgId` must be sent again (RetryWithNewSalt), for `code`
        BadMsg,     // the request `msgId` failed with bad_msg_notification `code`
        Update,     // `bytes` is a message that is not a reply or a service message
        Send,       // `bytes` is a service body to send, not content-related
        Changed,    // the salt or the server's time changed: the session file is out of date
    };
    SessionEvent(Kind k, std::int64_t id = 0, int c = 0, QByteArray b = {})
        : kind(k), msgId(id), code(c), bytes(std::move(b)) {}

    Kind kind;
    std::int64_t msgId = 0;
    int code = 0;
    QByteArray bytes;
};

// One encrypted packet ready for the transport.
struct OutgoingPacket {
    QByteArray bytes;
    std::int64_t msgId = 0;     // the request's own id
    std::int64_t carrierId = 0; // the container's id, or msgId
};

class MtpSession {
public:
    // Replies and service bodies above this size go out as gzip_packed when that is shorter.
    static constexpr qsizetype kGzipThreshold = 511;
    // Acknowledgements flush at once from this many on.
    static constexpr int kAckFlushCount = 10;
    static constexpr int kMaxAcksPerMessage = 8192;

    MtpSession(kelpbox::Clock& clock, kelpbox::Random& random);

    // ---- key, salt, identity
    void setAuthKey(QByteArray key);
    const QByteArray& authKey() const { return authKey_; }
    bool hasAuthKey() const { return !authKey_.isEmpty(); }
    std::int64_t salt() const { return salt_; }
    void setSalt(std::int64_t salt) { salt_ = salt; }
    std::int64_t sessionId() const { return sessionId_; }
    std::int64_t timeOffset() const { return timeOffset_; }
    // Message ids made from here on follow the server's clock, also the very next one.
    void setTimeOffset(std::int64_t seconds);
    int contentSent() const { return contentSent_; }
    std::int64_t lastMsgId() const { return lastMsgId_; }
    // A new session id, sequence numbers from 0, message ids from the clock.
    void resetSession();

    // ---- ids
    std::int64_t genMsgId();
    std::int32_t nextSeqNo(bool contentRelated);

    // ---- sending
    // A request body: gzip when it pays, pending acknowledgements in front of
    // it in one container, encrypted. The request stays pending until a
    // reply, a notification or forget().
    OutgoingPacket sealRequest(const QByteArray& body);
    // A service body that expects no reply (not content-related).
    QByteArray sealService(const QByteArray& body);
    // The acknowledgement bodies to send now (at most 8192 ids each); the set is emptied.
    std::vector<QByteArray> takeAcks();
    // Drops a pending request (timed out, or failed on the client's side).
    void forget(std::int64_t msgId);
    // Fails every pending request: the caller retries them on a new connection.
    std::vector<std::int64_t> takeAllPending();
    bool isPending(std::int64_t msgId) const { return pending_.count(msgId) != 0; }
    std::size_t pendingCount() const { return pending_.size(); }

    // ---- acknowledgements
    void queueAck(std::int64_t msgId, std::int32_t seqNo);
    void forceAck(std::int64_t msgId);
    bool hasAcks() const { return !acks_.isEmpty(); }
    bool ackFlushDue() const { return acks_.size() >= kAckFlushCount; }
    const QList<std::int64_t>& pendingAcks() const { return acks_; }
    void dropAcks() { acks_.clear(); }

    // ---- receiving
    // Opens a server packet (key id, message key in constant time, session id)
    // and reads it.
    std::vector<SessionEvent> receive(const QByteArray& packet);
    // Reads an opened message: its container, gzip, reply or service message.
    std::vector<SessionEvent> receiveMessage(const MtpMessage& message);

    // ---- future salts
    const std::vector<FutureSalt>& futureSalts() const { return futureSalts_; }
    // The first salt valid at the server's time now; true when the salt changed.
    bool swapSaltIfNeeded();

private:
    struct Pending {
        std::int64_t carrierId;
    };

    void readTop(std::int64_t msgId, const QByteArray& body, std::vector<SessionEvent>& out);
    void readInner(std::int64_t msgId, const QByteArray& body, int depth, std::vector<SessionEvent>& out);
    bool readService(std::int64_t msgId, std::uint32_t id, TlDecoder& d, std::vector<SessionEvent>& out);
    void readFutureSalts(TlDecoder& d, std::vector<SessionEvent>& out);
    // A notification names a request or the container that carried it.
    std::vector<std::int64_t> takeNamed(std::int64_t msgId);
    QByteArray wrap(std::int64_t msgId, std::int32_t seqNo, const QByteArray& body) const;

    kelpbox::Clock& clock_;
    kelpbox::Random& random_;
    QByteArray authKey_;
    std::int64_t salt_ = 0;
    std::int64_t sessionId_ = 0;
    std::int64_t timeOffset_ = 0;
    std::int64_t lastMsgId_ = 0;
    int contentSent_ = 0;
    std::map<std::int64_t, Pending> pending_;
    QList<std::int64_t> acks_;
    std::vector<FutureSalt> futureSalts_;
};

// A reply's bytes as an object: a boxed vector, a Bool, gzip_packed around
// any of them, or a registry object. rpc_error fails with its TgError.
TlObjectPtr decodeResponse(const QByteArray& bytes);

// Reads a little-endian 64-bit number from 8 random bytes.
std::int64_t randomInt64(kelpbox::Random& random);

} // namespace korallo
