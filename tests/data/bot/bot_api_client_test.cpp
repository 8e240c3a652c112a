/*
 * Checks the Bot API client against a local fake server that fails calls on demand: how replies
 * become results or typed failures, what goes out on the wire, and when a call waits, is repeated
 * or is given up. Most tests share the fixture's server, client and virtual clock. Rate-limit
 * waits run on that clock, which a test moves by hand or lets jump by itself, while network
 * deadlines run in real time and are shortened instead. Faults are queued by method before the
 * call and used up by attempts, so their number has to fit the attempts expected.
 */
#include "bot_test_support.h"

#include "models/telegram_exceptions.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kelpbox;
using namespace kelpbox::testing;
using Fault = BotApiServer::Fault;

namespace {

// The code is an optional because a failure can come without one, as an empty body under HTTP 200
// does.
struct Refusal {
    std::optional<int> code;
    QString description;
};

// Runs a call that has to fail and keeps what the checks compare. A call that succeeds is reported
// here and gives an empty Refusal, so the test goes on without reading a missing exception.
template <typename T>
Refusal refusalOf(QCoro::Task<T> task) {
    const auto failure = failureOf<TelegramApiException>(std::move(task));
    if (!failure) {
        ADD_FAILURE() << "no TelegramApiException";
        return {};
    }
    return {failure->errorCode(), failure->description()};
}

// The reply's own error_code counts before the HTTP status: 502 in a reply served with 200 gives
// 502. The status fills in where the body is no JSON, so the HTML page has code 502, but a JSON
// refusal without error_code under 400 has none. The kind comes from code and text together:
// "message to delete not found" is notFound under 400 and noAccess under 403.
TEST(BotReplyReader, RepliesThatAreNotResults) {
    struct Case {
        const char* body;
        std::optional<int> httpStatus;
        std::optional<int> code;
        const char* description;
        // Left out in a row, the kind is a plain refusal. That covers a text that merely resembles
        // other kinds, such as "file is not modified, not found", which is neither notModified nor
        // notFound.
        FailureKind kind = FailureKind::refused;
    } cases[] = {
        {R"({"ok":false})", 400, std::nullopt, "Unknown error"},
        {R"([{"ok":true}])", 200, std::nullopt, "Unexpected response"},
        {R"("text")", 200, std::nullopt, "Unexpected response"},
        {R"({"ok":false,"error_code":429,"description":"Too Many Requests: retry later"})", 429, 429,
         "Too Many Requests: retry later", FailureKind::rateLimited},
        {R"({"ok":false,"error_code":502,"description":"Bad Gateway"})", 200, 502, "Bad Gateway",
         FailureKind::serverTrouble},
        // "not found" of the chat is the chat out of the bot's reach; of the message, the message is gone.
        {R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})", 400, 400,
         "Bad Request: chat not found", FailureKind::noAccess},
        // The bot's rights taken, or the bot removed: no item's fault.
        {R"({"ok":false,"error_code":400,"description":"Bad Request: need administrator rights in the channel chat"})",
         400, 400, "Bad Request: need administrator rights in the channel chat", FailureKind::noAccess},
        {R"({"ok":false,"error_code":400,"description":"Bad Request: not enough rights to send documents to the chat"})",
         400, 400, "Bad Request: not enough rights to send documents to the chat", FailureKind::noAccess},
        {R"({"ok":false,"error_code":403,"description":"Forbidden: bot was kicked from the channel chat"})", 403, 403,
         "Forbidden: bot was kicked from the channel chat", FailureKind::noAccess},
        // A refusal of the item itself.
        {R"({"ok":false,"error_code":400,"description":"Bad Request: message can't be copied"})", 400, 400,
         "Bad Request: message can't be copied"},
        {R"({"ok":false,"error_code":400,"description":"Bad Request: message to delete not found"})", 400, 400,
         "Bad Request: message to delete not found", FailureKind::notFound},
        {R"({"ok":false,"error_code":400,"description":"Bad Request: message to copy not found"})", 400, 400,
         "Bad Request: message to copy not found", FailureKind::notFound},
        {R"({"ok":false,"error_code":403,"description":"Forbidden: message to delete not found"})", 403, 403,
         "Forbidden: message to delete not found", FailureKind::noAccess},
        {R"({"ok":false,"error_code":400,"description":"Bad Request: message is not modified: specified new )"
         R"(message content and reply markup are exactly the same"})",
         400, 400,
         "Bad Request: message is not modified: specified new message content and reply markup are exactly the same",
         FailureKind::notModified},
        {R"({"ok":false,"error_code":400,"description":"Bad Request: file is not modified, not found"})", 400, 400,
         "Bad Request: file is not modified, not found"},
        {"<html><body>502 Bad Gateway</body></html>", 502, 502, "Unexpected response"},
        {"", 200, std::nullopt, "Unexpected response"},
        {R"({"ok":"true","result":1})", 200, std::nullopt, "Unknown error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            botapi::unwrap(QByteArray(c.body), c.httpStatus);
            ADD_FAILURE() << "no failure";
        } catch (const TelegramApiException& e) {
            EXPECT_EQ(e.errorCode(), c.code);
            EXPECT_EQ(e.description(), QString::fromUtf8(c.description));
            EXPECT_EQ(e.kind(), c.kind);
        }
    }
}

// Replies nested past any reply of the Bot API are no replies of it.
TEST(BotReplyReader, RepliesNestedTooDeepAreNotReplies) {
    // 200,000 brackets make valid JSON nested 100,000 levels deep. Code that recurses once for
    // each level could run out of stack on it, so the depth has to be refused before the value is
    // used.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    const struct {
        const char* name;
        std::string body;
    } rows[] = {
        {"a result", R"({"ok":true,"result":)" + deep + "}"},
        {"a refusal's parameters", R"({"ok":false,"error_code":429,"parameters":)" + deep + "}"},
    };
    // The second row nests inside a refusal with code 429: it too has to come out as an unexpected
    // reply and not as a rate limit.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        try {
            botapi::unwrap(QByteArray::fromStdString(r.body), 200);
            ADD_FAILURE() << "read as a reply";
        } catch (const TelegramApiException& e) {
            EXPECT_EQ(e.description(), QStringLiteral("Unexpected response"));
        }
    }
}

// A null result is a result, not a failure. The chat id is past 32 bits and has to come through
// whole, and a retry_after in the parameters turns the refusal into RateLimited with that wait.
TEST(BotReplyReader, ResultsAndRateLimits) {
    EXPECT_TRUE(botapi::unwrap(R"({"ok":true,"result":null})").is_null());
    EXPECT_EQ(botapi::unwrap(R"({"ok":true,"result":{"id":-1001234567890123}})")["id"].get<std::int64_t>(),
              -1001234567890123);
    try {
        botapi::unwrap(R"({"ok":false,"error_code":429,"parameters":{"retry_after":7}})");
        ADD_FAILURE() << "no rate limit";
    } catch (const RateLimited& r) {
        EXPECT_EQ(r.retryAfter(), std::chrono::seconds(7));
    }
}

// Without a title the name is put together from first and last name and trimmed, so a last name
// alone has no space before it. An empty title counts as none, and with nothing left a fixed text
// stands in.
TEST(BotReplyReader, ChatTitles) {
    struct Case {
        const char* chat;
        const char* title;
    } cases[] = {
        {R"({"id":1,"title":"Drive"})", "Drive"},
        {R"({"id":1,"first_name":"Ada"})", "Ada"},
        {R"({"id":1,"first_name":"Ada","last_name":"Lovelace"})", "Ada Lovelace"},
        {R"({"id":1,"last_name":"Lovelace"})", "Lovelace"},
        {R"({"id":1,"first_name":" Ada "})", "Ada"},
        {R"({"id":1})", "Telegram chat"},
        {R"({"id":1,"title":""})", "Telegram chat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chat);
        EXPECT_EQ(TelegramBotApi::chatFromJson(jsonParse(c.chat)).title, QString::fromUtf8(c.title));
    }
    EXPECT_EQ(TelegramBotApi::chatFromJson(jsonParse(R"({"id":-1001987654321,"title":"x"})")).id, -1001987654321);
}

using BotApiClient = BotServerTest;

// Ten faults are more than the client uses up, so it is the client that stops: one call and three
// repeats after 5 s each give 4 calls and 15 s on the clock.
TEST_F(BotApiClient, RateLimitWaitsThreeTimesThenGivesUp) {
    // The clock jumps to the end of a sleep by itself, so the waits take no real time.
    clock.setAutoAdvance(true);
    server.fail(QStringLiteral("getMe"), Fault::error(429, QStringLiteral("Too Many Requests"), 5), 10);
    const Refusal r = refusalOf(api->getMe());
    EXPECT_EQ(r.code, 429);
    EXPECT_EQ(r.description, QStringLiteral("Telegram asked to slow down. Try again in 5 seconds."));
    EXPECT_EQ(server.callsOf(QStringLiteral("getMe")).size(), 4);
    EXPECT_EQ(clock.monotonic(), std::chrono::seconds(15));
}

// 61 s is just over the minute a call is ready to wait. It fails on the first answer, and the
// clock still at 0 shows that no sleep took place.
TEST_F(BotApiClient, RateLimitOverAMinuteIsNotWaited) {
    clock.setAutoAdvance(true);
    server.fail(QStringLiteral("getMe"), Fault::error(429, QStringLiteral("Too Many Requests"), 61), 10);
    const Refusal r = refusalOf(api->getMe());
    EXPECT_EQ(r.description, QStringLiteral("Telegram asked to slow down. Try again in 61 seconds."));
    EXPECT_EQ(server.callsOf(QStringLiteral("getMe")).size(), 1);
    EXPECT_EQ(clock.monotonic(), std::chrono::seconds(0));
}

// The fault names no seconds here. There is nothing to wait for, so the service's own text comes
// through in place of the one about slowing down.
TEST_F(BotApiClient, RateLimitWithoutWaitIsAnOrdinaryRefusal) {
    server.fail(QStringLiteral("getMe"), Fault::error(429, QStringLiteral("Too Many Requests")));
    const Refusal r = refusalOf(api->getMe());
    EXPECT_EQ(r.code, 429);
    EXPECT_EQ(r.description, QStringLiteral("Too Many Requests"));
}

// A wait Telegram asked for, here of 61 s on a copy, is kept by every later
// call of the client, whatever its method: with more than a minute left a
// call fails at once as rate-limited, naming the seconds left, and with a
// minute or less it waits them out; nothing goes out before the wait ends.
TEST_F(BotApiClient, AWaitTelegramAskedForIsKeptByEveryLaterCall) {
    constexpr std::int64_t kDrive = -1001000000001;
    constexpr std::int64_t kOwner = 4242;
    server.addChannel(kDrive, QStringLiteral("Drive"));
    server.addPrivateChat(kOwner, QStringLiteral("Ada"));
    const std::int64_t sent = server.userMessage(kOwner, kOwner, {{"text", "hello"}});
    const QString stored = server.addFile("stored bytes", QStringLiteral("a.bin"));
    QTemporaryDir dir;
    const QString part = dir.filePath(QStringLiteral("part"));
    writeFile(part, "part bytes");

    // Holds a function and not a running call, because each row is called twice: once with 61 s
    // left and once with 41 s. The array also keeps the lambdas alive while their coroutines are
    // suspended.
    struct Case {
        const char* name;
        std::function<QCoro::Task<>()> call;
    };
    const Case cases[] = {
        {"the copy again", [&]() -> QCoro::Task<> { co_await api->copyMessage(kDrive, kOwner, sent); }},
        {"a look at the chat", [&]() -> QCoro::Task<> { co_await api->getChat(kDrive); }},
        {"a read of the updates", [&]() -> QCoro::Task<> { co_await api->getUpdates(std::nullopt, 1); }},
        {"a part sent",
         [&]() -> QCoro::Task<> {
             co_await api->sendDocument(DocumentBody::fromFile(part), QStringLiteral("kx1;id=a"), kDrive,
                                        QStringLiteral("a.bin"));
         }},
        {"a download", [&]() -> QCoro::Task<> { co_await api->downloadFile(stored); }},
    };
    // The copy alone is refused, and once. The other methods have no fault queued, so what stops
    // them below is the wait the client remembers.
    server.fail(QStringLiteral("copyMessage"),
                Fault::error(429, QStringLiteral("Too Many Requests: retry after 61"), 61));
    EXPECT_EQ(refusalOf(api->copyMessage(kDrive, kOwner, sent)).description,
              QStringLiteral("Telegram asked to slow down. Try again in 61 seconds."));
    server.clearCalls();

    // The clock has not moved, so the seconds left are still the full 61, over the limit of a
    // minute.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto failure = failureOf<TelegramApiException>(c.call());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), FailureKind::rateLimited);
        EXPECT_EQ(failure->errorCode(), 429);
        EXPECT_EQ(failure->description(), QStringLiteral("Telegram asked to slow down. Try again in 61 seconds."));
        EXPECT_EQ(failure->retryAfter(), std::chrono::seconds(61));
    }
    EXPECT_TRUE(server.calls().isEmpty()) << "a call went out at once";

    // 41 s left: each call waits them out, then goes.
    clock.advance(std::chrono::seconds(20));
    std::vector<SharedFuture<>> waiting;
    for (const Case& c : cases)
        waiting.push_back(SharedFuture<>::fromTask(c.call()));
    // 40.9 of the 41 s: the last 100 ms stay on the virtual clock while the server is watched for
    // 300 ms of real time, so that a call sent too early has time to arrive.
    clock.advance(std::chrono::milliseconds(40'900));
    EXPECT_FALSE(waitUntil([&] { return !server.calls().isEmpty(); }, std::chrono::milliseconds(300)))
        << "a call went out before the wait ended";
    clock.advance(std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_NO_THROW(runSyncAwait(waiting[i]));
    }
    EXPECT_EQ(server.callsOf(QStringLiteral("copyMessage")).size(), 1);
    EXPECT_EQ(server.callsOf(QStringLiteral("file")).size(), 1);
}

// A short wait that one call sits out holds back the calls beside it too.
TEST_F(BotApiClient, AShortWaitHoldsBackTheCallsBesideIt) {
    server.addChannel(-1001000000001, QStringLiteral("Drive"));
    server.fail(QStringLiteral("getMe"), Fault::error(429, QStringLiteral("Too Many Requests: retry after 5"), 5));
    auto limited = SharedFuture<TelegramBot>::fromTask(api->getMe());
    // The pending sleep shows that the refusal has been read. A getChat started earlier could go
    // out before the client knew of the wait.
    ASSERT_TRUE(waitUntil([&] { return clock.pendingSleeps() == 1; }));
    auto beside = SharedFuture<BotChatInfo>::fromTask(api->getChat(-1001000000001));
    clock.advance(std::chrono::milliseconds(4'900));
    EXPECT_FALSE(waitUntil([&] { return !server.callsOf(QStringLiteral("getChat")).isEmpty(); },
                           std::chrono::milliseconds(300)))
        << "a call went out during the wait";
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_EQ(runSyncAwait(beside).chat.id, -1001000000001);
    EXPECT_EQ(runSyncAwait(limited).username, server.botUsername());
    EXPECT_EQ(server.callsOf(QStringLiteral("getMe")).size(), 2);
}

// A body read for one attempt has to start at its first byte again for the next. Two faults make
// three attempts, and the full 300,000 bytes are checked in each, since a repeat that went on from
// the end of the file would send an empty document.
TEST_F(BotApiClient, UploadAfterRateLimitSendsTheWholeFileAgain) {
    clock.setAutoAdvance(true);
    server.addChannel(-1001000000001, QStringLiteral("Drive"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(300'000, 'k'));
    file.close();
    server.fail(QStringLiteral("sendDocument"), Fault::error(429, QStringLiteral("Too Many Requests"), 2), 2);
    QList<double> progress;
    const SentDocument sent = runSync(api->sendDocument(DocumentBody::fromFile(path), QStringLiteral("kx1;id=a"),
                                                        -1001000000001, QStringLiteral("a.bin"),
                                                        [&](double f) { progress.append(f); }));
    const auto calls = server.callsOf(QStringLiteral("sendDocument"));
    ASSERT_EQ(calls.size(), 3);
    for (const auto& call : calls) {
        EXPECT_EQ(call.fileSizes.value(QStringLiteral("document")), 300'000);
        EXPECT_EQ(call.fileNames.value(QStringLiteral("document")), QStringLiteral("a.bin"));
        EXPECT_EQ(call.params["caption"], "kx1;id=a");
        // A form field holds text, so this is the string "true", where pinChatMessage sends a JSON
        // boolean.
        EXPECT_EQ(call.params["disable_content_type_detection"], "true");
    }
    EXPECT_EQ(server.fileBytes(sent.fileId), QByteArray(300'000, 'k'));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
}

// The request dumps are compared as text, so the order of the fields counts as well as their
// values.
TEST_F(BotApiClient, RequestFieldsAsSent) {
    server.addChannel(-100500, QStringLiteral("Drive"));
    const std::int64_t id = server.botMessage(-100500, {{"text", "hello"}});
    // Without arguments the offset and the limit are left out of the request, not sent as null or
    // 0, while the timeout of 0 is sent.
    runSync(api->getUpdates());
    runSync(api->getUpdates(7, 50, 0));
    runSync(api->sendMessage(-100500, QStringLiteral("hi"), id));
    runSync(api->sendMessage(-100500, QStringLiteral("hi")));
    runSync(api->react(-100500, id));
    runSync(api->pinChatMessage(-100500, id));

    const auto updates = server.callsOf(QStringLiteral("getUpdates"));
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(jsonDump(updates[0].params), R"({"timeout":0,"allowed_updates":["message","channel_post"]})");
    EXPECT_EQ(jsonDump(updates[1].params),
              R"({"offset":7,"timeout":0,"limit":50,"allowed_updates":["message","channel_post"]})");
    const auto sends = server.callsOf(QStringLiteral("sendMessage"));
    // The last field lets the message go out even when the one it answers is gone.
    EXPECT_EQ(jsonDump(sends[0].params["reply_parameters"]),
              QByteArray(R"({"message_id":)") + QByteArray::number(qlonglong(id)) +
                  R"(,"allow_sending_without_reply":true})");
    EXPECT_FALSE(sends[1].params.contains("reply_parameters"));
    EXPECT_EQ(jsonDump(server.callsOf(QStringLiteral("setMessageReaction"))[0].params["reaction"]),
              QByteArray(R"([{"type":"emoji","emoji":"👍"}])"));
    EXPECT_EQ(server.callsOf(QStringLiteral("pinChatMessage"))[0].params["disable_notification"], true);
    EXPECT_EQ(server.pinned(-100500), id);
}

// 250 ids go out as 1 to 100, 101 to 200 and 201 to 250. The checks sit at the seams, where a slip
// by one would send an id twice or leave it out.
TEST_F(BotApiClient, DeletesGoInSlicesOfAHundred) {
    server.addChannel(-100500, QStringLiteral("Drive"));
    QList<std::int64_t> ids;
    for (int i = 1; i <= 250; ++i)
        ids.append(i);
    runSync(api->deleteMessages(-100500, ids));
    const auto calls = server.callsOf(QStringLiteral("deleteMessages"));
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].params["message_ids"].size(), 100u);
    EXPECT_EQ(calls[1].params["message_ids"].front(), 101);
    EXPECT_EQ(calls[2].params["message_ids"].size(), 50u);
    EXPECT_EQ(calls[2].params["message_ids"].back(), 250);
    server.clearCalls();
    // An empty list ends without a request.
    runSync(api->deleteMessages(-100500, {}));
    EXPECT_TRUE(server.calls().isEmpty());
}

// Any pinned message is told, with its document when it holds one.
TEST_F(BotApiClient, ChatPinnedMessageAndItsDocument) {
    server.addChannel(-100500, QStringLiteral("Drive"));
    const std::int64_t text = server.botMessage(-100500, {{"text", "not an index"}});
    server.pinMessage(-100500, text);
    BotChatInfo info = runSync(api->getChat(-100500));
    EXPECT_EQ(info.chat.title, QStringLiteral("Drive"));
    EXPECT_EQ(info.type, QStringLiteral("channel"));
    // A pinned text has an id but no file. The id is still told, so that a caller can see that
    // something is pinned.
    EXPECT_FALSE(info.pinnedFileId);
    EXPECT_EQ(info.pinnedMessageId, text);

    const SentDocument sent = runSync(api->sendDocument(DocumentBody::fromBytes("{}"), QString::fromUtf8(kIndexCaption),
                                                        -100500, QLatin1String(kIndexDocumentName)));
    server.pinMessage(-100500, sent.messageId);
    info = runSync(api->getChat(-100500));
    EXPECT_EQ(info.pinnedFileId, sent.fileId);
    EXPECT_EQ(info.pinnedMessageId, sent.messageId);
    EXPECT_EQ(info.pinnedDocumentName, QLatin1String(kIndexDocumentName));
    EXPECT_FALSE(info.pinnedIsForward);
    // The same document forwarded within the chat and pinned: a forward.
    server.pinMessage(-100500, server.forwardWithin(-100500, sent.messageId));
    info = runSync(api->getChat(-100500));
    // The forward carries the same document name as the index, so the name alone cannot tell them
    // apart; the flag does.
    EXPECT_EQ(info.pinnedDocumentName, QLatin1String(kIndexDocumentName));
    EXPECT_TRUE(info.pinnedIsForward);
}

TEST_F(BotApiClient, EditReplacesTheIndexDocument) {
    server.addChannel(-100500, QStringLiteral("Drive"));
    const SentDocument first = runSync(api->sendDocument(DocumentBody::fromBytes("v1"), QString::fromUtf8(kIndexCaption),
                                                         -100500, QLatin1String(kIndexDocumentName)));
    // The edit is given just the bytes, the chat and the message. The caption and the document
    // name are expected in the request all the same, so the client has to add them itself.
    const SentDocument edited = runSync(api->editMessageDocument("v2", -100500, first.messageId));
    EXPECT_EQ(edited.messageId, first.messageId);
    EXPECT_EQ(server.fileBytes(edited.fileId), QByteArray("v2"));
    const auto call = server.callsOf(QStringLiteral("editMessageMedia")).first();
    EXPECT_EQ(call.params["media"],
              "{\"type\":\"document\",\"media\":\"attach://file\",\"caption\":\"Kelpbox index \u2014 keep this message "
              "pinned. It maps your folders and files to the messages in this chat.\","
              "\"disable_content_type_detection\":true}");
    EXPECT_EQ(call.fileNames.value(QStringLiteral("file")), QLatin1String(kIndexDocumentName));
}

TEST_F(BotApiClient, DownloadsAndTheirFailures) {
    const QString id = server.addFile("stored bytes", QStringLiteral("a.bin"));
    QList<double> progress;
    EXPECT_EQ(runSync(api->downloadFile(id, [&](double f) { progress.append(f); })), QByteArray("stored bytes"));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);

    server.fail(QStringLiteral("file"), Fault::raw(404, R"({"ok":false,"error_code":404,"description":"Not Found"})"));
    const Refusal r = refusalOf(api->downloadFile(id));
    EXPECT_EQ(r.code, 404);
    // The text names the file's path on the service; the description in the 404 body is not used.
    EXPECT_EQ(r.description, QStringLiteral("Download failed for documents/file_1.bin"));
    // A download is made once: a 429 on it is not waited out.
    server.fail(QStringLiteral("file"), Fault::error(429, QStringLiteral("Too Many Requests"), 1));
    EXPECT_EQ(refusalOf(api->downloadFile(id)).code, 429);
    // One request for each of the three downloads: neither failure was repeated.
    EXPECT_EQ(server.callsOf(QStringLiteral("file")).size(), 3);
}

TEST_F(BotApiClient, WrongTokenIsUnauthorized) {
    TelegramBotApi other(QStringLiteral("42:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"), server.endpoint(), clock);
    const Refusal r = refusalOf(other.getMe());
    EXPECT_EQ(r.code, 401);
    EXPECT_EQ(r.description, QStringLiteral("Unauthorized"));
}

TEST_F(BotApiClient, SlowBodyIsWaitedFor) {
    server.fail(QStringLiteral("getUpdates"), Fault::slow(std::chrono::milliseconds(300)));
    EXPECT_TRUE(runSync(api->getUpdates()).isEmpty());
}

// A server that stops answering: no call waits for ever. The head and every
// byte of either body have their deadlines; a call that runs out of one is
// offline, or, when it stores something and went out whole, its answer is lost.
TEST_F(BotApiClient, AStalledServerHoldsNoCallForEver) {
    server.addChannel(-100500, QStringLiteral("Drive"));
    const QString fileId = server.addFile(QByteArray(100'000, 'd'), QStringLiteral("d.bin"));
    TelegramBotApi::Deadlines deadlines;
    deadlines.connect = std::chrono::milliseconds(2000);
    // Head, stored head and progress are cut to 300 ms of real time so that a stall ends quickly.
    // Connecting keeps 2 s, as it is not what is tested here.
    deadlines.head = deadlines.storedHead = deadlines.progress = std::chrono::milliseconds(300);
    api->setDeadlines(deadlines);
    struct Case {
        const char* name;
        QString method;
        Fault fault;
        std::function<QCoro::Task<>()> call;
        // True for a call that stores something: its request went out whole, so it may have been
        // carried out, and reporting it as offline would invite the caller to send it again.
        bool replyLost;
    };
    const Case cases[] = {
        {"getChat never answered", QStringLiteral("getChat"), Fault::stallForever(),
         [&]() -> QCoro::Task<> { co_await api->getChat(-100500); }, false},
        {"getChat stalled in its body", QStringLiteral("getChat"), Fault::stallInBody(),
         [&]() -> QCoro::Task<> { co_await api->getChat(-100500); }, false},
        {"download stalled in its body", QStringLiteral("file"), Fault::stallInBody(),
         [&]() -> QCoro::Task<> { co_await api->downloadFile(fileId); }, false},
        {"sendDocument never answered", QStringLiteral("sendDocument"), Fault::stallForever(),
         [&]() -> QCoro::Task<> {
             co_await api->sendDocument(DocumentBody::fromBytes("x"), QStringLiteral("c"), -100500, QStringLiteral("x"));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fault left over from the row before could hit this row's call.
        server.clearFaults();
        server.fail(c.method, c.fault);
        QElapsedTimer took;
        took.start();
        bool lost = false;
        try {
            runSync(c.call(), std::chrono::seconds(20));
            ADD_FAILURE() << "no failure";
        } catch (const TelegramReplyLostException&) {
            lost = true;
        } catch (const TelegramOfflineException&) {
        }
        EXPECT_EQ(lost, c.replyLost);
        // Five seconds leave room for a loaded machine and still lie well under the 20 s given to
        // runSync.
        EXPECT_LT(took.elapsed(), 5000);
    }
    // A long poll's answer may take its whole time-out.
    server.clearFaults();
    // The poll is asked for 1 s and held for up to 900 ms, three times the 300 ms allowed for a
    // head. Its deadline has to include the time the poll itself was given, or a quiet poll would
    // look offline.
    server.setLongPollCap(std::chrono::milliseconds(900));
    EXPECT_TRUE(runSync(api->getUpdates(std::nullopt, std::nullopt, 1), std::chrono::seconds(20)).isEmpty());
}

// A server that keeps a call alive with a few bytes now and then: each is
// progress, but the call as a whole has its deadline, which grows with the
// size of what it carries.
TEST_F(BotApiClient, ATricklingServerHoldsNoCallForEver) {
    server.addChannel(-100500, QStringLiteral("Drive"));
    const QString small = server.addFile(QByteArray(2'000, 's'), QStringLiteral("s.bin"));
    const QString large = server.addFile(QByteArray(20'000, 'l'), QStringLiteral("l.bin"));
    TelegramBotApi::Deadlines deadlines;
    // A byte every 100 ms stays within the 400 ms allowed between bytes, so it is not the progress
    // limit that ends these calls; the limit on the whole has to.
    deadlines.head = deadlines.storedHead = deadlines.progress = std::chrono::milliseconds(400);
    // A download may take 0.6 s plus its size divided by the rate: 1 s in all for 2,000 bytes and
    // 4.6 s for 20,000. At a byte every 100 ms the small file would need 200 s.
    deadlines.total = std::chrono::milliseconds(600);
    deadlines.slowestRate = 5'000; // the small file may take 0.4 s more, the large one 4 s
    api->setDeadlines(deadlines);
    enum class Outcome { answered, offline, replyLost };
    // Indexed by the enumerators and so in their order; a failed row then shows words and not
    // numbers.
    const char* const names[] = {"answered", "offline", "reply lost"};
    struct Case {
        const char* name;
        QString method;
        Fault fault;
        std::function<QCoro::Task<>()> call;
        Outcome outcome;
    };
    const auto getChat = [&]() -> QCoro::Task<> { co_await api->getChat(-100500); };
    // The id is captured by value: the inner function runs after this one has returned, when the
    // parameter is gone.
    const auto download = [&](QString id) {
        return [this, id]() -> QCoro::Task<> { co_await api->downloadFile(id); };
    };
    const Case cases[] = {
        {"getChat, a byte every 100 ms", QStringLiteral("getChat"), Fault::trickled(std::chrono::milliseconds(100)),
         getChat, Outcome::offline},
        {"a download, a byte every 100 ms", QStringLiteral("file"), Fault::trickled(std::chrono::milliseconds(100)),
         download(small), Outcome::offline},
        {"sendDocument's answer, a byte every 100 ms", QStringLiteral("sendDocument"),
         Fault::trickled(std::chrono::milliseconds(100)),
         [&]() -> QCoro::Task<> {
             co_await api->sendDocument(DocumentBody::fromBytes("x"), QStringLiteral("c"), -100500, QStringLiteral("x"));
         },
         Outcome::replyLost},
        // 20 kB in about a second: beyond the call's own time, well within the file's.
        {"a download at a steady pace", QStringLiteral("file"), Fault::trickled(std::chrono::milliseconds(50), 1'000),
         download(large), Outcome::answered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearFaults();
        server.fail(c.method, c.fault);
        Outcome outcome = Outcome::answered;
        try {
            runSync(c.call(), std::chrono::seconds(15));
        } catch (const TelegramReplyLostException&) {
            outcome = Outcome::replyLost;
        } catch (const TelegramOfflineException&) {
            outcome = Outcome::offline;
        }
        EXPECT_STREQ(names[int(outcome)], names[int(c.outcome)]);
    }
}

// abort() ends what is open at once, as offline, a call waiting out a rate
// limit included; the client goes on serving later calls.
TEST_F(BotApiClient, AbortEndsTheCallsInFlight) {
    server.addChannel(-100500, QStringLiteral("Drive"));
    server.fail(QStringLiteral("getChat"), Fault::stallForever());
    server.fail(QStringLiteral("getMe"), Fault::error(429, QStringLiteral("Too Many Requests"), 5));
    // Turns the expected failure into a value, so that both calls can run side by side and be
    // checked after abort(). The call comes in as a parameter, which the coroutine keeps for as
    // long as it runs.
    const auto offline = [](QCoro::Task<> call) -> QCoro::Task<bool> {
        try {
            co_await std::move(call);
        } catch (const TelegramOfflineException&) {
            co_return true;
        }
        co_return false;
    };
    auto stalled = offline([&]() -> QCoro::Task<> { co_await api->getChat(-100500); }());
    auto limited = offline([&]() -> QCoro::Task<> { co_await api->getMe(); }());
    // Both calls have to be where abort() is meant to catch them: one open at the server, the
    // other asleep in its wait. Aborting earlier would test neither.
    ASSERT_TRUE(waitUntil([&] {
        return server.callsOf(QStringLiteral("getChat")).size() == 1 && clock.pendingSleeps() == 1;
    }));
    api->abort();
    EXPECT_TRUE(runSync(std::move(stalled), std::chrono::seconds(5)));
    EXPECT_TRUE(runSync(std::move(limited), std::chrono::seconds(5)));
    // The sleeper was woken by abort() and not by the clock, which has not moved. Waking this way
    // must not lead to the repeat that follows the end of a wait.
    EXPECT_EQ(server.callsOf(QStringLiteral("getMe")).size(), 1) << "the rate-limited call went out again";
    EXPECT_EQ(runSync(api->getMe()).username, server.botUsername());
}

// The network layer never sends a call that stores something a second time:
// its answer lost after the service acted, the caller hears so, once.
TEST_F(BotApiClient, ACallThatStoresSomethingGoesOutOnce) {
    server.addChannel(-100500, QStringLiteral("Drive"));
    const std::int64_t note = server.botMessage(-100500, {{"text", "note"}});
    struct Case {
        const char* name;
        QString method;
        std::function<QCoro::Task<>()> call;
    };
    const Case cases[] = {
        {"sendDocument", QStringLiteral("sendDocument"),
         [&]() -> QCoro::Task<> {
             co_await api->sendDocument(DocumentBody::fromBytes("part"), QStringLiteral("kx1;id=p"), -100500,
                                        QStringLiteral("p.bin"));
         }},
        {"sendMessage", QStringLiteral("sendMessage"),
         [&]() -> QCoro::Task<> { co_await api->sendMessage(-100500, QStringLiteral("hello")); }},
        {"copyMessage", QStringLiteral("copyMessage"),
         [&]() -> QCoro::Task<> { co_await api->copyMessage(-100500, -100500, note); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On a kept-alive connection, as in a running app.
        runSync(api->getChat(-100500));
        // Counted after the setup message and the earlier rows, so a rise of one is this row's
        // own.
        const auto before = server.messages(-100500).size();
        server.clearCalls();
        // Three faults where one is expected to be used: a second attempt would lose its answer
        // too, so it could not hide behind a success and would show in the call count.
        server.fail(c.method, Fault::replyLost(), 3);
        EXPECT_THROW(runSync(c.call()), TelegramReplyLostException);
        EXPECT_EQ(server.callsOf(c.method).size(), 1);
        // The message is there although the caller heard of a failure. A blind repeat would store
        // it twice, so whether to send again is left to the caller.
        EXPECT_EQ(server.messages(-100500).size(), before + 1) << "carried out once";
        server.clearFaults();
    }
}

// A basic group upgraded to a supergroup: calls naming it follow the refusal's
// migrate_to_chat_id to the new chat, and the owner hears of the move once.
TEST_F(BotApiClient, AGroupUpgradedToASupergroupIsFollowed) {
    server.addGroup(-4001, QStringLiteral("Family files"), QStringLiteral("group"));
    server.setAdministrators(-4001, {{7001, QStringLiteral("Ada"), false, true}});
    const std::int64_t supergroup = server.upgradeToSupergroup(-4001);
    QList<std::pair<std::int64_t, std::int64_t>> moves;
    api->setChatMovedHandler([&](std::int64_t from, std::int64_t to) { moves.append({from, to}); });

    // The first call to name the old id after the upgrade. It is refused, repeated with the new
    // id, and its message is then found in the supergroup.
    const SentDocument sent = runSync(api->sendDocument(DocumentBody::fromBytes("index"), QString::fromUtf8(kIndexCaption),
                                                        -4001, QLatin1String(kIndexDocumentName)));
    EXPECT_TRUE(server.message(supergroup, sent.messageId).has_value());
    runSync(api->pinChatMessage(-4001, sent.messageId));
    EXPECT_EQ(server.pinned(supergroup), sent.messageId);
    // The caller goes on using the old id, and the answer carries the new one.
    const BotChatInfo info = runSync(api->getChat(-4001));
    EXPECT_EQ(info.chat.id, supergroup);
    EXPECT_EQ(info.type, QStringLiteral("supergroup"));
    EXPECT_EQ(runSync(api->getChatAdministratorIds(-4001)), (QSet<std::int64_t>{7001}));
    EXPECT_EQ(api->currentChatId(-4001), supergroup);
    EXPECT_EQ(moves, (QList<std::pair<std::int64_t, std::int64_t>>{{-4001, supergroup}}));
    // Only the first call was refused; the rest went straight to the new chat.
    QStringList toOld;
    for (const auto& call : server.calls()) {
        // The field can be a string, as in a form, or a number, as in a JSON request. dump() would
        // put quotes round a string, so that is taken as it is, and both compare equal to "-4001".
        const Json chat = call.params.value("chat_id", Json());
        if ((chat.is_string() ? chat.get<std::string>() : chat.dump()) == "-4001")
            toOld << call.method;
    }
    EXPECT_EQ(toOld, QStringList{QStringLiteral("sendDocument")});
}

// Every way a request can fail: the token must be in no error text and no log line.
TEST_F(BotApiClient, TokenIsInNoFailureText) {
    const QString token = server.token();
    // The part after the colon is looked for and not the whole token: it is also found where the
    // colon was percent-encoded or the number before it was cut off.
    const QString secret = token.section(QLatin1Char(':'), 1);
    struct Case {
        const char* name;
        std::function<void(BotApiServer&)> arrange;
        QString endpoint; // empty: the server's
        bool offline;
    };
    // Listening yields a free port, and closing it again leaves a port where nothing answers, so
    // the connection is refused.
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(closedPort.serverPort());
    closedPort.close();
    // In the unresolvable row the host's first label has 70 characters, over the 63 that DNS
    // allows, so the name cannot resolve on whatever network the test runs. A scheme the client
    // cannot use is not counted as offline.
    const Case cases[] = {
        {"refused connection", [](BotApiServer&) {}, refused, true},
        {"unresolvable host", [](BotApiServer&) {},
         QStringLiteral("http://") + QString(70, QLatin1Char('x')) + QStringLiteral(".invalid"), true},
        {"unsupported scheme", [](BotApiServer&) {}, QStringLiteral("kelp://127.0.0.1"), false},
        {"closed connection", [](BotApiServer& s) { s.fail(QStringLiteral("*"), Fault::closeConnection(), 5); }, {},
         true},
        // QtNetwork drops a connection whose answer is not HTTP: the service was not reached.
        {"answer that is not HTTP", [](BotApiServer& s) { s.fail(QStringLiteral("*"), Fault::garbageAnswer(), 5); },
         {}, true},
        {"HTML 502", [](BotApiServer& s) { s.fail(QStringLiteral("*"), Fault::htmlPage(502)); }, {}, false},
        {"500 with the URL echoed",
         [token](BotApiServer& s) {
             // The token comes back inside the server's own text here, so keeping the request
             // address out of the error is not enough.
             s.fail(QStringLiteral("*"), Fault::raw(500, ("Internal error at /bot" + token + "/getMe").toUtf8()));
         },
         {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        server.clearFaults();
        c.arrange(server);
        TelegramBotApi client(token, c.endpoint.isEmpty() ? server.endpoint() : c.endpoint, clock);
        QString text;
        bool offline = false;
        try {
            runSync(client.getMe());
            ADD_FAILURE() << "no failure";
        } catch (const TelegramOfflineException& e) {
            offline = true;
            text = e.toString();
        } catch (const std::exception& e) {
            text = errorText(e);
        }
        EXPECT_EQ(offline, c.offline) << text.toStdString();
        // Without this an empty text would pass the search for the secret and prove nothing.
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(secret)) << text.toStdString();
        for (const QString& line : LogCapture::lines())
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();
    }
}

// A listening socket whose accept queue is full: the kernel drops further
// connection attempts, so a client's connect hangs as on a dead route.
class FullListener {
public:
    // The port is left at 0, which lets the kernel choose a free one. getsockname() then writes
    // the chosen port into addr, which the filling connections below use as their target.
    FullListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // With a backlog of 0 and no accept(), the first connections fill the queue and the rest
        // stay pending.
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because a connection that no longer fits would otherwise hang here in
            // connect().
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers_.append(fd);
        }
    }
    ~FullListener() {
        for (int fd : fillers_)
            ::close(fd);
        ::close(listener_);
    }
    quint16 port() const { return port_; }

private:
    int listener_ = -1;
    QList<int> fillers_;
    quint16 port_ = 0;
};

TEST(BotApiConnect, AConnectionThatIsNeverMadeIsOffline) {
    FullListener full;
    VirtualClock clock;
    TelegramBotApi api(QLatin1String(BotApiServer::kDefaultToken), QStringLiteral("http://127.0.0.1:%1").arg(full.port()),
                       clock);
    // This limit runs in real time: the virtual clock is not advanced in this test and the call
    // still has to end.
    api.setConnectTimeout(std::chrono::milliseconds(300));
    QElapsedTimer waited;
    waited.start();
    EXPECT_THROW(runSync(api.getMe()), TelegramOfflineException);
    // The lower bound shows that the call ran into the limit and was not refused at once; 250
    // against 300 ms leaves room for a timer that fires a little early.
    EXPECT_GE(waited.elapsed(), 250);
}

// Three forms: the whole token, the token with its colon percent-encoded, and the part after the
// colon alone. In the first two the number before the colon has to go as well, which takes
// replacing the whole forms before the short one they contain.
TEST(BotApiRedaction, EveryFormOfTheToken) {
    TelegramBotApi api(QStringLiteral("123:abcdefghijklmnop_-QRS"), QStringLiteral("http://127.0.0.1:1"));
    EXPECT_EQ(api.redact(QStringLiteral("GET /bot123:abcdefghijklmnop_-QRS/getMe")), QStringLiteral("GET /bot<token>/getMe"));
    EXPECT_EQ(api.redact(QStringLiteral("/bot123%3Aabcdefghijklmnop_-QRS/x")), QStringLiteral("/bot<token>/x"));
    EXPECT_EQ(api.redact(QStringLiteral("secret abcdefghijklmnop_-QRS alone")), QStringLiteral("secret <token> alone"));
}

} // namespace
