/*
 * Turns request bodies into encrypted packets and decrypted server messages into events for the
 * client. sealRequest() draws ids and sequence numbers, adds queued acknowledgements and records
 * the request in pending_; receive() decrypts and passes the message through readTop(),
 * readInner() and readService(). Replies and notifications take requests out of pending_ again, so
 * a request is settled once. Service messages also change the salt, time offset and session id
 * that later packets are sealed with, so an auth key must be set before sealing or receiving, and
 * events should be handled in order.
 */
#include "korallo/session/session.h"

#include "base/errors.h"
#include "korallo/session/gzip.h"
#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"

#include <QtEndian>

#include <algorithm>

namespace korallo {

namespace {

constexpr std::uint32_t kMsgContainer = 0x73f1f8dc;
constexpr std::uint32_t kBoolTrue = 0x997275b5;
constexpr std::uint32_t kBoolFalse = 0xbc799737;
constexpr std::uint32_t kMsgResendAnsReq = 0x8610baeb;
// Enough room for every message a container may hold; deeper nesting is not TL.
constexpr int kMaxInnerDepth = 2;

QList<std::int64_t> readLongs(TlDecoder& d) {
    d.readUint32(); // the vector's id, not checked
    const std::uint32_t count = d.readUint32();
    // The count comes from the wire, so it is held against the bytes left, 8 for each id, before
    // reserve() allocates for it.
    if (qsizetype(count) > d.remaining() / 8)
        throw kelpbox::RangeError(QStringLiteral("Vector longer than its message"));
    QList<std::int64_t> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        out.append(d.readInt64());
    return out;
}

QByteArray encodeAck(const QList<std::int64_t>& ids) { return encodeMsgsAck(ids); }

} // namespace

std::int64_t randomInt64(kelpbox::Random& random) {
    const QByteArray bytes = random.bytes(8);
    return qFromLittleEndian<std::int64_t>(bytes.constData());
}

// The clock and the random source are kept by reference and must outlive the session.
MtpSession::MtpSession(kelpbox::Clock& clock, kelpbox::Random& random)
    : clock_(clock), random_(random), sessionId_(randomInt64(random)) {}

void MtpSession::setAuthKey(QByteArray key) { authKey_ = std::move(key); }

// The auth key, salt, time offset, pending requests and queued acknowledgements are kept; a caller
// that wants those gone must clear them itself.
void MtpSession::resetSession() {
    sessionId_ = randomInt64(random_);
    contentSent_ = 0;
    lastMsgId_ = 0;
}

void MtpSession::setTimeOffset(std::int64_t seconds) {
    // An unchanged offset must not reset lastMsgId_, or an id made within the same microsecond
    // could be issued twice.
    if (seconds == timeOffset_)
        return;
    timeOffset_ = seconds;
    // Ids made before came from the other clock, possibly far ahead of this one.
    lastMsgId_ = 0;
}

// The high 32 bits hold the server's time in seconds and the low ones the fraction in nanoseconds:
// 10.5 s gives (10 << 32) | 500000000. Client ids must be divisible by 4.
std::int64_t MtpSession::genMsgId() {
    const std::int64_t t = kelpbox::toEpochMicros(clock_.now()) + timeOffset_ * 1'000'000;
    std::int64_t seconds = t / 1'000'000;
    std::int64_t fraction = t % 1'000'000;
    // Division in C++ rounds toward zero, so a time before the epoch needs a borrow: t = -1 gives
    // 0 and -1, corrected to -1 second and 999999.
    if (fraction < 0) {
        fraction += 1'000'000;
        --seconds;
    }
    const std::int64_t candidate = std::int64_t(std::uint64_t(seconds) << 32) | ((fraction * 1000) & ~std::int64_t(3));
    // If the clock stands still or steps back, the last id plus 4 keeps ids rising and still
    // divisible by 4.
    lastMsgId_ = candidate > lastMsgId_ ? candidate : lastMsgId_ + 4;
    return lastMsgId_;
}

// Content-related messages get odd numbers and advance the counter, others get the even number at
// its current value. Content, service, content from a new session gives 1, 2, 3.
std::int32_t MtpSession::nextSeqNo(bool contentRelated) {
    if (!contentRelated)
        return 2 * contentSent_;
    return 2 * contentSent_++ + 1;
}

// Lays out the 16-byte header (id, sequence number, length) and the body. The same form serves a
// message inside a container and the outermost one.
QByteArray MtpSession::wrap(std::int64_t msgId, std::int32_t seqNo, const QByteArray& body) const {
    TlEncoder e;
    e.writeInt64(msgId);
    e.writeInt32(seqNo);
    e.writeUint32(std::uint32_t(body.size()));
    e.writeRaw(body);
    return e.toBytes();
}

OutgoingPacket MtpSession::sealRequest(const QByteArray& plainBody) {
    if (!hasAuthKey())
        throw kelpbox::StateError(QStringLiteral("No auth key"));
    QByteArray body = plainBody;
    // A large body whose first 4 KiB do not shrink is taken as
    // incompressible (file parts are) and not deflated whole: that would cost
    // more than sending it.
    constexpr qsizetype kProbe = 4096;
    // Bodies up to 8192 bytes skip the probe; above that only the first 4096 bytes are
    // test-packed.
    const bool worthTrying = body.size() <= 2 * kProbe || gzipCompress(body.first(kProbe)).size() < kProbe;
    if (body.size() > kGzipThreshold && worthTrying) {
        const QByteArray packed = gzipCompress(body);
        if (packed.size() < body.size()) {
            TlEncoder e;
            e.writeUint32(tg::GzipPacked::kId);
            e.writeBytes(packed);
            // Only worth it when the wrapped form is still shorter.
            if (e.size() < body.size())
                body = e.toBytes();
        }
    }
    OutgoingPacket out;
    // The request's id is drawn first and the container's last, so the container's id is higher
    // than those of the messages in it. For the first request of a session with acknowledgements
    // queued, the sequence numbers are 1 for the request and 2 for both the acknowledgement and
    // the container.
    out.msgId = genMsgId();
    const std::int32_t seqNo = nextSeqNo(true);
    QByteArray message;
    if (!acks_.isEmpty()) {
        const QList<std::int64_t> ids = std::exchange(acks_, {});
        const std::int64_t ackId = genMsgId();
        const QByteArray ack = wrap(ackId, nextSeqNo(false), encodeAck(ids));
        const QByteArray request = wrap(out.msgId, seqNo, body);
        TlEncoder c;
        c.writeUint32(kMsgContainer);
        c.writeUint32(2);
        c.writeRaw(ack);
        c.writeRaw(request);
        out.carrierId = genMsgId();
        message = wrap(out.carrierId, nextSeqNo(false), c.toBytes());
    } else {
        out.carrierId = out.msgId;
        message = wrap(out.msgId, seqNo, body);
    }
    out.bytes = serializeEncryptedRaw(authKey_, message, salt_, sessionId_, random_);
    // Recorded only after sealing, so an exception above leaves no request waiting for a reply.
    // The carrier id lets takeNamed() find the request when the server names the container.
    pending_[out.msgId] = Pending{out.carrierId};
    return out;
}

QByteArray MtpSession::sealService(const QByteArray& body) {
    if (!hasAuthKey())
        throw kelpbox::StateError(QStringLiteral("No auth key"));
    // Nothing is added to pending_, so a later notification about this id matches no request.
    const std::int64_t msgId = genMsgId();
    return serializeEncryptedRaw(authKey_, wrap(msgId, nextSeqNo(false), body), salt_, sessionId_, random_);
}

std::vector<QByteArray> MtpSession::takeAcks() {
    std::vector<QByteArray> out;
    const QList<std::int64_t> ids = std::exchange(acks_, {});
    // 8193 queued ids give two bodies, of 8192 and 1. They are plain bodies that still have to be
    // sealed.
    for (qsizetype at = 0; at < ids.size(); at += kMaxAcksPerMessage)
        out.push_back(encodeAck(ids.mid(at, kMaxAcksPerMessage)));
    return out;
}

void MtpSession::forget(std::int64_t msgId) { pending_.erase(msgId); }

std::vector<std::int64_t> MtpSession::takeAllPending() {
    std::vector<std::int64_t> ids;
    // The map is ordered by key, so the ids come out in ascending order.
    for (const auto& [id, p] : pending_)
        ids.push_back(id);
    pending_.clear();
    return ids;
}

void MtpSession::queueAck(std::int64_t msgId, std::int32_t seqNo) {
    // An odd sequence number marks a content-related message, which the server expects to see
    // acknowledged; an even one needs none.
    if ((seqNo & 1) == 0)
        return;
    forceAck(msgId);
}

void MtpSession::forceAck(std::int64_t msgId) {
    // A message the server sends again before the queue is flushed is listed once.
    if (!acks_.contains(msgId))
        acks_.append(msgId);
}

std::vector<SessionEvent> MtpSession::receive(const QByteArray& packet) {
    if (!hasAuthKey())
        throw kelpbox::StateError(QStringLiteral("No auth key"));
    return receiveMessage(deserializeEncrypted(packet, authKey_, sessionId_));
}

std::vector<SessionEvent> MtpSession::receiveMessage(const MtpMessage& message) {
    std::vector<SessionEvent> out;
    // Queued before the body is read, so a message whose body fails to parse is still
    // acknowledged.
    queueAck(message.msgId, message.seqNo);
    readTop(message.msgId, message.body, out);
    return out;
}

void MtpSession::readTop(std::int64_t msgId, const QByteArray& body, std::vector<SessionEvent>& out) {
    TlDecoder d(body);
    if (d.readUint32() != kMsgContainer) {
        // The whole body is passed on, as readInner() reads the constructor id again. Depth starts
        // at 0 here and at 1 for messages from a container.
        readInner(msgId, body, 0, out);
        return;
    }
    const std::uint32_t count = d.readUint32();
    // Each inner message takes at least its 16-byte header.
    if (qsizetype(count) > d.remaining() / 16)
        throw kelpbox::RangeError(QStringLiteral("Container longer than its message"));
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int64_t innerId = d.readInt64();
        const std::int32_t innerSeq = d.readInt32();
        const std::uint32_t length = d.readUint32();
        const QByteArray inner = d.readRawBytes(length);
        // Each inner message is judged by its own sequence number, apart from the container's.
        queueAck(innerId, innerSeq);
        readInner(innerId, inner, 1, out);
    }
}

void MtpSession::readInner(std::int64_t msgId, const QByteArray& body, int depth, std::vector<SessionEvent>& out) {
    TlDecoder d(body);
    const std::uint32_t id = d.readUint32();
    if (id == tg::RpcResultObj::kId) {
        const std::int64_t reqMsgId = d.readInt64();
        // The erase is also the test: a second reply, or one to a forgotten request, finds no
        // entry and is dropped. The 12 bytes cut off are the constructor id (4) and the request id
        // (8).
        if (pending_.erase(reqMsgId) != 0)
            out.push_back({SessionEvent::Kind::Reply, reqMsgId, 0, body.sliced(12)});
        return;
    }
    if (id == tg::GzipPacked::kId) {
        // A bare message may be packed twice (depth 0, then 1) and a message from a container
        // once; one more layer throws.
        if (depth >= kMaxInnerDepth)
            throw kelpbox::FormatError(QStringLiteral("Nested gzip_packed"));
        QByteArray inflated;
        try {
            inflated = gzipInflate(d.readBytesView());
        } catch (const kelpbox::FormatError&) {
            return; // over the cap or damaged: this message alone is dropped
        }
        // Called outside the try block, so errors found in the unpacked body reach the caller
        // instead of being swallowed.
        readInner(msgId, inflated, depth + 1, out);
        return;
    }
    if (readService(msgId, id, d, out))
        return;
    out.push_back({SessionEvent::Kind::Update, msgId, 0, body});
}

// A container id matches through carrierId, while a request sent bare has the same value in both
// places. Matches are erased, so a repeated notification yields nothing.
std::vector<std::int64_t> MtpSession::takeNamed(std::int64_t msgId) {
    std::vector<std::int64_t> ids;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->first == msgId || it->second.carrierId == msgId) {
            ids.push_back(it->first);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return ids;
}

// Expects d just behind the constructor id. Returns true when the message is dealt with and false
// when the caller should report it as an update; unused fields are still read because the later
// ones follow them.
bool MtpSession::readService(std::int64_t msgId, std::uint32_t id, TlDecoder& d, std::vector<SessionEvent>& out) {
    using K = SessionEvent::Kind;
    switch (id) {
    case tg::MsgDetailedInfoObj::kId:
        // The first id is skipped; the second names the server's answer and is the one
        // acknowledged.
        d.readInt64();
        forceAck(d.readInt64());
        return true;
    case tg::MsgNewDetailedInfo::kId:
        forceAck(d.readInt64());
        return true;
    case tg::MsgResendReqObj::kId:
    case kMsgResendAnsReq:
        for (std::int64_t asked : readLongs(d))
            forceAck(asked);
        return true;
    case tg::NewSessionCreated::kId: {
        d.readInt64(); // first_msg_id
        d.readInt64(); // unique_id
        // The new salt applies to packets sealed from now on; pending requests are left waiting.
        salt_ = d.readInt64();
        out.push_back({K::Changed});
        return true;
    }
    case tg::BadServerSalt::kId: {
        const std::int64_t bad = d.readInt64();
        d.readInt32();
        d.readInt32();
        // The salt is stored before the Retry events are made, so requests sealed again in
        // response already carry it.
        salt_ = d.readInt64();
        out.push_back({K::Changed});
        for (std::int64_t request : takeNamed(bad))
            out.push_back({K::Retry, request, 48});
        return true;
    }
    case tg::BadMsgNotificationObj::kId: {
        const std::int64_t bad = d.readInt64();
        d.readInt32();
        const std::int32_t code = d.readInt32();
        // The high half of a server message id is its time in seconds. If it says 1000 while the
        // local clock says 940, the offset becomes 60; lastMsgId_ is cleared so that ids may also
        // move back.
        if (code == 16 || code == 17) {
            // The server's clock: the notification's own id carries its time.
            timeOffset_ = (msgId >> 32) - kelpbox::toEpochMicros(clock_.now()) / 1'000'000;
            lastMsgId_ = 0;
            out.push_back({K::Changed}); // the saved offset is out of date
        } else if (code == 32 || code == 33) {
            contentSent_ = 0;
            sessionId_ = randomInt64(random_);
            lastMsgId_ = 0;
            for (std::int64_t request : takeAllPending())
                out.push_back({K::Retry, request, code});
            return true;
        }
        // Time and salt errors can be cured by sending again; other codes that get here are
        // reported as failures of the named request.
        const bool retry = code == 16 || code == 17 || code == 48;
        for (std::int64_t request : takeNamed(bad))
            out.push_back({retry ? K::Retry : K::BadMsg, request, code});
        return true;
    }
    case tg::FutureSaltsObj::kId:
        readFutureSalts(d, out);
        return true;
    case tg::MsgsStateReqObj::kId: {
        const QList<std::int64_t> asked = readLongs(d);
        QByteArray info;
        info.reserve(asked.size());
        // One status byte for each id, in the order asked, as the bytes carry no ids of their own.
        for (std::int64_t a : asked)
            info.append(char(acks_.contains(a) ? 4 : 1));
        out.push_back({K::Send, 0, 0, encodeMsgsStateInfo(msgId, info)});
        return true;
    }
    // These need no action, but must be recognised here or they would reach the client as updates.
    case tg::PongObj::kId:
    case tg::RpcAnswerUnknown::kId:
    case tg::DestroySessionNone::kId:
    case tg::MsgsAckObj::kId:
    case tg::MsgsAllInfoObj::kId:
    case tg::RpcAnswerDropped::kId:
    case tg::RpcAnswerDroppedRunning::kId:
    case tg::DestroySessionOk::kId:
        return true;
    default:
        return false;
    }
}

void MtpSession::readFutureSalts(TlDecoder& d, std::vector<SessionEvent>& out) {
    const std::int64_t reqMsgId = d.readInt64();
    const std::int32_t now = d.readInt32();
    const std::uint32_t count = d.readUint32();
    // Entries come without a constructor id: two 4-byte times and an 8-byte salt make 16 bytes
    // each.
    if (qsizetype(count) > d.remaining() / 16)
        throw kelpbox::RangeError(QStringLiteral("Salt list longer than its message"));
    std::vector<FutureSalt> salts;
    for (std::uint32_t i = 0; i < count; ++i) {
        FutureSalt s;
        s.validSince = d.readInt32();
        s.validUntil = d.readInt32();
        s.salt = d.readInt64();
        salts.push_back(s);
    }
    // Ordered by expiry, so that swapSaltIfNeeded() meets the salt that runs out soonest first.
    std::stable_sort(salts.begin(), salts.end(),
                     [](const FutureSalt& a, const FutureSalt& b) { return a.validUntil < b.validUntil; });
    // The list is replaced even when no request is waiting for it; only the Reply event depends on
    // that.
    futureSalts_ = salts;
    if (pending_.erase(reqMsgId) == 0)
        return;
    // The boxed form, which the registry reads as future_salts.
    TlEncoder e;
    e.writeUint32(tg::FutureSaltsObj::kId);
    e.writeInt64(reqMsgId);
    e.writeInt32(now);
    e.writeUint32(TlEncoder::kVectorId);
    e.writeUint32(std::uint32_t(salts.size()));
    for (const FutureSalt& s : salts) {
        e.writeUint32(tg::FutureSaltObj::kId);
        e.writeInt32(s.validSince);
        e.writeInt32(s.validUntil);
        e.writeInt64(s.salt);
    }
    out.push_back({SessionEvent::Kind::Reply, reqMsgId, 0, e.toBytes()});
}

// The start of a salt's window counts and its end does not. With windows 100 to 200 and 150 to
// 300, time 160 picks the first salt and time 200 the second. No event is made, so the return
// value is the caller's only sign that the salt changed.
bool MtpSession::swapSaltIfNeeded() {
    if (futureSalts_.empty())
        return false;
    const std::int64_t now = kelpbox::toEpochMicros(clock_.now()) / 1'000'000 + timeOffset_;
    for (const FutureSalt& s : futureSalts_) {
        if (s.validSince <= now && now < s.validUntil) {
            if (s.salt == salt_)
                return false;
            salt_ = s.salt;
            return true;
        }
    }
    return false;
}

TlObjectPtr decodeResponse(const QByteArray& bytes) {
    TlDecoder d(bytes);
    const std::uint32_t id = d.readUint32();
    switch (id) {
    case TlEncoder::kVectorId: {
        const std::uint32_t count = d.readUint32();
        // Each item is a boxed object with a constructor id of at least 4 bytes, which bounds a
        // believable count.
        if (qsizetype(count) > d.remaining() / 4)
            throw kelpbox::RangeError(QStringLiteral("Vector longer than its message"));
        QList<TlObjectPtr> items;
        for (std::uint32_t i = 0; i < count; ++i)
            items.append(decodeObject(d));
        return std::make_shared<VectorResult>(std::move(items));
    }
    case tg::RpcErrorObj::kId: {
        const std::int32_t code = d.readInt32();
        throw rpcErrorFromCode(code, d.readString());
    }
    case tg::GzipPacked::kId: {
        // Unlike in readInner(), a damaged or oversized payload is not swallowed here: the
        // exception goes to whoever decodes the reply.
        const QByteArray inflated = gzipInflate(d.readBytesView());
        // One level: a reply is never packed twice.
        if (inflated.size() >= 4 && qFromLittleEndian<std::uint32_t>(inflated.constData()) == tg::GzipPacked::kId)
            throw kelpbox::FormatError(QStringLiteral("Nested gzip_packed"));
        return decodeResponse(inflated);
    }
    case kBoolTrue:
        return std::make_shared<BoolValue>(true);
    case kBoolFalse:
        return std::make_shared<BoolValue>(false);
    default: {
        // d has already consumed the constructor id that decodeObject() needs to choose the type,
        // so reading starts over on a fresh decoder.
        TlDecoder whole(bytes);
        return decodeObject(whole);
    }
    }
}

} // namespace korallo
