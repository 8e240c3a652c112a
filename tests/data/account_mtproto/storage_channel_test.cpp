// The account back end on a signed-in session against the loopback data
// centres: history read page by page from the watermark (also past one
// scan's page limit), deletes in batches, the chats a file can be sent to,
// forwarding into one of them, new messages pushed as updates, and the
// channel's difference.
#include "data/account/account_storage_backend.h"
#include "data/account/telegram_account_auth.h"
#include "data/platform/fake_secure_store.h"

#include "korallo/tg/tl_requests.h"
#include "support/fake_dc/fake_channels.h"
#include "support/run_sync.h"

#include "support/fake_dc/loopback_account.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;
using korallo::testing::FakeChannels;
using korallo::testing::FakeCluster;

namespace {

// Signs an account in against two loopback data centres and opens the back end under test on the
// session this leaves behind. The sign-in and the back end meet through the session path under dir
// and the secure store in keys, so both have to be given the same directory and the same store.
class StorageChannel : public ::testing::Test {
protected:
    StorageChannel() : cluster({1, 2}), channels(cluster, 1), clients(loopbackClients(cluster, keys)) {
        const QString support = dir.path();
        auto auth = TelegramAccountAuth::create(testCredentials().apiId, testCredentials().apiHash,
                                                {clients, [support] { return support; }});
        runSync(auth->sendCode(cluster.phone), kWait);
        runSync(auth->submitCode(cluster.code), kWait);
        session = runSync(auth->finish(), kWait);
        // The sign-in lets go of the session before the back end is opened on the same path, so
        // that two owners do not work on it at once.
        runSync(auth->dispose(), kWait);

        AccountStorageBackend::Options options;
        options.sessionPath = accountSessionPath(support);
        options.chatId = session.chatId;
        options.channelAccessHash = session.channelAccessHash.value_or(0);
        options.credentials = testCredentials();
        options.clients = clients;
        backend = std::make_shared<AccountStorageBackend>(options);
    }
    // close() is waited for while the cluster, the keys and the directory still exist: the members
    // are destroyed after this body has run.
    ~StorageChannel() override { runSync(backend->close(), kWait); }

    std::int32_t forward(const QString& name) {
        return channels.forwardInto(session.chatId, QByteArray(1000, 'f'), name, QStringLiteral("text/plain"));
    }
    static QStringList names(const ForwardedScan& scan) {
        QStringList out;
        for (const ForwardedMedia& m : scan.media)
            out << m.name;
        return out;
    }

    // Members are built in this order and the constructor relies on it: channels takes cluster,
    // and clients takes cluster and keys, so neither may be moved above what it uses.
    FakeCluster cluster;
    FakeChannels channels;
    QTemporaryDir dir;
    std::shared_ptr<FakeSecureStore> keys = std::make_shared<FakeSecureStore>();
    MtpApiFactory clients;
    TelegramSession session;
    std::shared_ptr<AccountStorageBackend> backend;
};

TEST_F(StorageChannel, HistoryIsReadUpwardsFromTheWatermarkPageByPage) {
    // Ids start at 1 and run without gaps, so the files land on 151 and 272 and the last text on
    // 302 (150 + 1 + 120 + 1 + 30).
    channels.addTexts(session.chatId, 150);
    forward(QStringLiteral("first.txt"));
    channels.addTexts(session.chatId, 120);
    const std::int32_t second = forward(QStringLiteral("second.txt"));
    channels.addTexts(session.chatId, 30);
    const std::int32_t last = channels.channel(session.chatId)->nextId - 1;

    // Watermark 0 takes the channel from its first message. Three full pages and one of 2 messages
    // make the four calls expected below, and the files come out oldest first.
    const ForwardedScan all = runSync(backend->scanForwarded(0, {}), std::chrono::seconds(30));
    EXPECT_EQ(names(all), (QStringList{QStringLiteral("first.txt"), QStringLiteral("second.txt")}));
    // The watermark handed back is the last message read, a plain text here, and not the last
    // file: 302, not 272. Otherwise the 30 texts after the file would be read again by the next
    // scan.
    EXPECT_EQ(all.lastMessageId, last);
    EXPECT_EQ(channels.calls(korallo::tg::MessagesGetHistoryRequest::kId), 4) << "302 messages in pages of 100";

    const ForwardedScan none = runSync(backend->scanForwarded(all.lastMessageId, {}), kWait);
    EXPECT_TRUE(none.media.isEmpty());

    // The watermark is exclusive: 271 lets message 272 in and leaves first.txt at 151 out.
    const ForwardedScan tail = runSync(backend->scanForwarded(second - 1, {}), kWait);
    EXPECT_EQ(names(tail), QStringList{QStringLiteral("second.txt")}) << "nothing at or below the watermark again";

    // The same file name again, under a new id. It has to be reported a second time, since the id
    // and not the name decides what is new.
    const std::int32_t third = forward(QStringLiteral("second.txt"));
    const ForwardedScan next = runSync(backend->scanForwarded(all.lastMessageId, {}), kWait);
    ASSERT_EQ(next.media.size(), 1);
    EXPECT_EQ(next.media.first().messageId, third);
    EXPECT_EQ(next.lastMessageId, third);
}

TEST_F(StorageChannel, ManyForwardsAreEachImportedOnceAcrossScans) {
    QList<std::int32_t> forwarded;
    // 21 rounds of 249 texts and one file make 5250 messages, with files at ids 250, 500 and so on
    // up to 5250. The scan that stops at 5000 has 20 of them, the next one has the last.
    for (int i = 0; i < 21; ++i) {
        channels.addTexts(session.chatId, 249);
        forwarded.append(forward(QStringLiteral("f%1.txt").arg(i)));
    }
    QHash<std::int64_t, int> seen;
    std::int64_t watermark = 0;
    int scans = 0;
    for (;;) {
        const ForwardedScan scan = runSync(backend->scanForwarded(watermark, {}), kWait);
        ++scans;
        for (const ForwardedMedia& m : scan.media)
            ++seen[m.messageId];
        // 0 says that nothing lay above the watermark. It is not a position, so it must not be
        // kept as the next watermark: that would start the channel over.
        if (scan.lastMessageId == 0)
            break;
        // A watermark that stood still would repeat the same scan. This check and the cap of 10
        // below turn an endless loop into a failed test.
        ASSERT_GT(scan.lastMessageId, watermark);
        watermark = scan.lastMessageId;
        ASSERT_LT(scans, 10);
    }
    EXPECT_EQ(scans, 3) << "5000 messages, then 250, then nothing new";
    EXPECT_EQ(seen.size(), forwarded.size());
    for (const std::int32_t id : forwarded)
        EXPECT_EQ(seen.value(id), 1) << "message " << id;
}

TEST_F(StorageChannel, AnIndexReplacedWhileItIsReadIsFoundInItsNewPlace) {
    // Another device pins a new index and deletes the old one between this
    // device's read of the pinned id and its read of that message: the old
    // one is gone, and that is no proof that the drive has no index.
    const std::int64_t first = runSync(backend->sendIndex("{\"v\":1}", QStringLiteral("index")), kWait);
    runSync(backend->pin(first), kWait);
    QPointer<korallo::testing::FakeDcConnection> heldOn;
    korallo::testing::Rpc held;
    bool holding = true;
    const auto served = cluster.beforeSignIn;
    cluster.beforeSignIn = [&](int dc, korallo::testing::FakeDcConnection& c, const korallo::testing::Rpc& rpc) {
        // Holds back the first read of a message by id and lets later ones through, since heldOn
        // is set from then on. Other requests, among them those that send, pin and delete, go to
        // the earlier hook.
        if (holding && !heldOn && rpc.id == korallo::tg::ChannelsGetMessagesRequest::kId) {
            heldOn = &c;
            held = rpc;
            // Returning true marks the request as taken, so no answer goes out until it is served
            // by hand below.
            return true;
        }
        return served(dc, c, rpc);
    };
    // The hook refers to locals of this test. Declared after them, this guard is destroyed first
    // and puts the earlier hook back, also when an ASSERT leaves the test early.
    struct Restore {
        FakeCluster& cluster;
        decltype(FakeCluster::beforeSignIn) served;
        ~Restore() { cluster.beforeSignIn = served; }
    } restore{cluster, served};

    // Started but not waited for: it has to hang on the held read while the index is replaced.
    const auto fetch = SharedFuture<PinnedMessage>::fromTask(backend->fetchPinnedIndex());
    ASSERT_TRUE(waitUntil([&] { return !heldOn.isNull(); }, kWait));
    const std::int64_t second = runSync(backend->sendIndex("{\"v\":2}", QStringLiteral("index")), kWait);
    runSync(backend->pin(second), kWait);
    runSync(backend->deleteMessages({first}), kWait);
    // By now the held request names a deleted message, and finding the second index takes another
    // read of the pinned id. Clearing the flag first means that a further read by id is answered.
    holding = false;
    heldOn->serveRpc(held);

    const PinnedMessage index = runSyncAwait(fetch, kWait);
    ASSERT_EQ(index.kind, PinnedMessage::Kind::index) << "the drive's index was taken for absent";
    EXPECT_EQ(index.messageId, second);
    EXPECT_EQ(index.bytes, QByteArray("{\"v\":2}"));
}

// A message with a forward header is never the drive's: the owner's forward
// within the channel of the drive's own index is not the index, pinned or
// found by a look, and neither it nor a forward of a part is a message of
// the drive when a listing looks for strays.
TEST_F(StorageChannel, AForwardIsNeverTheIndexNorADriveMessage) {
    const QString caption = QString::fromUtf8(kIndexCaption);
    const std::int64_t index = runSync(backend->sendIndex("{\"v\":1}", caption), kWait);
    runSync(backend->pin(index), kWait);
    const QString path = dir.filePath(QStringLiteral("part"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("part") == 4);
    file.close();
    const QString partCaption = QStringLiteral("kx1;id=u1;p=1/1;f=a.bin");
    const std::int64_t part = runSync(backend->uploadPart(path, partCaption, QStringLiteral("a.bin")), kWait).messageId;
    // The forward gets a higher id than the index and comes with the same caption, so neither the
    // caption nor being the newest match can tell the two apart.
    const std::int32_t indexForward = channels.forwardWithin(session.chatId, std::int32_t(index));
    channels.forwardWithin(session.chatId, std::int32_t(part));

    // Pinned on the service's side, past the back end. The result is foreign and not absent:
    // something is pinned, but it is not the drive's.
    channels.pin(session.chatId, indexForward);
    const PinnedMessage pinned = runSync(backend->fetchPinnedIndex(), kWait);
    EXPECT_EQ(pinned.kind, PinnedMessage::Kind::foreign);
    EXPECT_EQ(pinned.messageId, indexForward);

    // With no pin left, the look has to go by the messages themselves, where the forward is the
    // newer of the two matches.
    channels.unpin(session.chatId);
    const IndexLook look = runSync(backend->lookForIndex(), kWait);
    EXPECT_EQ(look.found, index);

    const auto listing = runSync(backend->listDriveMessages(0), kWait);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->messages, (QList<DriveMessage>{{index, caption}, {part, partCaption}}));
}

// A look for an unpinned index reads a couple of pages of the channel at
// most, however many messages it holds: past them the drive is a new one.
TEST_F(StorageChannel, ALookForTheIndexReadsAFewPagesAtMost) {
    const std::int64_t index = runSync(backend->sendIndex("{\"v\":1}", QString::fromUtf8(kIndexCaption)), kWait);
    channels.addTexts(session.chatId, 3000);
    const int pages = channels.calls(korallo::tg::MessagesGetHistoryRequest::kId);
    const IndexLook far = runSync(backend->lookForIndex(), std::chrono::seconds(30));
    EXPECT_FALSE(far.found);
    EXPECT_LE(channels.calls(korallo::tg::MessagesGetHistoryRequest::kId) - pages, 2);

    // Counted from the newest, 150 texts come before this index: it is message 151, in the second
    // page of 100. The older one with the same caption lies more than 3000 messages down.
    const std::int64_t near = runSync(backend->sendIndex("{\"v\":2}", QString::fromUtf8(kIndexCaption)), kWait);
    channels.addTexts(session.chatId, 150);
    const IndexLook found = runSync(backend->lookForIndex(), kWait);
    EXPECT_EQ(found.found, near);
    EXPECT_EQ(found.bytes, QByteArray("{\"v\":2}"));
    EXPECT_NE(index, near);
}

TEST_F(StorageChannel, DeletesGoInBatches) {
    channels.addTexts(session.chatId, 260);
    QList<std::int64_t> ids;
    // 250 ids give requests of 100, 100 and 50. Messages 251 to 260 are not named and have to
    // survive.
    for (std::int64_t id = 1; id <= 250; ++id)
        ids.append(id);
    runSync(backend->deleteMessages(ids), kWait);
    EXPECT_EQ(channels.calls(korallo::tg::ChannelsDeleteMessagesRequest::kId), 3) << "at most 100 ids a request";
    EXPECT_EQ(channels.channel(session.chatId)->messages.keys(),
              (QList<std::int32_t>{251, 252, 253, 254, 255, 256, 257, 258, 259, 260}));
}

TEST_F(StorageChannel, FilesGoToTheChatsTheAccountCanPostIn) {
    const std::int64_t own = channels.addChannel(QStringLiteral("Family"), true);
    channels.addChannel(QStringLiteral("News"), false);
    const QList<ChatTarget> targets = runSync(backend->recentChats(), kWait);
    QStringList titles;
    for (const ChatTarget& t : targets)
        titles << t.title;
    EXPECT_EQ(titles, (QStringList{ChatTarget::savedMessages().title, QStringLiteral("Family")}))
        << "not the storage channel, not a channel the account only reads";

    const std::int32_t one = forward(QStringLiteral("a.txt"));
    const std::int32_t two = forward(QStringLiteral("b.txt"));
    const ChatTarget family = targets.last();
    runSync(backend->forwardToChat({one, two}, family.id), kWait);
    const FakeChannels::Channel* target = channels.channel(own);
    ASSERT_TRUE(target);
    QStringList received;
    for (const auto& m : target->messages)
        received << m.fileName;
    EXPECT_EQ(received, (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

TEST_F(StorageChannel, ANewMessageOfTheStorageChannelIsAChange) {
    int changes = 0;
    auto subscription = backend->chatChanges().listen([&] { ++changes; });
    const std::int64_t other = channels.addChannel(QStringLiteral("Family"), true);
    runSync(backend->recentChats(), kWait); // connected, and listening for updates

    // The other channel's message goes first, so that its update has had the chance to arrive by
    // the time the awaited change is counted.
    channels.forwardInto(other, QByteArray(10, 'x'), QStringLiteral("elsewhere.txt"), QStringLiteral("text/plain"));
    forward(QStringLiteral("here.txt"));
    ASSERT_TRUE(waitUntil([&] { return changes > 0; }, kWait));
    // Delivers what is still queued, so that a second change would be counted before the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1) << "one change for one message; a message of another channel is none";
}

// The channel's difference as the service answers it: what came after a pts,
// new messages that are still there and the edits, pins and deletes of the
// others, final once it reaches the channel's pts; "too long" far behind.
TEST_F(StorageChannel, TheDifferenceOfTheChannelReplaysWhatCameAfterAPts) {
    // Both files exist before the pts taken below, so seen from there the edit and the delete
    // concern old messages.
    const std::int32_t kept = forward(QStringLiteral("kept.txt"));
    const std::int32_t gone = forward(QStringLiteral("gone.txt"));
    const std::int32_t before = channels.channel(session.chatId)->pts;
    const std::int64_t index = runSync(backend->sendIndex(QByteArray("{}"), QStringLiteral("index")), kWait);
    runSync(backend->editIndex(kept, QByteArray("{\"v\":2}"), QStringLiteral("edited")), kWait);
    runSync(backend->pin(index), kWait);
    runSync(backend->deleteMessages({gone}), kWait);
    const std::int32_t now = channels.channel(session.chatId)->pts;
    // The send, the edit, the pin and the delete move the pts on by one each.
    ASSERT_EQ(now, before + 4);

    auto api = clients(clientOptions(accountSessionPath(dir.path())));
    runSync(api->connect(), kWait);
    auto difference = [&](std::int32_t pts) {
        return runSync(api->invoke(std::make_shared<korallo::tg::UpdatesGetChannelDifferenceRequest>(
                           std::make_shared<korallo::tg::InputChannelObj>(session.chatId,
                                                                         session.channelAccessHash.value_or(0)),
                           pts)),
                       kWait);
    };
    auto ids = [](const auto& messages) {
        QList<std::int32_t> out;
        for (const auto& m : messages)
            if (const auto* message = dynamic_cast<const korallo::tg::MessageObj*>(m.get()))
                out << message->id;
        return out;
    };

    const auto since = std::dynamic_pointer_cast<const korallo::tg::UpdatesChannelDifferenceObj>(difference(before));
    ASSERT_TRUE(since);
    EXPECT_TRUE(since->final);
    EXPECT_EQ(since->pts, now);
    EXPECT_EQ(ids(since->newMessages), (QList<std::int32_t>{std::int32_t(index)}));
    QStringList others;
    for (const auto& u : since->otherUpdates)
        others << QString::fromLatin1(u->className());
    EXPECT_EQ(others, (QStringList{QStringLiteral("UpdateEditChannelMessage"), QStringLiteral("UpdatePinnedChannelMessages"),
                                   QStringLiteral("UpdateDeleteChannelMessages")}));

    // From the start, the deleted message is not among the new ones, nor is an edit of a new one.
    const auto all = std::dynamic_pointer_cast<const korallo::tg::UpdatesChannelDifferenceObj>(difference(0));
    ASSERT_TRUE(all);
    EXPECT_EQ(ids(all->newMessages), (QList<std::int32_t>{kept, std::int32_t(index)}));
    EXPECT_EQ(int(all->otherUpdates.size()), 2) << "the pin and the delete";

    EXPECT_TRUE(std::dynamic_pointer_cast<const korallo::tg::UpdatesChannelDifferenceEmpty>(difference(now)));
    // One message more than the fake's reach puts the same pts too far back.
    channels.addTexts(session.chatId, FakeChannels::kDifferenceReach + 1);
    const auto far = std::dynamic_pointer_cast<const korallo::tg::UpdatesChannelDifferenceTooLong>(difference(now));
    ASSERT_TRUE(far);
    const auto* dialog = dynamic_cast<const korallo::tg::DialogObj*>(far->dialog.get());
    // A too-long answer replays nothing. The dialog's pts is where a client has to go on from, so
    // it has to equal the channel's current one.
    ASSERT_TRUE(dialog && dialog->pts);
    EXPECT_EQ(*dialog->pts, channels.channel(session.chatId)->pts);
    runSync(api->close(), kWait);
}

} // namespace
