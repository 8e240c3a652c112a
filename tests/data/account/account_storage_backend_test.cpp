/*
 * Checks the storage back end that keeps its index and file parts as messages in one Telegram
 * channel, together with the retry guard and the random ids it is used with. A test makes the back
 * end over a fake service, and the first call that needs the service connects; later calls share
 * that client. The fake records requests and holds the channel's messages, so a test can compare
 * what was sent with what is stored and read back. Failures are scripted by request name with
 * failNext: a code and a name become a TelegramApiException, and {0, {}} becomes a
 * TelegramOfflineException.
 */
#include "data/account/account_storage_backend.h"
#include "data/account/mtp_helpers.h"

#include "fake_telegram.h"
#include "support/run_sync.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <deque>

namespace kelpbox {
namespace {

using namespace korallo::tg;
using testing::FakeTelegram;
using testing::fileNameAttribute;
using testing::RecordingSleeper;
using testing::runSync;
using std::chrono::seconds;

using testing::kChat;
using testing::kHash;


// isPhoto and sizeType decide which file location a download asks for;
// PartsResolveToTheRightLocation goes through the combinations.
StoredPart part(std::int64_t messageId, std::int64_t size, bool isPhoto = false,
                std::optional<QString> sizeType = std::nullopt) {
    return StoredPart{messageId, size, std::nullopt, isPhoto, sizeType};
}

// Points the system's temporary folder at a folder of the test.
class TempDirScope {
public:
    // The old value is saved by the initialiser, before the body overwrites it. The variable
    // belongs to the whole process, so the scope has to start before the back end makes its
    // temporary folder, and a folder left behind can then be found in the test's own.
    explicit TempDirScope(const QString& path) : old_(qgetenv("TMPDIR")) { qputenv("TMPDIR", path.toUtf8()); }
    ~TempDirScope() { qputenv("TMPDIR", old_); }

private:
    QByteArray old_;
};

// Each test makes its back end itself, and making it doesn't connect yet. `backend` is declared
// last and so destroyed first, while the sleeper it points to still exists.
class AccountBackendTest : public ::testing::Test {
protected:
    void SetUp() override { tg->addChannel(kChat, kHash, QStringLiteral("Kelpbox Storage")); }

    std::unique_ptr<AccountStorageBackend> makeBackend() {
        AccountStorageBackend::Options o;
        o.sessionPath = dir.path() + "/telegram_account.session";
        o.chatId = kChat;
        o.channelAccessHash = kHash;
        o.credentials = TelegramAppCredentials{7, QString(32, QLatin1Char('a'))};
        o.clients = tg->factory();
        o.sleeper = &sleeper;
        return std::make_unique<AccountStorageBackend>(o);
    }

    // The file is closed when `f` goes out of scope on return, so its bytes are written out before
    // the caller uses the path.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.path() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    std::shared_ptr<FakeTelegram> tg = FakeTelegram::create();
    RecordingSleeper sleeper;
    QTemporaryDir dir;
    std::unique_ptr<AccountStorageBackend> backend = nullptr;
};

// --- guardMtproto

TEST(GuardMtprotoTest, FloodWaitsAndFailureTranslation) {
    // What the caller of the guard sees: the value, a translated service error, a translated
    // network failure, or the exception as it was thrown.
    enum class Outcome { value, api, offline, unchanged };
    struct Case {
        const char* name;
        std::vector<std::function<void()>> failures; // one per attempt, then success
        QList<seconds> sleeps;
        Outcome outcome;
        QString rpcError;
        // Calls of the operation, the first one included.
        int attempts;
    };
    // Returns a function that throws when it is called, so a row can list its failures without
    // raising them.
    auto rpc = [](int code, const char* name) {
        return [code, name] { throw korallo::rpcErrorFromCode(code, QString::fromLatin1(name)); };
    };
    // A flood wait of up to 60 seconds is slept and the call repeated; 61 fails at once without a
    // sleep. At most three waits are made: with four floods, attempts 1 to 3 are each followed by
    // a sleep and the fourth is raised, which gives 4 attempts and 3 sleeps. Other service errors
    // and network failures are translated without a retry.
    const std::vector<Case> cases = {
        {"no failure", {}, {}, Outcome::value, {}, 1},
        {"60 s flood is slept", {rpc(420, "FLOOD_WAIT_60")}, {seconds(60)}, Outcome::value, {}, 2},
        {"61 s flood fails at once", {rpc(420, "FLOOD_WAIT_61")}, {}, Outcome::api, "FLOOD_WAIT_61", 1},
        {"premium flood is a flood", {rpc(420, "FLOOD_PREMIUM_WAIT_5")}, {seconds(5)}, Outcome::value, {}, 2},
        {"0 s flood retries at once", {rpc(420, "FLOOD_WAIT_0")}, {seconds(0)}, Outcome::value, {}, 2},
        {"three floods then success",
         {rpc(420, "FLOOD_WAIT_1"), rpc(420, "FLOOD_WAIT_2"), rpc(420, "FLOOD_WAIT_3")},
         {seconds(1), seconds(2), seconds(3)},
         Outcome::value,
         {},
         4},
        {"four floods fail after three waits",
         {rpc(420, "FLOOD_WAIT_1"), rpc(420, "FLOOD_WAIT_1"), rpc(420, "FLOOD_WAIT_1"), rpc(420, "FLOOD_WAIT_1")},
         {seconds(1), seconds(1), seconds(1)},
         Outcome::api,
         "FLOOD_WAIT_1",
         4},
        {"other RPC error", {rpc(400, "PHONE_CODE_INVALID")}, {}, Outcome::api, "PHONE_CODE_INVALID", 1},
        {"socket failure", {[] { throw SocketError("reset"); }}, {}, Outcome::offline, {}, 1},
        {"time-out", {[] { throw TimeoutError("Request timed out"); }}, {}, Outcome::offline, {}, 1},
        {"state error passes", {[] { throw StateError("Not connected"); }}, {}, Outcome::unchanged, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSleeper sleeper;
        int attempts = 0;
        // The guard gets a function and not a task, because a coroutine runs once and a retry
        // needs a new one. With two failures listed, attempts 0 and 1 throw and attempt 2 returns
        // 42.
        std::function<QCoro::Task<int>()> op = [&]() -> QCoro::Task<int> {
            const int attempt = attempts++;
            if (attempt < int(c.failures.size()))
                c.failures[attempt]();
            co_return 42;
        };
        try {
            EXPECT_EQ(runSync(guardMtproto<int>(op, sleeper)), 42);
            // Reached when nothing was thrown, so a row that expects a failure fails here. Each
            // handler below checks in the same way that it is the expected one.
            EXPECT_EQ(c.outcome, Outcome::value);
        } catch (const TelegramApiException& e) {
            EXPECT_EQ(c.outcome, Outcome::api);
            EXPECT_EQ(e.rpcError(), c.rpcError);
            EXPECT_TRUE(e.errorCode().has_value());
            EXPECT_FALSE(e.description().isEmpty());
        } catch (const TelegramOfflineException&) {
            EXPECT_EQ(c.outcome, Outcome::offline);
        } catch (const StateError& e) {
            // A StateError isn't a failure of the service or the network, so it must arrive with
            // its type and message intact.
            EXPECT_EQ(c.outcome, Outcome::unchanged);
            EXPECT_EQ(e.message(), "Not connected");
        }
        EXPECT_EQ(attempts, c.attempts);
        // The waits are compared in order and in seconds, whatever unit the sleeper records.
        QList<seconds> slept;
        for (auto d : sleeper.slept)
            slept.append(std::chrono::duration_cast<seconds>(d));
        EXPECT_EQ(slept, c.sleeps);
    }
}

// A name without a known sentence must still give the user some text, so the name itself serves as
// the description.
TEST(GuardMtprotoTest, DescriptionFallsBackToTheErrorName) {
    RecordingSleeper sleeper;
    std::function<QCoro::Task<int>()> op = []() -> QCoro::Task<int> {
        throw korallo::rpcErrorFromCode(400, QStringLiteral("SOMETHING_NEW_XYZ"));
        // Not reached, but the co_return makes this lambda a coroutine. Without it the exception
        // would leave the call itself and not the awaited task.
        co_return 0;
    };
    try {
        runSync(guardMtproto<int>(op, sleeper));
        FAIL() << "expected a failure";
    } catch (const TelegramApiException& e) {
        EXPECT_EQ(e.description(), "SOMETHING_NEW_XYZ");
        EXPECT_EQ(e.errorCode(), 400);
    }
}

// An id is the first draw shifted left by 31 bits, XORed with the second. A first draw of 32 bits
// fills bits 31 to 62 and a second of 31 bits fills bits 0 to 30, so the sign bit stays clear.
TEST(RandomIdTest, IsTheTwoDrawsCombinedAndNeverNegative) {
    // Hands out the listed numbers in order. The list must hold as many as are drawn, since
    // front() of an empty deque is undefined.
    struct Fixed final : Random {
        std::deque<std::uint64_t> draws;
        QByteArray bytes(int) override { return {}; }
        std::uint64_t nextBelow(std::uint64_t bound) override {
            const auto v = draws.front();
            draws.pop_front();
            // Ties the draws to their ranges: 0xFFFFFFFF passes only with a bound of at least
            // 2^32, 0x7FFFFFFF only with one of at least 2^31.
            EXPECT_LT(v, bound);
            return v;
        }
    };
    Fixed top;
    // The largest value of both draws sets all 63 bits, which is the maximum of int64. Swapping
    // the two draws would not give it.
    top.draws = {0xFFFFFFFFull, 0x7FFFFFFFull};
    EXPECT_EQ(drawRandomId(top), std::numeric_limits<std::int64_t>::max());
    Fixed mixed;
    // Small draws show the shift: 1 << 31 from the first and 1 from the second.
    mixed.draws = {1, 1};
    EXPECT_EQ(drawRandomId(mixed), (std::int64_t(1) << 31) ^ 1);
    for (int i = 0; i < 100; ++i)
        EXPECT_GE(drawRandomId(SecureRandom::instance()), 0);
}

// --- connecting

TEST_F(AccountBackendTest, ConcurrentCallsShareOneConnect) {
    backend = makeBackend();
    tg->holdConnects = true;
    auto first = SharedFuture<PinnedMessage>::fromTask(backend->fetchPinnedIndex());
    auto second = SharedFuture<QList<ChatTarget>>::fromTask(backend->recentChats());
    ASSERT_TRUE(testing::waitUntil([&] { return tg->connects == 1; }));
    // Released only now, when both calls are waiting on it.
    tg->releaseConnects();
    EXPECT_EQ(testing::runSyncAwait(first).kind, PinnedMessage::Kind::none);
    EXPECT_EQ(testing::runSyncAwait(second).size(), 1) << "Saved Messages; the storage channel is left out";
    EXPECT_EQ(tg->clientsMade, 1);
    EXPECT_EQ(tg->connects, 1);

    const MtpClientOptions& o = tg->clientOptions.first();
    EXPECT_EQ(o.deviceModel, "Kelpbox");
    EXPECT_EQ(o.appVersion, "1.0");
    EXPECT_EQ(o.timeout, seconds(30));
    EXPECT_FALSE(o.dcId.has_value()) << "the session file's data centre applies";
    EXPECT_EQ(o.sessionPath, backend->sessionPath());
    auto client = tg->clients.first();
    EXPECT_TRUE(client->autoReconnect);
    // One update handler for the client, not one per call; a second would signal each change
    // twice.
    EXPECT_EQ(client->handlers.size(), 1);
    // Waited for, because the calls above can finish before the update state has been asked for.
    EXPECT_TRUE(testing::waitUntil([&] { return tg->updateStateAsks == 1; }));
}

// A failed connect must not be remembered, or later calls would go on failing once the network is
// back. The retry makes the second client, and the three calls after it make no more.
TEST_F(AccountBackendTest, FailedConnectLeavesNoClientAndTheNextCallTriesAgain) {
    backend = makeBackend();
    tg->connectFails = true;
    EXPECT_THROW(runSync(backend->recentChats()), TelegramOfflineException);
    tg->connectFails = false;
    EXPECT_EQ(runSync(backend->recentChats()).size(), 1);
    EXPECT_EQ(tg->clientsMade, 2);
    for (int i = 0; i < 3; ++i)
        runSync(backend->recentChats());
    EXPECT_EQ(tg->clientsMade, 2) << "the connected client is kept";
}

// --- the index

TEST_F(AccountBackendTest, SentAndPinnedIndexIsFetchedBack) {
    TempDirScope temp(dir.path());
    backend = makeBackend();
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).kind, PinnedMessage::Kind::none) << "nothing pinned";

    const QByteArray index = R"({"app":"kelpbox","version":2})";
    const std::int64_t id = runSync(backend->sendIndex(index, QStringLiteral("Kelpbox index")));
    runSync(backend->pin(id));
    const PinnedMessage fetched = runSync(backend->fetchPinnedIndex());
    ASSERT_EQ(fetched.kind, PinnedMessage::Kind::index);
    EXPECT_EQ(fetched.bytes, index);
    // The id returned by sendIndex is the id of the pinned message, so a caller may keep it for
    // later edits.
    EXPECT_EQ(fetched.messageId, id);

    const auto& record = tg->channel(kChat).messages.at(id);
    EXPECT_EQ(record.text, "Kelpbox index");
    EXPECT_EQ(record.mime, "application/octet-stream");
    // The file name is the one attribute, and fetchPinnedIndex depends on it: a pinned document
    // with another name counts as foreign.
    ASSERT_EQ(record.attributes.size(), 1);
    EXPECT_EQ(static_cast<const DocumentAttributeFilename&>(*record.attributes[0]).fileName, "kelpbox-index.json");
    // The session file in the same folder doesn't match the pattern, so a hit can only come from
    // the back end's temporary folder.
    EXPECT_TRUE(QDir(dir.path()).entryList({"kelpbox-*"}, QDir::AllEntries).isEmpty()) << "temporary folder left";
}

// A sync reads the pin again just before it publishes: a document already
// read is not downloaded again; an edit makes a new one, which is.
TEST_F(AccountBackendTest, AnIndexDocumentAlreadyReadIsNotDownloadedAgain) {
    TempDirScope temp(dir.path());
    backend = makeBackend();
    const std::int64_t id = runSync(backend->sendIndex(R"({"revision":1})", QStringLiteral("Kelpbox index")));
    runSync(backend->pin(id));
    // The fake records one such entry per download, so the count tells a remembered document from
    // a fetched one.
    auto downloads = [&] { return tg->requests.count(QStringLiteral("downloadFile")); };
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).bytes, QByteArray(R"({"revision":1})"));
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).bytes, QByteArray(R"({"revision":1})"));
    EXPECT_EQ(downloads(), 1);
    // The message id and the pin stay as they were, so the remembered bytes can't be reused on the
    // message id alone: the read after this edit has to return revision 2.
    runSync(backend->editIndex(id, R"({"revision":2})", QStringLiteral("Kelpbox index")));
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).bytes, QByteArray(R"({"revision":2})"));
    EXPECT_EQ(downloads(), 2);
}

// Tells three answers apart: no index, a pinned message of another sort, and a question that
// failed. Taking a failure for an absence would let a caller believe that the channel holds no
// index.
TEST_F(AccountBackendTest, OnlyAConfirmedAbsenceCountsAsNoIndex) {
    backend = makeBackend();
    const std::int32_t doc = tg->addDocumentMessage(kChat, "{}", "Kelpbox index", {fileNameAttribute("kelpbox-index.json")});
    const std::int32_t service = tg->addServiceMessage(kChat);

    // The channel still names a pinned message, but there is none with that id, so this counts as
    // nothing pinned.
    tg->channel(kChat).pinned = 9999; // deleted
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).kind, PinnedMessage::Kind::none);
    // A message that is not the index may hide the index below it.
    tg->channel(kChat).pinned = service;
    EXPECT_EQ(runSync(backend->fetchPinnedIndex()).kind, PinnedMessage::Kind::foreign);

    tg->channel(kChat).pinned = doc;
    // A fetch makes two requests, for the channel's pinned id and for that message. This fails the
    // second, the next script the first, and both must be raised.
    tg->failNext("ChannelsGetMessagesRequest", {400, "CHANNEL_PRIVATE"});
    try {
        runSync(backend->fetchPinnedIndex());
        FAIL() << "a refusal is not an absence";
    } catch (const TelegramApiException& e) {
        EXPECT_EQ(e.rpcError(), "CHANNEL_PRIVATE");
    }
    tg->failNext("ChannelsGetFullChannelRequest", {0, {}});
    EXPECT_THROW(runSync(backend->fetchPinnedIndex()), TelegramOfflineException);

    // The file reference goes stale between the lookup and the download. The back end has to ask
    // for the message once more and go on, without the caller noticing.
    tg->expireAfterLookup.insert(tg->fileIdOf(kChat, doc));
    const PinnedMessage fetched = runSync(backend->fetchPinnedIndex());
    ASSERT_EQ(fetched.kind, PinnedMessage::Kind::index);
    EXPECT_EQ(fetched.bytes, "{}");
    EXPECT_EQ(tg->refreshes, 1);
}

// A pinned document is downloaded only when it is named as the index and is
// no bigger than an index can be: a video pinned in the channel stays there.
TEST_F(AccountBackendTest, OnlyAPinnedIndexByItsNameAndSizeIsDownloaded) {
    backend = makeBackend();
    struct Case {
        const char* name;
        QString fileName;
        // The size the message claims, set apart from its two real bytes, so the oversized row
        // needs no large document.
        std::int64_t size;
        PinnedMessage::Kind kind;
    };
    const Case cases[] = {
        {"the index", QStringLiteral("kelpbox-index.json"), 2, PinnedMessage::Kind::index},
        {"another name", QStringLiteral("holiday.mp4"), 2, PinnedMessage::Kind::foreign},
        {"too big", QStringLiteral("kelpbox-index.json"), AccountStorageBackend::kMaxIndexBytes + 1,
         PinnedMessage::Kind::foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken per row, because the count keeps growing; the check at the end wants a rise for
        // the index row and none for the others.
        const auto downloads = tg->requests.count(QStringLiteral("downloadFile"));
        const std::int32_t id = tg->addDocumentMessage(kChat, "{}", "Kelpbox index", {fileNameAttribute(c.fileName)});
        tg->channel(kChat).messages.at(id).statedSize = c.size;
        tg->channel(kChat).pinned = id;
        EXPECT_EQ(runSync(backend->fetchPinnedIndex()).kind, c.kind);
        EXPECT_EQ(tg->requests.count(QStringLiteral("downloadFile")) > downloads, c.kind == PinnedMessage::Kind::index);
    }
}

// With nothing pinned, the look reads the newest pages of the channel for
// the newest index: other documents, and service messages on a page of
// their own, are passed over. Past its pages it finds nothing.
TEST_F(AccountBackendTest, ALookFindsTheNewestIndexWithinItsPages) {
    backend = makeBackend();
    auto index = [&](const QByteArray& bytes) {
        return tg->addDocumentMessage(kChat, bytes, "Kelpbox index", {fileNameAttribute("kelpbox-index.json")});
    };
    index("older");
    const std::int32_t newer = index("newer");
    // Together the two loops put one and a half pages less 20 messages above the index. With 40 or
    // more to a page the index lies beyond the first page, and the look has to read on.
    for (int i = 0; i < AccountStorageBackend::kHistoryPage - 20; ++i)
        tg->addDocumentMessage(kChat, "x", "a part", {fileNameAttribute("holiday.mp4")});
    for (int i = 0; i < AccountStorageBackend::kHistoryPage / 2; ++i)
        tg->addServiceMessage(kChat);

    const IndexLook first = runSync(backend->lookForIndex());
    // Two indexes are within reach and the later one must win, which follows from reading from the
    // newest message down.
    ASSERT_EQ(first.found, std::optional<std::int64_t>(newer));
    EXPECT_EQ(first.bytes, "newer");
    EXPECT_GE(tg->requests.count(QStringLiteral("historyBelow:0")), 1);

    // Fills as many pages as a look may read, which pushes both indexes just out of its reach.
    for (int i = 0; i < AccountStorageBackend::kIndexLookPages * AccountStorageBackend::kHistoryPage; ++i)
        tg->addDocumentMessage(kChat, "x", "a part", {fileNameAttribute("holiday.mp4")});
    // "historyBelow:0" is the page that starts at the newest message, so a rise by one means the
    // look started there once and didn't begin again when it ran out of pages.
    const int pages = tg->requests.count(QStringLiteral("historyBelow:0"));
    EXPECT_FALSE(runSync(backend->lookForIndex()).found);
    EXPECT_EQ(tg->requests.count(QStringLiteral("historyBelow:0")), pages + 1) << "one look from the newest message";

    // A history that can't be read is raised and not reported as "nothing found".
    tg->failNext("history", {0, {}});
    EXPECT_THROW(runSync(backend->lookForIndex()), TelegramOfflineException);
}

// An index message read by its id gives its document as stored; any other
// message, or one that is gone, gives nothing.
TEST_F(AccountBackendTest, AnIndexMessageIsReadByItsId) {
    backend = makeBackend();
    const std::int32_t index =
        tg->addDocumentMessage(kChat, "{\"revision\":3}", "Kelpbox index", {fileNameAttribute("kelpbox-index.json")});
    const std::int32_t other = tg->addDocumentMessage(kChat, "x", "a part", {fileNameAttribute("holiday.mp4")});
    // Nothing is pinned here: the id alone leads to the document.
    EXPECT_EQ(runSync(backend->readIndexMessage(index)), std::optional<QByteArray>("{\"revision\":3}"));
    EXPECT_EQ(runSync(backend->readIndexMessage(other)), std::nullopt);
    // No message has this id; the result is empty and nothing is thrown.
    EXPECT_EQ(runSync(backend->readIndexMessage(other + 100)), std::nullopt);
}

TEST_F(AccountBackendTest, EditIndexReplacesTheDocumentAndNotModifiedIsSuccess) {
    TempDirScope temp(dir.path());
    backend = makeBackend();
    const std::int64_t id = runSync(backend->sendIndex("v1", "Kelpbox index"));
    runSync(backend->editIndex(id, "v2", "Kelpbox index"));
    EXPECT_EQ(tg->documentBytes(kChat, id), "v2");

    // The service refuses an edit that changes nothing. The message already holds what was asked
    // for, so the caller sees success, while other refusals of the same request are raised, as the
    // next one is.
    tg->failNext("MessagesEditMessageRequest", {400, "MESSAGE_NOT_MODIFIED"});
    EXPECT_NO_THROW(runSync(backend->editIndex(id, "v2", "Kelpbox index")));
    tg->failNext("MessagesEditMessageRequest", {400, "MESSAGE_ID_INVALID"});
    EXPECT_THROW(runSync(backend->editIndex(id, "v3", "Kelpbox index")), TelegramApiException);
    tg->failNext("MessagesSendMediaRequest", {0, {}});
    EXPECT_THROW(runSync(backend->sendIndex("v4", "Kelpbox index")), TelegramOfflineException);
    // Covers all the calls above, two of which threw: the temporary folder has to go on the
    // failing paths too.
    EXPECT_TRUE(QDir(dir.path()).entryList({"kelpbox-*"}, QDir::AllEntries).isEmpty())
        << "no temporary folder after success or failure";
}

// A pin that fails silently would leave the caller thinking that others can find the index. Both
// scripted failures answer the request itself, so message 1 need not exist.
TEST_F(AccountBackendTest, PinRefusalsAndOfflineAreRaised) {
    backend = makeBackend();
    tg->failNext("MessagesUpdatePinnedMessageRequest", {400, "CHAT_ADMIN_REQUIRED"});
    try {
        runSync(backend->pin(1));
        FAIL() << "a refused pin is raised";
    } catch (const TelegramApiException& e) {
        EXPECT_EQ(e.rpcError(), "CHAT_ADMIN_REQUIRED");
    }
    tg->failNext("MessagesUpdatePinnedMessageRequest", {0, {}});
    EXPECT_THROW(runSync(backend->pin(1)), TelegramOfflineException);
}

// --- parts

TEST_F(AccountBackendTest, TheSentIdComesOnlyFromTheStorageChannel) {
    backend = makeBackend();
    const QString path = writeFile("part", QByteArray(1000, 'p'));
    struct Case {
        const char* name;
        FakeTelegram::SendAnswer answer;
        bool confirmed;
    };
    const Case cases[] = {
        {"id update", FakeTelegram::SendAnswer::idAndMessage, true},
        {"new message only", FakeTelegram::SendAnswer::messageOnly, true},
        {"another channel's message first", FakeTelegram::SendAnswer::otherChannelFirst, true},
        {"nothing", FakeTelegram::SendAnswer::nothing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tg->sendAnswer = c.answer;
        QList<double> progress;
        try {
            const StoredPart part =
                runSync(backend->uploadPart(path, "caption", "file.bin", [&](double f) { progress.append(f); }));
            ASSERT_TRUE(c.confirmed);
            // The messages are ordered by id, so the last entry is the one just sent.
            EXPECT_EQ(part.messageId, tg->channel(kChat).messages.rbegin()->first);
            EXPECT_EQ(part.size, 1000);
            EXPECT_FALSE(part.isPhoto);
            EXPECT_FALSE(part.fileId || part.sizeType);
            EXPECT_EQ(progress.last(), 1.0);
        } catch (const TelegramApiException& e) {
            EXPECT_FALSE(c.confirmed);
            EXPECT_EQ(e.description(), "Telegram did not confirm the send.");
            // The service reported no error here, it just didn't name the message, so there is no
            // code to pass on.
            EXPECT_FALSE(e.errorCode().has_value());
        }
    }
}

// Each part must turn into the right kind of location with the right size letter. An empty letter
// asks for the whole document.
TEST_F(AccountBackendTest, PartsResolveToTheRightLocation) {
    backend = makeBackend();
    auto size = [](const char* type, int w, int bytes) {
        auto s = std::make_shared<PhotoSizeObj>();
        s->type = QString::fromLatin1(type);
        s->w = w;
        s->size = bytes;
        return std::shared_ptr<const PhotoSize>(s);
    };
    const std::int32_t doc = tg->addDocumentMessage(kChat, QByteArray(300, 'd'), "", {fileNameAttribute("a.bin")});
    // The largest size stands in the middle of the list, so taking the first or the last one would
    // fail: y is 1280 wide against 90 and 800.
    const std::int32_t photo = tg->addPhotoMessage(kChat, {size("s", 90, 10), size("y", 1280, 900), size("x", 800, 500)});
    // Has only a stripped size, which can't be requested as a file; the back end then falls back
    // to "x".
    const std::int32_t bare = tg->addPhotoMessage(kChat, {std::make_shared<PhotoStrippedSize>()});
    struct Case {
        const char* name;
        StoredPart part;
        QString thumb;
        bool photoLocation;
    };
    const Case cases[] = {
        {"document, whole", part(doc, 300), "", false},
        {"document thumbnail", part(doc, 20, false, "m"), "m", false},
        {"photo, largest size", part(photo, 1, true), "y", true},
        {"photo, asked size", part(photo, 1, true, "s"), "s", true},
        {"photo without usable sizes", part(bare, 77, true), "x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = dir.path() + "/out";
        QList<double> progress;
        runSync(backend->downloadPart(c.part, target, [&](double f) { progress.append(f); }));
        if (c.photoLocation) {
            // The cast tells which kind of location the fake was last asked for; the wrong kind
            // gives null and stops the test.
            auto l = std::dynamic_pointer_cast<const InputPhotoFileLocation>(tg->lastLocation);
            ASSERT_TRUE(l);
            EXPECT_EQ(l->thumbSize, c.thumb);
        } else {
            auto l = std::dynamic_pointer_cast<const InputDocumentFileLocation>(tg->lastLocation);
            ASSERT_TRUE(l);
            EXPECT_EQ(l->thumbSize, c.thumb);
        }
        EXPECT_EQ(progress.last(), 1.0);
    }
    QFile out(dir.path() + "/out");
    // Writes over the file left by the last row, and the comparison asks for exactly 300 bytes, so
    // older content must not remain. The progress callback may be empty.
    runSync(backend->downloadPart(part(doc, 300), out.fileName(), {}));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    EXPECT_EQ(out.readAll(), QByteArray(300, 'd'));

    tg->expireAfterLookup.insert(tg->fileIdOf(kChat, doc));
    runSync(backend->downloadPart(part(doc, 300), out.fileName(), {}));
    EXPECT_EQ(tg->refreshes, 1);

    try {
        runSync(backend->downloadPart(part(9999, 1), out.fileName(), {}));
        FAIL() << "a missing part";
    } catch (const TelegramApiException& e) {
        // The code and the sentence let a caller tell a lost part from a failed download.
        EXPECT_EQ(e.errorCode(), 404);
        EXPECT_EQ(e.description(), "A stored part is missing from the storage channel.");
    }
}

// Ranges include the start and exclude the end: 10 to 20 gives the ten bytes from offset 10. An
// end beyond the document is cut to its size, so 990 to 5000 gives the last ten.
TEST_F(AccountBackendTest, RangeReadsClampResolveOnceAndRefresh) {
    backend = makeBackend();
    QByteArray bytes;
    // The pattern repeats every 251 bytes, which doesn't divide the usual block sizes. A read that
    // is off by 256 bytes gives other values: offset 0 holds 0, offset 256 holds 5.
    for (int i = 0; i < 1000; ++i)
        bytes.append(char(i % 251));
    const std::int32_t doc = tg->addDocumentMessage(kChat, bytes, "", {fileNameAttribute("a.bin")});
    const StoredPart stored = part(doc, 1000);
    EXPECT_EQ(runSync(backend->readRange(stored, 10, 20)), bytes.mid(10, 10));
    EXPECT_EQ(runSync(backend->readRange(stored, 990, 5000)), bytes.mid(990)) << "end clamped to the document";
    EXPECT_EQ(tg->requests.count("ChannelsGetMessagesRequest"), 1) << "the document is resolved once";
    // A start at or past the size leaves nothing to read, and is an error instead of an empty
    // result.
    EXPECT_THROW(runSync(backend->readRange(stored, 1000, 2000)), ArgumentError);

    // Makes the reference stale while the back end already remembers the document, so the next
    // read is refused and has to refresh it.
    tg->expireReference(tg->fileIdOf(kChat, doc));
    EXPECT_EQ(runSync(backend->readRange(stored, 0, 4)), bytes.left(4));
    EXPECT_EQ(runSync(backend->readRange(stored, 4, 8)), bytes.mid(4, 4));
    EXPECT_EQ(tg->refreshes, 1) << "the refreshed document replaces the remembered one";
}

// With a reference that is refused each time, refreshing without a limit would keep the read going
// forever. The back end gives up with a sentence of its own once the count is one above
// kMaxReferenceRefreshes.
TEST_F(AccountBackendTest, ReferenceRefreshesAreBounded) {
    backend = makeBackend();
    const std::int32_t doc = tg->addDocumentMessage(kChat, "abc", "", {fileNameAttribute("a.bin")});
    tg->neverValid.insert(tg->fileIdOf(kChat, doc));
    try {
        runSync(backend->readRange(part(doc, 3), 0, 3));
        FAIL() << "a reference that never works";
    } catch (const TelegramApiException& e) {
        EXPECT_EQ(e.description(), "Telegram keeps refusing the file's reference.");
    }
    EXPECT_EQ(tg->refreshes, AccountStorageBackend::kMaxReferenceRefreshes + 1);
}

// --- deletes

// A delete is done only when the channel did it: a refusal reaches the
// caller, who keeps the ids to try again.
TEST_F(AccountBackendTest, DeletesGoInBatchesAndARefusalIsRaised) {
    backend = makeBackend();
    runSync(backend->deleteMessages({}));
    EXPECT_EQ(tg->clientsMade, 0) << "nothing to delete makes no connection";

    QList<std::int64_t> ids;
    for (int i = 1; i <= 250; ++i)
        ids.append(i);
    // At most 100 ids go into one request, so 250 become batches of 100, 100 and 50, in the order
    // given.
    runSync(backend->deleteMessages(ids));
    ASSERT_EQ(tg->deleteBatches.size(), 3);
    EXPECT_EQ(tg->deleteBatches[0].size(), 100);
    EXPECT_EQ(tg->deleteBatches[1].size(), 100);
    EXPECT_EQ(tg->deleteBatches[2].size(), 50);
    EXPECT_EQ(tg->deleteBatches[2].last(), 250);

    // Emptied so that the check after the refusal sees new batches only. The first request is the
    // one refused, and an empty list shows that the other two were not tried.
    tg->deleteBatches.clear();
    tg->failNext("ChannelsDeleteMessagesRequest", {403, "MESSAGE_DELETE_FORBIDDEN"});
    EXPECT_THROW(runSync(backend->deleteMessages(ids)), TelegramApiException);
    EXPECT_TRUE(tg->deleteBatches.isEmpty()) << "the remaining batches are not sent";
    tg->failNext("ChannelsDeleteMessagesRequest", {0, {}});
    EXPECT_THROW(runSync(backend->deleteMessages(ids)), TelegramOfflineException);
}

// --- changes

// New messages, edits and pins of the storage channel signal a change: the
// index is edited in place when another device publishes.
TEST_F(AccountBackendTest, NewMessagesEditsAndPinsOfTheStorageChannelSignalChanges) {
    backend = makeBackend();
    int events = 0;
    // The subscription is held for the whole test, and listening alone doesn't replace the connect
    // below: updates reach the back end through the handler it sets on its client.
    auto subscription = backend->chatChanges().listen([&] { ++events; });
    runSync(backend->recentChats()); // connects
    auto messageIn = [](std::int64_t channel) {
        auto m = std::make_shared<MessageObj>();
        m->id = 5;
        auto peer = std::make_shared<PeerChannel>();
        peer->channelId = channel;
        // New messages and edits name their channel in the message's peer, while a pin update
        // carries the channel id itself, so the back end has to look in two places.
        m->peerId = peer;
        return m;
    };
    auto newMessage = [&](std::int64_t channel) {
        auto u = std::make_shared<UpdateNewChannelMessage>();
        u->message = messageIn(channel);
        return u;
    };
    auto edit = [&](std::int64_t channel) {
        auto u = std::make_shared<UpdateEditChannelMessage>();
        u->message = messageIn(channel);
        return u;
    };
    auto pins = [](std::int64_t channel) {
        auto u = std::make_shared<UpdatePinnedChannelMessages>();
        u->channelId = channel;
        return u;
    };
    // The same three kinds of update for a neighbouring id, and an edit outside channels whose
    // message isn't set. None may signal, and the last must not trip the handler.
    tg->pushUpdate(newMessage(kChat + 1));
    tg->pushUpdate(edit(kChat + 1));
    tg->pushUpdate(pins(kChat + 1));
    tg->pushUpdate(std::make_shared<UpdateEditMessage>());
    EXPECT_EQ(events, 0) << "other chats";
    tg->pushUpdate(newMessage(kChat));
    // Counted after each push, so one update gives exactly one signal.
    EXPECT_EQ(events, 1);
    tg->pushUpdate(edit(kChat));
    EXPECT_EQ(events, 2);
    tg->pushUpdate(pins(kChat));
    EXPECT_EQ(events, 3);

    // Closing both ends the signals and closes the client; an update pushed afterwards must not
    // reach the listener.
    runSync(backend->close());
    tg->pushUpdate(newMessage(kChat));
    EXPECT_EQ(events, 3) << "closed";
    EXPECT_TRUE(tg->clients.first()->closed());
}

} // namespace
} // namespace kelpbox
