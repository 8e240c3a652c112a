// The account calls on the storage channel against the loopback data centre.

#include "korallo/client/high_level_helpers.h"
#include "korallo/client/mtp_client.h"
#include "korallo/client/peer_cache.h"

#include "korallo/tg/tg_error.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_decoder.h"
#include "support/fake_dc/fake_dc.h"
#include "quick_timings.h"
#include "support/run_sync.h"
#include "support/tl_wire.h"

#include <gtest/gtest.h>

namespace korallo {
namespace {

using kelpbox::testing::le32;
using kelpbox::testing::le64;
using kelpbox::testing::runSync;
using korallo::testing::FakeDataCentre;
using korallo::testing::FakeDcConnection;
using korallo::testing::Rpc;
using namespace std::chrono_literals;

// Opens each boxed vector on the wire: this id, then a count, then the elements, so le32(kVector)
// + le32(0) is an empty one.
constexpr std::uint32_t kVector = 0x1cb5c415;

// user#b1b8cc83 with an access hash only.
QByteArray user(std::int64_t id, std::int64_t accessHash) {
    // The 1 is the first flags word with just bit 0 set, which announces the access hash; the 0 is
    // the second flags word. Setting the bit of another optional field would make the decoder look
    // for bytes that are not here.
    return le32(0xb1b8cc83) + le32(1) + le32(0) + le64(std::uint64_t(id)) + le64(std::uint64_t(accessHash));
}

// messages.channelMessages with no messages and these users.
QByteArray noMessages(const QByteArray& users, int userCount) {
    // After the id come flags 0, pts 1 and count 0, then three empty vectors and the users.
    // Nothing checks userCount against the bytes in users, so the two must agree.
    return le32(0xc776ba4e) + le32(0) + le32(1) + le32(0) + le32(kVector) + le32(0) + le32(kVector) + le32(0) +
           le32(kVector) + le32(0) + le32(kVector) + le32(std::uint32_t(userCount)) + users;
}

struct Helpers {
    Helpers() {
        dc.serveSessions([this](FakeDcConnection& c, const Rpc& rpc) {
            // Recorded before the switch, so refused requests are kept as well and seen.last() is
            // the newest one served.
            seen.append(rpc);
            switch (rpc.id) {
            case tg::UsersGetUsersRequest::kId:
                // withUser is read at each request, so a test can change the answer between two
                // calls on one client.
                c.replyRpcResult(rpc.msgId, withUser ? le32(kVector) + le32(1) + user(42, 7) : le32(kVector) + le32(0));
                break;
            case tg::ChannelsGetMessagesRequest::kId:
                c.replyRpcResult(rpc.msgId, noMessages(user(43, 8), 1));
                break;
            case tg::MessagesUpdatePinnedMessageRequest::kId:
                c.replyRpcResult(rpc.msgId, le32(0xe317af7e)); // updatesTooLong
                break;
            default:
                c.replyRpcError(rpc.msgId, 400, "METHOD_INVALID");
            }
        });
        MtpClientOptions options;
        options.dcId = 2;
        options.timeout = 3s;
        client = std::make_unique<MtpClient>(dc.serviceConfig(), QStringLiteral("hash"), 1, QString(), options,
                                             korallo::testing::quickTimings());
    }
    // The close is awaited here, while dc and the fields that the handler reaches through this
    // still exist.
    ~Helpers() { runSync(client->close()); }

    FakeDataCentre dc;
    std::unique_ptr<MtpClient> client;
    QList<Rpc> seen;
    bool withUser = true;
    tg::InputPeerChannel channel{100, 200};
};

TEST(HighLevelHelpers, GetMeFeedsTheCacheOnlyWithAUser) {
    Helpers h;
    h.withUser = false;
    EXPECT_EQ(runSync(HighLevelHelpers::getMe(*h.client)), nullptr);
    // The empty vector gave a null result and left no entry behind.
    EXPECT_EQ(h.client->peers().userCount(), 0u);
    h.withUser = true;
    const TlObjectPtr me = runSync(HighLevelHelpers::getMe(*h.client));
    ASSERT_NE(dynamic_cast<const tg::UserObj*>(me.get()), nullptr);
    EXPECT_EQ(h.client->peers().getUserAccessHash(42), 7);
}

TEST(HighLevelHelpers, AGoneMessageIsNoneButItsPeersAreKept) {
    Helpers h;
    EXPECT_EQ(runSync(HighLevelHelpers::getMessage(*h.client, 5, h.channel)), nullptr);
    EXPECT_EQ(h.client->peers().getUserAccessHash(43), 8);
    // The request names the channel and the message.
    TlDecoder d(h.seen.last().body);
    // Skips the request's own constructor id, which opens the body.
    d.readUint32();
    EXPECT_EQ(d.readUint32(), tg::InputChannelObj::kId);
    EXPECT_EQ(d.readInt64(), 100);
    EXPECT_EQ(d.readInt64(), 200);
    EXPECT_EQ(d.readUint32(), kVector);
    EXPECT_EQ(d.readInt32(), 1);
    EXPECT_EQ(d.readUint32(), tg::InputMessageID::kId);
    EXPECT_EQ(d.readInt32(), 5);
}

TEST(HighLevelHelpers, PinningIsSilentAndOtherErrorsPassThrough) {
    Helpers h;
    runSync(HighLevelHelpers::pinMessage(*h.client, 9, h.channel));
    TlDecoder d(h.seen.last().body);
    d.readUint32();
    // This is the whole flags word: 1 means the silent bit is set and no other, such as unpin.
    EXPECT_EQ(d.readInt32(), 1); // silent
    // The handler has no case for this request or the next, so both get the 400 from its default
    // branch.
    EXPECT_THROW(runSync(HighLevelHelpers::deleteMessages(*h.client, {1, 2}, h.channel)), TgError);
    EXPECT_THROW(runSync(HighLevelHelpers::getDialogs(*h.client, 60)), TgError);
}

} // namespace
} // namespace korallo
