#include "peer_race.h"

#include "support/fake_dc/fake_channels.h"
#include "support/fake_dc/fake_cluster.h"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::faultrun;
using korallo::testing::FakeChannels;
using korallo::testing::FakeCluster;

namespace {

// A moment of the machine's clock past `t`: the records keep milliseconds.
qint64 after(qint64 t) {
    qint64 now = QDateTime::currentMSecsSinceEpoch();
    while (now <= t)
        now = QDateTime::currentMSecsSinceEpoch();
    return now;
}

// On the account road a device that found nothing pinned is judged from the
// data centre's records: a new index message stands pinned from when its pin
// landed there, not from when it was sent.
TEST(DataCentreRecords, ANewIndexMessageStandsPinnedFromWhenItsPinLanded) {
    FakeCluster cluster;
    FakeChannels channels(cluster, 2);
    const std::int64_t chat = channels.addChannel(QStringLiteral("Drive"), true);
    const std::int32_t message =
        channels.post(chat, {}, QByteArrayLiteral("{\"revision\":1}"), QStringLiteral("index.json"));
    IndexVersion v;
    v.message = message;
    v.peer = true;
    v.at = channels.records(chat).back()["versions"][0]["at"].get<qint64>();
    const qint64 beforePin = after(v.at);
    after(beforePin);
    channels.pin(chat, message);
    const qint64 pinnedAt = QDateTime::currentMSecsSinceEpoch();
    const qint64 afterPin = after(pinnedAt);
    after(afterPin);
    channels.unpin(chat);
    const qint64 afterUnpin = after(QDateTime::currentMSecsSinceEpoch());

    const Json records = channels.records(chat);
    const std::optional<PinTimes> pins = pinTimes(records, message);
    ASSERT_TRUE(pins.has_value()) << records.dump();
    EXPECT_FALSE(stoodPinnedAt(v, pins, beforePin)) << "sent, its pin not yet landed";
    EXPECT_TRUE(stoodPinnedAt(v, pins, afterPin)) << "its pin landed";
    EXPECT_FALSE(stoodPinnedAt(v, pins, afterUnpin)) << "taken from the pin";
    const Json& record = records.back();
    ASSERT_EQ(record["unpinnedAt"].size(), 1u) << records.dump();
    EXPECT_GE(record["unpinnedAt"][0].get<qint64>(), pins->pinned.value(0));
    EXPECT_EQ(pins->unpinned, QList<qint64>{record["unpinnedAt"][0].get<qint64>()});
}

} // namespace
