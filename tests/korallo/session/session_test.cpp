// The session as bytes: what it seals is opened the way the server opens it,
// and what the server would send is fed in as sealed packets.

#include "korallo/session/gzip.h"
#include "korallo/session/session.h"

#include "base/virtual_clock.h"
#include "korallo/mtproto/envelope.h"
#include "korallo/test_helpers.h"
#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"
#include "korallo/tl/tl_encoder.h"
#include "support/fake_dc/fake_dc.h"
#include "support/tl_wire.h"

#include <gtest/gtest.h>

namespace korallo {
namespace {

using kelpbox::testing::le32;
using kelpbox::testing::le64;
using kelpbox::testing::tlBytes;
using korallo::testing::ClientMessage;
using korallo::testing::openClientPacket;
using korallo::testing::sealServerMessage;
using K = SessionEvent::Kind;

// Constructor ids as numbers; le32 puts them on the wire with the low byte first.
constexpr std::uint32_t kVector = 0x1cb5c415;
constexpr std::uint32_t kContainer = 0x73f1f8dc;

// A boxed vector of 64-bit ids: constructor, count, then 8 bytes for each id. Three ids take 4 + 4
// + 24 = 32 bytes, and an empty list is still a valid 8-byte vector.
QByteArray longs(const QList<std::int64_t>& ids) {
    QByteArray out = le32(kVector) + le32(std::uint32_t(ids.size()));
    for (std::int64_t id : ids)
        out += le64(std::uint64_t(id));
    return out;
}

// The result follows the request id with no length of its own, so it runs to the end of the
// message body.
QByteArray rpcResult(std::int64_t reqMsgId, const QByteArray& result) {
    return le32(0xf35c6d01) + le64(std::uint64_t(reqMsgId)) + result;
}

// The 1 fills the field for the bad message's seqno; the tests vary only the id and the code.
QByteArray badMsg(std::int64_t bad, int code) { return le32(0xa7eff811) + le64(std::uint64_t(bad)) + le32(1) + le32(code); }

struct Inner {
    std::int64_t msgId;
    std::int32_t seqNo;
    QByteArray body;
};

// Each inner message has a 16-byte header: id (8), seqno (4) and body length (4). The length is
// taken from the body, so a test that needs a false count has to write the container by hand.
QByteArray container(const QList<Inner>& messages) {
    QByteArray out = le32(kContainer) + le32(std::uint32_t(messages.size()));
    for (const Inner& m : messages)
        out += le64(std::uint64_t(m.msgId)) + le32(std::uint32_t(m.seqNo)) + le32(std::uint32_t(m.body.size())) + m.body;
    return out;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. A wrong constructor is therefore reported and reading goes on.
std::vector<Inner> openContainer(const QByteArray& body) {
    TlDecoder d(body);
    EXPECT_EQ(d.readUint32(), kContainer);
    std::vector<Inner> out;
    const std::uint32_t n = d.readUint32();
    for (std::uint32_t i = 0; i < n; ++i) {
        Inner m;
        m.msgId = d.readInt64();
        m.seqNo = d.readInt32();
        m.body = d.readRawBytes(d.readUint32());
        out.push_back(m);
    }
    return out;
}

// A session with a key, and a server side that seals messages for it.
struct Fixture {
    // The order of these members matters: the session is built from the clock and the generator,
    // and the key is drawn from the generator, so both have to exist first.
    kelpbox::VirtualClock clock;
    kelpbox::SecureRandom& random = kelpbox::SecureRandom::instance();
    MtpSession session{clock, random};
    QByteArray key = random.bytes(256);
    std::int64_t serverMsgId = 0;

    Fixture() {
        session.setAuthKey(key);
        session.setSalt(0x5a17);
        // The server's ids carry the clock's seconds in the high 32 bits and start at 1 in the low
        // half. Steps of 4 keep them at 1 modulo 4, the form a server's reply has; the client's
        // own ids are 0 modulo 4.
        serverMsgId = (kelpbox::toEpochMicros(clock.now()) / 1'000'000) << 32 | 1;
    }
    // Seals with the salt and session id the session has at this moment, so feeding still works
    // after a test has changed either. The id moves before sealing, which leaves serverMsgId equal
    // to the id of the message just fed. The default seqno is odd, so the message will be queued
    // for acknowledgement; tests that count acknowledgements pass 2.
    std::vector<SessionEvent> feed(const QByteArray& body, std::int32_t seqNo = 1) {
        serverMsgId += 4;
        return session.receive(sealServerMessage(key, session.salt(), session.sessionId(), serverMsgId, seqNo, body));
    }
    ClientMessage open(const QByteArray& packet) { return openClientPacket(packet, key); }
};

TEST(MtpSession, MessageIdsAndSequenceNumbers) {
    Fixture f;
    // The same microsecond twice: the second id is the first plus 4.
    const std::int64_t a = f.session.genMsgId();
    // The virtual clock has not moved between the two calls, so only the step of 4 keeps the ids
    // distinct and still divisible by 4.
    const std::int64_t b = f.session.genMsgId();
    EXPECT_EQ(a % 4, 0);
    EXPECT_EQ(b, a + 4);
    EXPECT_EQ(a >> 32, kelpbox::toEpochMicros(f.clock.now()) / 1'000'000);
    f.clock.advance(std::chrono::milliseconds(1500));
    const std::int64_t c = f.session.genMsgId();
    EXPECT_GT(c, b);
    EXPECT_EQ(c % 4, 0);
    // The low half is the sub-second part in nanoseconds.
    EXPECT_EQ(std::uint32_t(c), 500'000'000u);
    // A time offset moves the seconds.
    f.session.setTimeOffset(100);
    // The clock stands where it stood for c, so the whole difference of 100 seconds comes from the
    // offset.
    EXPECT_EQ(f.session.genMsgId() >> 32, (c >> 32) + 100);

    // With n content-related messages sent so far, a content-related one gets 2n + 1 and raises n,
    // and another gets 2n. From n = 0 this gives 1, then 2 (n = 1), 3, 5 (n = 2) and 6 (n = 3).
    const std::int32_t expected[][2] = {{1, 1}, {0, 2}, {1, 3}, {1, 5}, {0, 6}};
    for (const auto& [content, seq] : expected)
        EXPECT_EQ(f.session.nextSeqNo(content != 0), seq);
    // A reset starts both the count and the last id afresh, so the next content-related message is
    // number 1 again.
    f.session.resetSession();
    EXPECT_EQ(f.session.nextSeqNo(true), 1);
    EXPECT_EQ(f.session.lastMsgId(), 0);
}

TEST(MtpSession, RequestBodiesAreGzippedOnlyWhenThatPays) {
    Fixture f;
    // Zeros compress very well, so the 511-byte row stays plain because of its size alone. Random
    // bytes do not shrink, so the second row stays plain because packing gains nothing. Only the
    // last row is both large enough and smaller when packed.
    const struct {
        const char* name;
        QByteArray body;
        bool packed;
    } rows[] = {
        {"511 bytes", QByteArray(511, '\0'), false},
        {"512 random bytes", f.random.bytes(512), false},
        {"4 KiB of zeros", QByteArray(4096, '\0'), true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const OutgoingPacket p = f.session.sealRequest(r.body);
        const ClientMessage m = f.open(p.bytes);
        // With no acknowledgement waiting, the request travels alone, and the outer message id is
        // the request's own.
        EXPECT_EQ(m.msgId, p.msgId);
        EXPECT_EQ(m.sessionId, f.session.sessionId());
        EXPECT_EQ(m.salt, 0x5a17);
        EXPECT_EQ(m.seqNo % 2, 1);
        TlDecoder d(m.body);
        if (r.packed) {
            EXPECT_EQ(d.readUint32(), tg::GzipPacked::kId);
            // The packed form is the constructor followed by a length-prefixed byte string with
            // the gzip stream; unpacking it has to give back the exact request.
            EXPECT_EQ(gzipInflate(d.readBytesView()), r.body);
        } else {
            EXPECT_EQ(m.body, r.body);
        }
    }
}

TEST(MtpSession, AcknowledgementsRideInFrontOfTheNextRequest) {
    Fixture f;
    // Even seqnos (service messages) are never acknowledged.
    f.session.queueAck(100, 2);
    EXPECT_FALSE(f.session.hasAcks());
    // An odd seqno marks a content-related message, which has to be acknowledged.
    for (std::int64_t id : {104, 108, 112})
        f.session.queueAck(id, 1);
    // Sealing takes the queued ids along. The packet's msgId remains the request's, which is what
    // a reply will name, while carrierId is the id of the container around it.
    const OutgoingPacket p = f.session.sealRequest(le32(0xc4f9186b));
    EXPECT_FALSE(f.session.hasAcks());
    EXPECT_NE(p.carrierId, p.msgId);
    const ClientMessage m = f.open(p.bytes);
    EXPECT_EQ(m.msgId, p.carrierId);
    EXPECT_EQ(m.seqNo % 2, 0);
    const auto inner = openContainer(m.body);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(inner[0].body, le32(0x62d6b459) + longs({104, 108, 112}));
    EXPECT_EQ(inner[0].seqNo, 2); // not content-related: 2n after the request took n = 0
    EXPECT_EQ(inner[1].msgId, p.msgId);
    EXPECT_EQ(inner[1].seqNo, 1);
    EXPECT_EQ(inner[1].body, le32(0xc4f9186b));
    // Ids: the request's, then the acknowledgement's, then the container's.
    EXPECT_LT(inner[1].msgId, inner[0].msgId);
    EXPECT_LT(inner[0].msgId, m.msgId);

    // The tenth queued id makes the flush due; a flush splits at 8192 ids.
    for (std::int64_t id = 1; id <= 9; ++id)
        f.session.queueAck(id * 4, 1);
    EXPECT_FALSE(f.session.ackFlushDue());
    // Seqno 3 is as odd as 1 and counts the same way. The nine ids before it were 4 to 36.
    f.session.queueAck(40, 3);
    EXPECT_TRUE(f.session.ackFlushDue());
    // Taking the acknowledgements also empties the queue. Had these ten stayed, the next flush
    // would hold 8203 ids and its second body would have eleven instead of one.
    EXPECT_EQ(f.session.takeAcks().size(), 1u);
    for (std::int64_t id = 1; id <= 8193; ++id)
        f.session.forceAck(id * 4);
    // 8193 ids split into 8192 and 1, so the second body holds only the last id, 32772. The order
    // of queueing is kept across the split.
    const auto bodies = f.session.takeAcks();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[1], le32(0x62d6b459) + longs({8193 * 4}));
}

TEST(MtpSession, RepliesReachTheirRequestOnce) {
    Fixture f;
    const OutgoingPacket p = f.session.sealRequest(le32(0xc4f9186b));
    // A reply to no request changes nothing.
    EXPECT_TRUE(f.feed(rpcResult(p.msgId + 4, le32(0x997275b5))).empty());
    auto events = f.feed(rpcResult(p.msgId, le32(0x997275b5)));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, K::Reply);
    EXPECT_EQ(events[0].msgId, p.msgId);
    EXPECT_EQ(events[0].bytes, le32(0x997275b5));
    EXPECT_FALSE(f.session.isPending(p.msgId));
    // The first reply removed the request from the pending ones, so the same result under a new
    // message id finds no one to answer.
    EXPECT_TRUE(f.feed(rpcResult(p.msgId, le32(0x997275b5))).empty());
    // The reply's message is acknowledged later.
    EXPECT_EQ(f.session.pendingAcks().size(), 3);
}

// Each bad_msg_notification code as a row: what the pending request becomes
// and what the session changes.
TEST(MtpSession, BadMsgNotificationCodes) {
    const struct {
        int code;
        K outcome;
        bool newSession;  // seqno, session id and ids reset, every request retried
        bool timeOffset;
    } rows[] = {
        {16, K::Retry, false, true},  {17, K::Retry, false, true}, {32, K::Retry, true, false},
        {33, K::Retry, true, false},  {35, K::BadMsg, false, false}, {48, K::Retry, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.code);
        // A new fixture for each code, since some codes reset the session or move its clock and
        // would spoil the next row.
        Fixture f;
        const OutgoingPacket first = f.session.sealRequest(le32(1));
        // The second request is not named by the notification. It shows whether a code touches
        // just the message it names or the whole session.
        const OutgoingPacket other = f.session.sealRequest(le32(2));
        const std::int64_t session = f.session.sessionId();
        // The server's clock runs 300 s ahead.
        f.serverMsgId += std::int64_t(300) << 32;
        // The time offset comes from the id of the message that carries the notification: its high
        // half is 300 seconds past the local clock, so codes 16 and 17 set the offset to 300. The
        // other codes see the same id and leave the offset at 0.
        const auto events = f.feed(badMsg(first.msgId, r.code), 2);
        std::vector<std::int64_t> failed;
        bool changed = false;
        for (const auto& e : events) {
            if (e.kind == K::Changed) {
                changed = true; // the server's time goes to the session file
                continue;
            }
            EXPECT_EQ(e.kind, r.outcome);
            if (r.outcome == K::BadMsg) {
                EXPECT_EQ(e.code, r.code);
            }
            failed.push_back(e.msgId);
        }
        if (r.newSession) {
            // The old ids and seqnos mean nothing under a new session id, so the request that was
            // not named has to be sent again too, and nothing stays pending.
            EXPECT_EQ(failed.size(), 2u);
            EXPECT_NE(f.session.sessionId(), session);
            EXPECT_EQ(f.session.contentSent(), 0);
            EXPECT_EQ(f.session.pendingCount(), 0u);
        } else {
            // The braces make a vector with this one id in it; parentheses would ask for that many
            // elements.
            EXPECT_EQ(failed, std::vector<std::int64_t>{first.msgId});
            EXPECT_EQ(f.session.sessionId(), session);
            EXPECT_TRUE(f.session.isPending(other.msgId));
        }
        EXPECT_EQ(f.session.timeOffset(), r.timeOffset ? 300 : 0);
        EXPECT_EQ(changed, r.timeOffset);
        if (r.timeOffset || r.newSession) {
            // Ids are kept rising from the last one given out. Forgetting it lets the next id
            // follow the corrected clock or the new session instead of the old sequence.
            EXPECT_EQ(f.session.lastMsgId(), 0);
        }
    }
}

// A notification that names the container applies to every request in it.
TEST(MtpSession, NotificationsAboutAContainerCoverItsRequests) {
    Fixture f;
    f.session.forceAck(4);
    // The forced acknowledgement puts this request into a container and is used up by it, so the
    // next request goes out alone.
    const OutgoingPacket carried = f.session.sealRequest(le32(1));
    const OutgoingPacket alone = f.session.sealRequest(le32(2));
    ASSERT_NE(carried.carrierId, carried.msgId);
    // bad_server_salt names the container's id, which the caller never waits on. The session has
    // to map it back to the request inside, and the new salt 77 is the last field.
    auto events = f.feed(le32(0xedab447b) + le64(std::uint64_t(carried.carrierId)) + le32(0) + le32(48) + le64(77), 2);
    ASSERT_EQ(events.size(), 2u);
    // Changed comes ahead of the retry, and the salt is already the new one by the time the caller
    // handles either event.
    EXPECT_EQ(events[0].kind, K::Changed);
    EXPECT_EQ(events[1].kind, K::Retry);
    EXPECT_EQ(events[1].msgId, carried.msgId);
    EXPECT_EQ(f.session.salt(), 77);
    EXPECT_TRUE(f.session.isPending(alone.msgId));

    // With nothing pending under it, the salt still changes.
    events = f.feed(le32(0xedab447b) + le64(12345) + le32(0) + le32(48) + le64(78), 2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, K::Changed);
    EXPECT_EQ(f.session.salt(), 78);
}

TEST(MtpSession, ServiceMessages) {
    Fixture f;
    // msgs_state_req: one byte per asked id, 4 for one awaiting acknowledgement.
    f.session.forceAck(808);
    auto events = f.feed(le32(0xda69fb52) + longs({404, 808, 1212}), 2);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, K::Send);
    // The answer names the request's own message id, which feed has just left in serverMsgId. The
    // explicit length 3 matches the three ids asked about, of which only 808 awaits
    // acknowledgement.
    EXPECT_EQ(events[0].bytes, encodeMsgsStateInfo(f.serverMsgId, QByteArray("\x01\x04\x01", 3)));

    // new_session_created takes its salt.
    events = f.feed(le32(0x9ec20908) + le64(1) + le64(2) + le64(99), 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(f.session.salt(), 99);

    // Pongs, acks and the like are consumed; anything else is an update.
    EXPECT_TRUE(f.feed(le32(0x347773c5) + le64(1) + le64(2), 2).empty());
    EXPECT_TRUE(f.feed(le32(0x62d6b459) + longs({1}), 2).empty());
    events = f.feed(le32(0xe317af7e), 1); // updatesTooLong
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, K::Update);
    // An update is handed on with its constructor id, so the receiver can decode it without
    // knowing its type.
    EXPECT_EQ(events[0].bytes, le32(0xe317af7e));

    // msg_detailed_info and msg_resend_req only lead to acknowledgements.
    f.session.dropAcks();
    // Of the two ids in msg_detailed_info it is the second, the answer's 5000, that gets
    // acknowledged. Both messages come with an even seqno, so they add no ids of their own to the
    // list.
    EXPECT_TRUE(f.feed(le32(0x276d3ec6) + le64(1) + le64(5000) + le32(0) + le32(0), 2).empty());
    EXPECT_TRUE(f.feed(le32(0x7d861a08) + longs({6000}), 2).empty());
    EXPECT_EQ(f.session.pendingAcks(), (QList<std::int64_t>{5000, 6000}));
}

TEST(MtpSession, FutureSaltsAreSortedAndAnswerTheirRequest) {
    Fixture f;
    const OutgoingPacket p = f.session.sealRequest(le32(0xb921bd04) + le32(8));
    const std::int32_t now = std::int32_t(kelpbox::toEpochMicros(f.clock.now()) / 1'000'000);
    // The salts come in reverse order of time: 222 is valid for the hour from now, 111 for the
    // hour up to now. The list is a bare vector, which has a count but no vector constructor.
    const QByteArray salts = le32(2) + le32(now) + le32(now + 3600) + le64(222) + le32(now - 3600) + le32(now) + le64(111);
    const auto events = f.feed(le32(0xae500895) + le64(std::uint64_t(p.msgId)) + le32(now) + salts, 1);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, K::Reply);
    // The reply given to the caller is sorted as well as the list the session keeps, so both begin
    // with 111.
    const auto answer = std::dynamic_pointer_cast<const tg::FutureSaltsObj>(decodeResponse(events[0].bytes));
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->salts.size(), 2);
    EXPECT_EQ(std::dynamic_pointer_cast<const tg::FutureSaltObj>(answer->salts[0])->salt, 111);
    ASSERT_EQ(f.session.futureSalts().size(), 2u);
    EXPECT_EQ(f.session.futureSalts()[0].salt, 111);
    EXPECT_EQ(f.session.futureSalts()[1].salt, 222);

    // The first salt has ended, the second covers the server's time.
    f.session.setSalt(111);
    // Both periods touch at exactly now, which settles the edges: a salt is over at its end time
    // and usable from its start time. The second call finds 222 already in use and reports no
    // change.
    EXPECT_TRUE(f.session.swapSaltIfNeeded());
    EXPECT_EQ(f.session.salt(), 222);
    EXPECT_FALSE(f.session.swapSaltIfNeeded());
    // No salt covers a time far ahead: the current one stays.
    f.session.setTimeOffset(100'000);
    EXPECT_FALSE(f.session.swapSaltIfNeeded());
    EXPECT_EQ(f.session.salt(), 222);
}

TEST(MtpSession, ContainersAndGzipFromTheServer) {
    Fixture f;
    const OutgoingPacket a = f.session.sealRequest(le32(1));
    const OutgoingPacket b = f.session.sealRequest(le32(2));
    // Here the gzip is around the whole rpc_result, so the session has to unpack it before it can
    // see which request it answers.
    const QByteArray packed = le32(0x3072cfa1) + tlBytes(gzipCompress(rpcResult(b.msgId, le32(0x997275b5))));
    // Well above the ids feed gives out, so that inner messages and containers never share an id
    // in the acknowledgement list.
    const std::int64_t base = f.serverMsgId + 100;
    const auto events = f.feed(container({{base, 1, rpcResult(a.msgId, le32(0xbc799737))},
                                          {base + 4, 1, packed},
                                          {base + 8, 2, le32(0x347773c5) + le64(0) + le64(0)}}),
                               2);
    // The pong in the third place yields no event, and the replies keep their order in the
    // container.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].msgId, a.msgId);
    EXPECT_EQ(events[1].msgId, b.msgId);
    // The two content-related inner messages await acknowledgement, the container does not.
    EXPECT_EQ(f.session.pendingAcks(), (QList<std::int64_t>{base, base + 4}));
    // An update that unpacks past 32 MiB is dropped alone; its neighbour still arrives.
    const OutgoingPacket c = f.session.sealRequest(le32(3));
    // 33,554,433 zero bytes, one more than the limit allows, and yet small on the wire.
    const QByteArray bomb = le32(0x3072cfa1) + tlBytes(gzipCompress(QByteArray((32 << 20) + 1, '\0')));
    const auto kept = f.feed(container({{base + 20, 1, bomb}, {base + 24, 1, rpcResult(c.msgId, le32(0x997275b5))}}), 2);
    // The oversized message fails by itself; an exception for the whole container would have lost
    // the reply to c.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].msgId, c.msgId);
    // A container that claims more messages than it holds is refused.
    EXPECT_THROW(f.feed(le32(kContainer) + le32(1000) + le64(1)), kelpbox::Exception);
}

TEST(MtpSession, PacketsThatAreNotForThisSession) {
    Fixture f;
    const QByteArray body = le32(0x347773c5) + le64(0) + le64(0);
    // Another session id, another key, a flipped message key.
    const QByteArray otherSession = sealServerMessage(f.key, 0, f.session.sessionId() + 1, 4, 1, body);
    EXPECT_THROW(f.session.receive(otherSession), kelpbox::StateError);
    const QByteArray otherKey = sealServerMessage(f.random.bytes(256), 0, f.session.sessionId(), 4, 1, body);
    EXPECT_THROW(f.session.receive(otherKey), kelpbox::StateError);
    QByteArray tampered = sealServerMessage(f.key, 0, f.session.sessionId(), 4, 1, body);
    // The message key takes bytes 8 to 23 of the packet, after the 8-byte key id, so this changes
    // one bit inside it and leaves the encrypted part as it was.
    tampered[10] = char(tampered[10] ^ 1);
    EXPECT_THROW(f.session.receive(tampered), kelpbox::StateError);
}

TEST(ResponseDecoding, ReplyForms) {
    EXPECT_TRUE(std::dynamic_pointer_cast<const BoolValue>(decodeResponse(le32(0x997275b5)))->value);
    // Kept in a variable because it is used twice: alone it decodes to true, and packed once more
    // it has to be refused.
    const QByteArray packedTrue = le32(0x3072cfa1) + tlBytes(gzipCompress(le32(0x997275b5)));
    EXPECT_TRUE(std::dynamic_pointer_cast<const BoolValue>(decodeResponse(packedTrue))->value);
    EXPECT_FALSE(std::dynamic_pointer_cast<const BoolValue>(decodeResponse(le32(0xbc799737)))->value);
    // Two boxed objects of 12 bytes each, a constructor and a 64-bit id. The items carry no
    // length, so the decoder finds the second only by reading the first correctly.
    const auto vector = std::dynamic_pointer_cast<const VectorResult>(
        decodeResponse(le32(kVector) + le32(2) + le32(0xd3bc4b7a) + le64(1) + le32(0xd3bc4b7a) + le64(2)));
    ASSERT_TRUE(vector);
    EXPECT_EQ(vector->items.size(), 2);
    try {
        decodeResponse(le32(0x2144ca19) + le32(420) + tlBytes("FLOOD_WAIT_3"));
        // Without this line a decoder that returned the error as an ordinary value would pass
        // unnoticed.
        ADD_FAILURE() << "expected an rpc error";
    } catch (const TgError& e) {
        EXPECT_EQ(e.code(), 420);
        EXPECT_EQ(e.message(), QStringLiteral("FLOOD_WAIT_3"));
    }
    // Twice packed, or more than 32 MiB once unpacked: refused.
    EXPECT_THROW(decodeResponse(le32(0x3072cfa1) + tlBytes(gzipCompress(packedTrue))), kelpbox::FormatError);
    const QByteArray bomb = le32(0x3072cfa1) + tlBytes(gzipCompress(QByteArray((32 << 20) + 1, '\0')));
    EXPECT_THROW(decodeResponse(bomb), kelpbox::FormatError);
    // Bytes that are no gzip stream give the same exception type as a stream that breaks a limit,
    // so callers need to catch only one.
    EXPECT_THROW(gzipInflate(QByteArray("not gzip at all")), kelpbox::FormatError);
}

} // namespace
} // namespace korallo
