#include "bot_test_support.h"

#include "data/bot/bot_storage_backend.h"
#include "models/telegram_exceptions.h"

#include <functional>
#include <QTemporaryDir>

using namespace kelpbox;
using namespace kelpbox::testing;
using Fault = BotApiServer::Fault;

namespace {

constexpr std::int64_t kChannel = -1001234567890;
constexpr std::int64_t kGroup = -1009876543210;

class BotBackend : public BotServerTest {
protected:
    void SetUp() override {
        BotServerTest::SetUp();
        server.addChannel(kChannel, QStringLiteral("Kelp drive"));
        backend = std::make_unique<BotStorageBackend>(api, kChannel, clock);
    }

    // A new file of `bytes` in the test's folder.
    QString fileOf(const QByteArray& bytes) {
        const QString path = dir.filePath(QStringLiteral("f%1").arg(++files));
        writeFile(path, bytes);
        return path;
    }

    std::unique_ptr<BotStorageBackend> backend;
    QTemporaryDir dir;
    int files = 0;
};

TEST_F(BotBackend, Properties) {
    EXPECT_EQ(backend->partSize(), 19'922'944);
    EXPECT_FALSE(backend->canSendToChats());
    EXPECT_FALSE(backend->supportsRangeReads());
    EXPECT_TRUE(runSync(backend->recentChats()).isEmpty());
    EXPECT_EQ(failureOf<UnsupportedError>(backend->readRange(StoredPart{}, 0, 10))->message(),
              QStringLiteral("The Bot API has no range downloads."));
    EXPECT_EQ(failureOf<UnsupportedError>(backend->forwardToChat({1}, QStringLiteral("s")))->message(),
              QStringLiteral("Bots cannot send to your chats"));
    EXPECT_TRUE(server.calls().isEmpty());
}

TEST_F(BotBackend, PartsGoUpAndComeBackWhole) {
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 + i / 7);
    QList<double> up;
    const StoredPart part = runSync(backend->uploadPart(fileOf(bytes), QStringLiteral("kx1;id=f;p=1/1;f=a.bin"),
                                                        QStringLiteral("a.bin"), [&](double f) { up.append(f); }));
    EXPECT_EQ(part.size, bytes.size());
    EXPECT_TRUE(part.fileId);
    EXPECT_FALSE(part.isPhoto);
    const Json message = *server.message(kChannel, part.messageId);
    EXPECT_EQ(message["document"]["file_name"], "a.bin");
    EXPECT_EQ(message["caption"], "kx1;id=f;p=1/1;f=a.bin");
    ASSERT_FALSE(up.isEmpty());
    EXPECT_TRUE(std::is_sorted(up.begin(), up.end()));
    EXPECT_DOUBLE_EQ(up.last(), 1.0);

    const QString destination = dir.filePath(QStringLiteral("down"));
    writeFile(destination, "old content that is longer than nothing and is replaced whole");
    QList<double> down;
    runSync(backend->downloadPart(part, destination, [&](double f) { down.append(f); }));
    EXPECT_EQ(readFile(destination), bytes);
    ASSERT_FALSE(down.isEmpty());
    EXPECT_DOUBLE_EQ(down.last(), 1.0);
}

TEST_F(BotBackend, PartOfAnAccountCannotBeDownloaded) {
    StoredPart part;
    part.messageId = 5;
    part.size = 10;
    const auto failure = failureOf<TelegramApiException>(backend->downloadPart(part, dir.filePath(QStringLiteral("x")), {}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->description(), QStringLiteral("This file was stored by a Telegram account, not a bot."));
    EXPECT_FALSE(failure->errorCode());
    EXPECT_TRUE(server.calls().isEmpty());
}

TEST_F(BotBackend, IndexIsSentPinnedFetchedAndEdited) {
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).kind, PinnedMessage::Kind::none);
    const std::int64_t id = runSync(backend->sendIndex("{\"revision\":1}", QString::fromUtf8(kIndexCaption)));
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).kind, PinnedMessage::Kind::none) << "sending does not pin";
    runSync(backend->pin(id));
    const PinnedMessage index = runSync(backend->fetchPinnedIndex());
    ASSERT_EQ(index.kind, PinnedMessage::Kind::index);
    EXPECT_EQ(index.bytes, QByteArray("{\"revision\":1}"));
    EXPECT_EQ(index.messageId, id);
    const Json message = *server.message(kChannel, id);
    EXPECT_EQ(message["document"]["file_name"], kIndexDocumentName);
    EXPECT_EQ(message["caption"], kIndexCaption);

    runSync(backend->editIndex(id, "{\"revision\":2}", QString::fromUtf8(kIndexCaption)));
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).bytes, QByteArray("{\"revision\":2}"));
    // The same bytes again: Telegram answers "message is not modified", which is success.
    runSync(backend->editIndex(id, "{\"revision\":2}", QString::fromUtf8(kIndexCaption)));

    server.fail(QStringLiteral("editMessageMedia"), Fault::error(400, QStringLiteral("Bad Request: message to edit not found")));
    const auto refused = failureOf<TelegramApiException>(backend->editIndex(id, "{}", QString::fromUtf8(kIndexCaption)));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->description(), QStringLiteral("Bad Request: message to edit not found"));
    // A refused pin says why.
    server.fail(QStringLiteral("pinChatMessage"), Fault::error(400, QStringLiteral("Bad Request: not enough rights")));
    const auto pinRefused = failureOf<TelegramApiException>(backend->pin(id));
    ASSERT_TRUE(pinRefused);
    EXPECT_EQ(pinRefused->description(), QStringLiteral("Bad Request: not enough rights"));
}

// A sync reads the pin again just before it publishes: the same file is not
// downloaded twice, nor this back end's own publish, but another device's is.
TEST_F(BotBackend, AnIndexFileAlreadyReadOrWrittenIsNotDownloadedAgain) {
    const std::int64_t id = runSync(backend->sendIndex("{\"revision\":1}", QString::fromUtf8(kIndexCaption)));
    runSync(backend->pin(id));
    server.clearCalls();
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).bytes, QByteArray("{\"revision\":1}"));
    runSync(backend->editIndex(id, "{\"revision\":2}", QString::fromUtf8(kIndexCaption)));
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).bytes, QByteArray("{\"revision\":2}"));
    EXPECT_TRUE(server.callsOf(QStringLiteral("getFile")).isEmpty());

    BotStorageBackend other(api, kChannel, clock);
    runSync(other.editIndex(id, "{\"revision\":3}", QString::fromUtf8(kIndexCaption)));
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).bytes, QByteArray("{\"revision\":3}"));
    EXPECT_EQ(server.callsOf(QStringLiteral("getFile")).size(), 1);
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).bytes, QByteArray("{\"revision\":3}"));
    EXPECT_EQ(server.callsOf(QStringLiteral("getFile")).size(), 1);
}

// Only the most recent pin shows: a message pinned over the index hides it,
// and is never taken for "no index".
TEST_F(BotBackend, AForeignPinIsReportedAndTheIndexCanBeCopiedBackOnTop) {
    const std::int64_t id = runSync(backend->sendIndex("{\"revision\":1}", QString::fromUtf8(kIndexCaption)));
    runSync(backend->pin(id));
    const std::int64_t welcome = server.userMessage(kChannel, 8080, {{"text", "Welcome"}});
    server.pinMessage(kChannel, welcome);
    const PinnedMessage shown = runSync(backend->fetchPinnedIndex());
    EXPECT_EQ(shown.kind, PinnedMessage::Kind::foreign);
    EXPECT_EQ(shown.messageId, welcome);
    EXPECT_TRUE(server.callsOf(QStringLiteral("getFile")).isEmpty()) << "nothing is downloaded";

    runSync(backend->pin(id));
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).kind, PinnedMessage::Kind::foreign)
        << "pinned again, an older message stays below the newer pin";
    const std::optional<std::int64_t> copy = runSync(backend->copyIndexMessage(id));
    ASSERT_TRUE(copy);
    runSync(backend->pin(*copy));
    const PinnedMessage back = runSync(backend->fetchPinnedIndex());
    ASSERT_EQ(back.kind, PinnedMessage::Kind::index);
    EXPECT_EQ(back.messageId, *copy);
    EXPECT_EQ(back.bytes, QByteArray("{\"revision\":1}"));
    EXPECT_FALSE(runSync(backend->copyIndexMessage(999'999))) << "a message that is gone has no copy";
}

TEST_F(BotBackend, GroupIndexOnlyFromTheBotItself) {
    server.addGroup(kGroup, QStringLiteral("Family"));
    BotStorageBackend group(api, kGroup, clock);
    const Json planted = documentContent("{\"app\":\"kelpbox\"}", QLatin1String(kIndexDocumentName),
                                         QStringLiteral("application/json"));
    const std::int64_t memberMessage = server.userMessage(kGroup, 555, planted);
    server.pinMessage(kGroup, memberMessage);
    EXPECT_EQ(runSync(group.fetchPinnedIndex()).kind, PinnedMessage::Kind::foreign)
        << "a member's pinned document is not the index";

    const std::int64_t other = runSync(api->sendDocument(DocumentBody::fromBytes("x"), QStringLiteral("note"), kGroup,
                                                         QStringLiteral("notes.txt"))).messageId;
    server.pinMessage(kGroup, other);
    EXPECT_EQ(runSync(group.fetchPinnedIndex()).kind, PinnedMessage::Kind::foreign)
        << "the bot's document under another name is not the index";

    const std::int64_t own = runSync(group.sendIndex("{\"revision\":3}", QString::fromUtf8(kIndexCaption)));
    runSync(group.pin(own));
    EXPECT_EQ(runSync(group.fetchPinnedIndex()).bytes, QByteArray("{\"revision\":3}"));
    EXPECT_EQ(server.callsOf(QStringLiteral("getMe")).size(), 1) << "the bot's id is asked once";
}

// A forward of the index is never the index, pinned by whoever made it: in
// a channel the owner's, in a group a member's, whose origin is the bot.
TEST_F(BotBackend, APinnedForwardOfTheIndexIsForeign) {
    server.addGroup(kGroup, QStringLiteral("Family"));
    for (const std::int64_t chatId : {kChannel, kGroup}) {
        SCOPED_TRACE(chatId == kChannel ? "a channel" : "a group");
        BotStorageBackend chat(api, chatId, clock);
        const std::int64_t index = runSync(chat.sendIndex("{\"revision\":1}", QString::fromUtf8(kIndexCaption)));
        runSync(chat.pin(index));
        const std::int64_t forward = server.forwardWithin(chatId, index, chatId == kGroup ? 555 : 0);
        server.pinMessage(chatId, forward);
        const PinnedMessage shown = runSync(chat.fetchPinnedIndex());
        EXPECT_EQ(shown.kind, PinnedMessage::Kind::foreign);
        EXPECT_EQ(shown.messageId, forward);
    }
}

// The Bot API cannot read a chat's history, and the back end does not walk
// it by forwarding: a listing and a look give nothing and send nothing.
TEST_F(BotBackend, NothingIsListedOrLookedForByForwarding) {
    const std::int64_t index = runSync(backend->sendIndex("older", QString::fromUtf8(kIndexCaption)));
    server.channelPost(kChannel, {{"text", "hello"}});
    server.clearCalls();
    EXPECT_FALSE(runSync(backend->listDriveMessages(0)));
    EXPECT_FALSE(runSync(backend->lookForIndex()).found);
    EXPECT_TRUE(server.calls().isEmpty());
    EXPECT_TRUE(server.message(kChannel, index));
}

// A delete is done only when the chat did it: a refusal, a server error or
// a rate limit past its retries reaches the caller, who tries again later.
TEST_F(BotBackend, ADeleteThatTheChatDidNotDoIsRaised) {
    QList<std::int64_t> ids;
    for (int i = 0; i < 150; ++i)
        ids.append(server.botMessage(kChannel, {{"text", "part"}}));
    runSync(backend->deleteMessages({}));
    EXPECT_TRUE(server.calls().isEmpty()) << "an empty list makes no call";
    const Fault faults[] = {Fault::error(403, QStringLiteral("Forbidden: not enough rights")),
                            // Says "not found", of the chat: the messages are still there.
                            Fault::error(400, QStringLiteral("Bad Request: chat not found")),
                            Fault::error(500, QStringLiteral("Internal Server Error")),
                            Fault::htmlPage(502)};
    for (const Fault& fault : faults) {
        server.fail(QStringLiteral("deleteMessages"), fault);
        EXPECT_ANY_THROW(runSync(backend->deleteMessages(ids)));
        EXPECT_EQ(server.messages(kChannel).size(), 150);
    }
    // Messages that are gone already count as deleted.
    server.fail(QStringLiteral("deleteMessages"), Fault::error(400, QStringLiteral("Bad Request: message to delete not found")));
    EXPECT_NO_THROW(runSync(backend->deleteMessages(ids)));
}

TEST_F(BotBackend, SecondSliceRefused) {
    QList<std::int64_t> ids;
    for (int i = 0; i < 230; ++i)
        ids.append(server.botMessage(kChannel, {{"text", "part"}}));
    auto refuseSecond = [this, ids]() -> QCoro::Task<> {
        // The first slice is answered before the fault is armed for the next request.
        co_await api->deleteMessages(kChannel, ids.mid(0, 100));
        server.fail(QStringLiteral("deleteMessages"), Fault::error(400, QStringLiteral("Bad Request: message can't be deleted")));
        co_await backend->deleteMessages(ids.mid(100));
    };
    EXPECT_THROW(runSync(refuseSecond()), TelegramApiException);
    EXPECT_EQ(server.callsOf(QStringLiteral("deleteMessages")).size(), 2) << "no call after the refused slice";
    EXPECT_EQ(server.messages(kChannel).size(), 130);
}

TEST_F(BotBackend, OfflineDeletesAreRaised) {
    server.close();
    EXPECT_THROW(runSync(backend->deleteMessages({1, 2})), TelegramOfflineException);
}

TEST_F(BotBackend, ChatCheckSignalsQueuedUpdatesEveryTwentySeconds) {
    int events = 0;
    Subscription s = backend->chatChanges().listen([&] { ++events; });
    auto checks = [&] { return server.callsOf(QStringLiteral("getUpdates")).size(); };
    // Moves on by `by` once the check loop sleeps again, and waits until it has checked.
    auto tick = [&](std::chrono::seconds by, qsizetype expectedChecks) {
        ASSERT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 1; }));
        clock.advance(by);
        ASSERT_TRUE(waitUntil([&] { return checks() == expectedChecks && clock.pendingSleeps() == 1; }));
        VirtualClock::drain();
    };
    tick(std::chrono::seconds(20), 1);
    EXPECT_EQ(events, 0) << "nothing queued";

    server.channelPost(kChannel, {{"text", "hi"}});
    tick(std::chrono::seconds(19), 1);
    tick(std::chrono::seconds(1), 2);
    EXPECT_EQ(events, 1);
    const auto check = server.callsOf(QStringLiteral("getUpdates")).last();
    EXPECT_EQ(check.params["limit"], 1);
    EXPECT_FALSE(check.params.contains("offset")) << "a check acknowledges nothing";
    tick(std::chrono::seconds(20), 3);
    EXPECT_EQ(events, 2) << "still queued: another event";
    EXPECT_EQ(server.queuedUpdates(), 1);

    // Failures give no event and the ticks go on.
    server.fail(QStringLiteral("getUpdates"), Fault::error(409, QStringLiteral("Conflict")));
    tick(std::chrono::seconds(20), 4);
    EXPECT_EQ(events, 2);
    tick(std::chrono::seconds(20), 5);
    EXPECT_EQ(events, 3);
}

// The bot hears nothing of what the same bot posts or edits from another
// device: the check looks at the pinned message too.
TEST_F(BotBackend, ChatCheckSignalsAnIndexPublishedElsewhere) {
    const std::int64_t id = runSync(backend->sendIndex("{\"revision\":1}", QString::fromUtf8(kIndexCaption)));
    runSync(backend->pin(id));
    int events = 0;
    Subscription s = backend->chatChanges().listen([&] { ++events; });
    auto chats = [&] { return server.callsOf(QStringLiteral("getChat")).size(); };
    auto tick = [&](qsizetype expectedChecks) {
        ASSERT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 1; }));
        clock.advance(std::chrono::seconds(20));
        ASSERT_TRUE(waitUntil([&] { return chats() == expectedChecks && clock.pendingSleeps() == 1; }));
        VirtualClock::drain();
    };
    tick(1);
    EXPECT_EQ(events, 0);
    // This back end's own edit is no news.
    runSync(backend->editIndex(id, "{\"revision\":2}", QString::fromUtf8(kIndexCaption)));
    tick(2);
    EXPECT_EQ(events, 0);
    // Another device, the same bot, edits the index.
    BotStorageBackend other(api, kChannel, clock);
    runSync(other.editIndex(id, "{\"revision\":3}", QString::fromUtf8(kIndexCaption)));
    tick(3);
    EXPECT_EQ(events, 1);
    tick(4);
    EXPECT_EQ(events, 1);
    // ... or puts a new one on top.
    runSync(other.pin(runSync(other.sendIndex("{\"revision\":4}", QString::fromUtf8(kIndexCaption)))));
    tick(5);
    EXPECT_EQ(events, 2);
}

// A wait Telegram asked for, of the check's own call or of any other, keeps
// the check from asking anything until it has passed: with a 61 s wait and a
// check every 20 s, the ticks that fall inside it make no call.
TEST_F(BotBackend, ChatCheckAsksNothingWhileAWaitRuns) {
    const Fault flood = Fault::error(429, QStringLiteral("Too Many Requests: retry after 61"), 61);
    struct Case {
        const char* name;
        std::function<void()> askWait; // at the start, before the first tick
        QList<qsizetype> callsPerTick; // at 20, 40, 60, 80 and 100 s
    };
    const Case cases[] = {
        {"the check's own look at the chat",
         [&] { server.fail(QStringLiteral("getChat"), flood); },
         {2, 0, 0, 0, 2}},
        {"a copy beside it",
         [&] {
             server.fail(QStringLiteral("copyMessage"), flood);
             EXPECT_THROW(runSync(api->copyMessage(kChannel, kChannel, 1)), TelegramApiException);
         },
         {0, 0, 0, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend = std::make_unique<BotStorageBackend>(api, kChannel, clock);
        Subscription s = backend->chatChanges().listen([] {});
        ASSERT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 1; }));
        c.askWait();
        QList<qsizetype> calls;
        for (qsizetype expected : c.callsPerTick) {
            const qsizetype before = server.calls().size();
            clock.advance(std::chrono::seconds(20));
            waitUntil([&] { return server.calls().size() == before + expected && clock.pendingSleeps() == 1; },
                      std::chrono::milliseconds(500));
            VirtualClock::drain();
            calls << server.calls().size() - before;
        }
        EXPECT_EQ(calls, c.callsPerTick);
        backend.reset();
        clock.advance(std::chrono::seconds(100)); // the next case starts with no wait left
    }
}

TEST_F(BotBackend, NoCheckWhileAScanReadsTheUpdates) {
    int events = 0;
    Subscription s = backend->chatChanges().listen([&] { ++events; });
    server.channelPost(kChannel, {{"text", "hi"}});
    server.fail(QStringLiteral("getUpdates"), Fault::slow(std::chrono::milliseconds(400)));
    bool done = false;
    auto scan = [](BotStorageBackend* b, bool* flag) -> QCoro::Task<> {
        co_await b->scanForwarded(0, {});
        *flag = true;
    };
    auto running = scan(backend.get(), &done);
    ASSERT_TRUE(waitUntil([&] { return server.callsOf(QStringLiteral("getUpdates")).size() == 1; }));
    clock.advance(std::chrono::seconds(20)); // the tick falls while the scan's first read is open
    ASSERT_TRUE(waitUntil([&] { return done; }));
    VirtualClock::drain();
    EXPECT_EQ(events, 0);
    for (const auto& call : server.callsOf(QStringLiteral("getUpdates")))
        EXPECT_NE(call.params["limit"], 1) << "no check ran during the scan";
}

// A scan that waits for the check's read of the updates, on a server that
// trickles its answers: the check runs out its deadline, and the scan, which
// would only wait out another, ends as the check did without a call of its own.
TEST_F(BotBackend, AScanThatWaitedForACheckThatFoundTheChatOutOfReachSendsNothing) {
    Subscription s = backend->chatChanges().listen([] {});
    const std::chrono::milliseconds deadline{500};
    api->setDeadlines({.connect = deadline, .head = deadline, .storedHead = deadline, .progress = deadline,
                       .total = deadline});
    server.fail(QStringLiteral("getUpdates"), Fault::trickled(std::chrono::milliseconds(100)), 10);
    ASSERT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 1; }));
    clock.advance(std::chrono::seconds(20));
    ASSERT_TRUE(waitUntil([&] { return server.callsOf(QStringLiteral("getUpdates")).size() == 1; }));
    auto scanning = SharedFuture<ForwardedScan>::fromTask(backend->scanForwarded(0, {}));
    ASSERT_TRUE(waitUntil([&] { return scanning.isDone(); }));
    EXPECT_THROW(runSyncAwait(scanning), TelegramOfflineException);
    EXPECT_EQ(server.callsOf(QStringLiteral("getUpdates")).size(), 1);
    server.clearFaults();
    // The next scan reads the chat as usual.
    server.channelPost(kChannel, {{"text", "hi"}});
    runSync(backend->scanForwarded(0, {}));
    EXPECT_EQ(server.callsOf(QStringLiteral("getUpdates")).size(), 2);
}

// Closing or dropping the back end ends its change check at once, instead
// of leaving it asleep until the next tick.
TEST_F(BotBackend, ClosingOrDroppingItEndsTheChangeCheck) {
    for (const bool drop : {false, true}) {
        backend = std::make_unique<BotStorageBackend>(api, kChannel, clock);
        backend->chatChanges(); // starts the check
        EXPECT_EQ(clock.pendingSleeps(), 1);
        if (drop)
            backend.reset();
        else
            runSync(backend->close());
        EXPECT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 0; })) << "dropped: " << drop;
    }
}

TEST_F(BotBackend, ClosedBackEndStopsChecking) {
    Subscription s = backend->chatChanges().listen([] {});
    runSync(backend->close());
    clock.advance(std::chrono::seconds(60));
    VirtualClock::drain();
    EXPECT_TRUE(server.callsOf(QStringLiteral("getUpdates")).isEmpty());
}

} // namespace
