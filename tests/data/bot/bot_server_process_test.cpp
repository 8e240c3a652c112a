// The Bot API server as a process of its own: the app side goes away and
// comes back as a new back end, and finds the same chat.
#include "bot_test_support.h"

#include "data/bot/bot_storage_backend.h"
#include "data/platform/fake_secure_store.h"
#include "data/repository/telegram_file_repository.h"
#include "models/telegram_exceptions.h"
#include "support/storage/device_environment.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

constexpr std::int64_t kProcessChannel = -1003000000001;
constexpr std::int64_t kProcessOwner = 5150;

class ServerProcess {
public:
    ServerProcess() {
        process_.start(QStringLiteral(KELPBOX_BOT_API_SERVER), {QStringLiteral("--port"), QStringLiteral("0")});
        process_.waitForReadyRead(int(scaledWait(std::chrono::seconds(10)).count()));
        const QByteArray line = process_.readLine().trimmed();
        port_ = line.startsWith("listening ") ? line.mid(10).toUShort() : 0;
    }
    ~ServerProcess() {
        process_.kill();
        process_.waitForFinished();
    }
    quint16 port() const { return port_; }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

    Json control(const QString& name, const Json& params) {
        QNetworkAccessManager nam;
        QNetworkRequest request(QUrl(endpoint() + QStringLiteral("/control/") + name));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply* reply = nam.post(request, jsonDump(params));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        const Json answer = jsonParse(reply->readAll());
        delete reply;
        return answer["result"];
    }

private:
    QProcess process_;
    quint16 port_ = 0;
};

TEST(BotServerProcess, ANewBackEndFindsWhatTheLastOneStored) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    server.control(QStringLiteral("addChannel"), {{"chat_id", kProcessChannel}, {"title", "Drive"}});
    server.control(QStringLiteral("addPrivateChat"), {{"chat_id", kProcessOwner}, {"first_name", "Owner"}});
    QTemporaryDir dir;
    VirtualClock clock;
    StoredPart part;
    std::int64_t indexId = 0;
    {
        auto api = std::make_shared<TelegramBotApi>(QLatin1String(BotApiServer::kDefaultToken), server.endpoint(), clock);
        BotStorageBackend first(api, kProcessChannel, clock);
        const QString source = dir.filePath(QStringLiteral("p"));
        writeFile(source, QByteArray(100'000, 'z'));
        part = runSync(first.uploadPart(source,
                                        QStringLiteral("kx1;id=a;p=1/1;f=a.bin"), QStringLiteral("a.bin")));
        indexId = runSync(first.sendIndex("{\"revision\":1}", QString::fromUtf8(kIndexCaption)));
        runSync(first.pin(indexId));
    }
    server.control(QStringLiteral("setAdministrators"), {{"chat_id", kProcessChannel}, {"user_ids", {kProcessOwner}}});
    const Json doc = server.control(QStringLiteral("addFile"), {{"base64", QByteArray("sent to the bot").toBase64().toStdString()},
                                                               {"file_name", "note.txt"},
                                                               {"mime_type", "text/plain"}});
    server.control(QStringLiteral("userMessage"),
                   {{"chat_id", kProcessOwner}, {"from_id", kProcessOwner}, {"content", {{"document", doc}}}});

    auto api = std::make_shared<TelegramBotApi>(QLatin1String(BotApiServer::kDefaultToken), server.endpoint(), clock);
    BotStorageBackend second(api, kProcessChannel, clock);
    const PinnedMessage index = runSync(second.fetchPinnedIndex());
    ASSERT_EQ(index.kind, PinnedMessage::Kind::index);
    EXPECT_EQ(index.messageId, indexId);
    EXPECT_EQ(index.bytes, QByteArray("{\"revision\":1}"));
    const QString destination = dir.filePath(QStringLiteral("back"));
    runSync(second.downloadPart(part, destination, {}));
    EXPECT_EQ(readFile(destination), QByteArray(100'000, 'z'));
    // The first scan meets a dropped connection on the copy and finds nothing; the update waits.
    server.control(QStringLiteral("fail"), {{"method", "copyMessage"}, {"kind", "close"}, {"times", 3}});
    EXPECT_THROW(runSync(second.scanForwarded(0, {})), TelegramOfflineException);
    server.control(QStringLiteral("clearFaults"), Json::object());
    const ForwardedScan scan = runSync(second.scanForwarded(0, {}));
    ASSERT_EQ(scan.media.size(), 1);
    EXPECT_EQ(scan.media[0].name, QStringLiteral("note.txt"));
    const QString copied = dir.filePath(QStringLiteral("copied"));
    runSync(second.downloadPart(scan.media[0].part, copied, {}));
    EXPECT_EQ(readFile(copied), QByteArray("sent to the bot"));
    // The dropped connections carried nothing out: the part, the index and one copy.
    EXPECT_EQ(server.control(QStringLiteral("messages"), {{"chat_id", kProcessChannel}}).size(), 3u);
}

// The device process's output lines as they come.
class DeviceProcess {
public:
    DeviceProcess(const ServerProcess& server, const QString& folder, QStringList command) {
        // Its warnings, and a checker's report at its exit, show with the test's.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(KELPBOX_BOT_DEVICE),
                       QStringList{server.endpoint(), QLatin1String(BotApiServer::kDefaultToken),
                                   QString::number(kProcessChannel), folder} +
                           command);
    }
    ~DeviceProcess() {
        process_.kill();
        process_.waitForFinished();
    }
    // Waits for a line starting with `prefix` that `accept` takes; gives its remainder.
    std::optional<QString> waitFor(const QString& prefix, std::function<bool(const QString&)> accept = {},
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::optional<QString> found;
        waitUntil(
            [&] {
                while (process_.canReadLine()) {
                    const QString line = QString::fromUtf8(process_.readLine()).trimmed();
                    lines_ << line;
                    if (line.startsWith(prefix) && (!accept || accept(line.mid(prefix.size())))) {
                        found = line.mid(prefix.size());
                        return true;
                    }
                }
                return process_.state() == QProcess::NotRunning && !process_.canReadLine();
            },
            timeout);
        return found;
    }
    void kill() {
        process_.kill();
        process_.waitForFinished();
    }
    // Waits for the process to end by itself.
    bool finish() {
        const bool ended = process_.waitForFinished(int(scaledWait(std::chrono::seconds(60)).count()));
        while (process_.canReadLine())
            lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        return ended && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    const QStringList& lines() const { return lines_; }

private:
    QProcess process_;
    QStringList lines_;
};

// 45 MiB: three parts, the first recorded before the device is killed.
QByteArray largeContent() {
    QByteArray bytes(45 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 7919) >> 11);
    return bytes;
}

// Starts uploading `source` on a device in `folder` and kills it with its second part in flight.
void killDuringSecondPart(ServerProcess& server, const QString& folder, const QString& source) {
    // Stored parts are answered late, which leaves time to kill the device with a part in flight.
    server.control(QStringLiteral("fail"), {{"method", "sendDocument"}, {"kind", "late"}, {"delay_ms", 1500}, {"times", 2}});
    {
        DeviceProcess first(server, folder, {QStringLiteral("upload"), source});
        ASSERT_TRUE(first.waitFor(QStringLiteral("progress "), [](const QString& f) { return f.toDouble() >= 0.8; }))
            << first.lines().join(QLatin1Char('\n')).toStdString();
        first.kill();
    }
    server.control(QStringLiteral("clearFaults"), Json::object());
}

// The bytes another device downloads of the file.
QByteArray downloadedElsewhere(const ServerProcess& server, const QString& folder, const QString& fileId) {
    VirtualClock clock;
    auto api = std::make_shared<TelegramBotApi>(QLatin1String(BotApiServer::kDefaultToken), server.endpoint(), clock);
    auto backend = std::make_shared<BotStorageBackend>(api, kProcessChannel, clock);
    auto keys = std::make_shared<FakeSecureStore>();
    auto other = TelegramFileRepository::create(
        backend, kProcessChannel, deviceEnvironment(folder + QStringLiteral("/support"), folder + QStringLiteral("/cache"), keys, clock));
    runSync(other->sync());
    const QByteArray bytes = readFile(runSync(other->downloadFile(fileId, {}), std::chrono::minutes(1)));
    runSync(other->dispose());
    return bytes;
}

// Runs the device to the end of a resume; gives the stored file's id and its progress reports.
std::pair<QString, QList<double>> resumeToTheEnd(DeviceProcess& device, std::int64_t size) {
    const auto paused = device.waitFor(QStringLiteral("paused "));
    EXPECT_TRUE(paused) << device.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(paused.value_or(QString()).section(QLatin1Char(' '), 1).toLongLong(), BotStorageBackend::kPartSize)
        << "the first part was recorded before the kill";
    const auto stored = device.waitFor(QStringLiteral("file "));
    EXPECT_TRUE(stored) << device.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(stored.value_or(QString()).section(QLatin1Char(' '), 1).toLongLong(), size);
    // The file is told before the sync that publishes it has run.
    EXPECT_TRUE(device.finish()) << device.lines().join(QLatin1Char('\n')).toStdString();
    QList<double> progress;
    for (const QString& line : device.lines())
        if (line.startsWith(QLatin1String("progress ")))
            progress << line.mid(9).toDouble();
    return {stored.value_or(QString()).section(QLatin1Char(' '), 0, 0), progress};
}

TEST(BotServerProcess, AKilledUploadResumesWhereItStopped) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    server.control(QStringLiteral("addChannel"), {{"chat_id", kProcessChannel}, {"title", "Drive"}});
    QTemporaryDir dir;
    const QByteArray bytes = largeContent();
    const QString source = dir.filePath(QStringLiteral("big.bin"));
    writeFile(source, bytes);
    const QString folder = dir.filePath(QStringLiteral("device"));
    killDuringSecondPart(server, folder, source);

    DeviceProcess again(server, folder, {QStringLiteral("resume")});
    const auto [fileId, progress] = resumeToTheEnd(again, bytes.size());
    // The stored part is not sent again: progress never falls below its share.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_GE(*std::min_element(progress.begin(), progress.end()), 0.42);
    EXPECT_EQ(downloadedElsewhere(server, dir.filePath(QStringLiteral("b")), fileId), bytes);
}

// The same upload, but its file changed in place while the device was down:
// first and last KiB rewritten at the same length. With its time restored
// the file is offered for resuming and the stored part, no longer its bytes,
// goes again; with a new time it is not offered until the user picks it.
// Either way another device gets the new bytes, never a mix of the two.
TEST(BotServerProcess, AFileChangedInPlaceIsNeverResumedIntoAMix) {
    for (const bool timeRestored : {true, false}) {
        SCOPED_TRACE(timeRestored ? "time restored" : "new time");
        ServerProcess server;
        ASSERT_NE(server.port(), 0);
        server.control(QStringLiteral("addChannel"), {{"chat_id", kProcessChannel}, {"title", "Drive"}});
        QTemporaryDir dir;
        QByteArray bytes = largeContent();
        const QString source = dir.filePath(QStringLiteral("big.bin"));
        writeFile(source, bytes);
        const QString folder = dir.filePath(QStringLiteral("device"));
        killDuringSecondPart(server, folder, source);

        const QByteArray edit(1024, '#');
        {
            QFile f(source);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            const QDateTime was = f.fileTime(QFileDevice::FileModificationTime);
            f.write(edit);
            f.seek(bytes.size() - edit.size());
            f.write(edit);
            f.flush();
            f.setFileTime(timeRestored ? was : was.addSecs(2), QFileDevice::FileModificationTime);
        }
        bytes.replace(0, edit.size(), edit).replace(bytes.size() - edit.size(), edit.size(), edit);

        if (!timeRestored) {
            DeviceProcess offered(server, folder, {QStringLiteral("resume")});
            EXPECT_TRUE(offered.waitFor(QStringLiteral("failed ")))
                << offered.lines().join(QLatin1Char('\n')).toStdString();
        }
        QStringList resume{QStringLiteral("resume")};
        if (!timeRestored)
            resume << source; // picked again
        DeviceProcess again(server, folder, resume);
        const auto [fileId, progress] = resumeToTheEnd(again, bytes.size());
        EXPECT_EQ(downloadedElsewhere(server, dir.filePath(QStringLiteral("b")), fileId), bytes);
        int parts = 0;
        for (const Json& m : server.control(QStringLiteral("messages"), {{"chat_id", kProcessChannel}}))
            parts += fromStd(m.value("caption", "")).startsWith(QStringLiteral("kx1;id=") + fileId + QStringLiteral(";p="));
        EXPECT_EQ(parts, 3) << "the part sent before the change is deleted";
    }
}

// A listing by a device in `folder` whose calls have a 1.5 s deadline: it
// ends in the offline sentence and lists nothing.
void expectListingOffline(ServerProcess& server, const QString& folder) {
    qputenv("KELPBOX_BOT_DEADLINE_MS", "1500");
    DeviceProcess device(server, folder, {QStringLiteral("files")});
    qunsetenv("KELPBOX_BOT_DEADLINE_MS");
    const auto failed = device.waitFor(QStringLiteral("failed "));
    ASSERT_TRUE(failed) << device.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(*failed, QStringLiteral("You're offline. Telegram couldn't be reached."));
    EXPECT_FALSE(device.finish());
    for (const QString& line : device.lines())
        EXPECT_FALSE(line.startsWith(QLatin1String("file "))) << line.toStdString();
}

// On a server that answers in a trickle, a few bytes now and then, the
// listing of a drive it could not read within the call's deadline says so in
// the offline sentence: it is never an empty listing that succeeded.
TEST(BotServerProcess, AListingPastItsDeadlineOnATricklingServerIsOffline) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    server.control(QStringLiteral("addChannel"), {{"chat_id", kProcessChannel}, {"title", "Drive"}});
    server.control(QStringLiteral("fail"),
                   {{"method", "getChat"}, {"kind", "trickle"}, {"delay_ms", 400}, {"chunk", 1}, {"times", 100}});
    QTemporaryDir dir;
    expectListingOffline(server, dir.filePath(QStringLiteral("device")));
}

// The same for a device that holds its drive: its listing is what the chat
// holds, read in the sync it starts with, and on the trickling server that
// sync stops at the first call that ran out its deadline (nothing more goes
// out) and the listing says the offline sentence.
TEST(BotServerProcess, AListingOfADeviceThatHoldsItsDriveOnATricklingServerIsOfflineAtOneDeadline) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    server.control(QStringLiteral("addChannel"), {{"chat_id", kProcessChannel}, {"title", "Drive"}});
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("device"));
    const QString source = dir.filePath(QStringLiteral("kept.bin"));
    writeFile(source, QByteArray(100, 'k'));
    {
        DeviceProcess first(server, folder, {QStringLiteral("upload"), source});
        ASSERT_TRUE(first.waitFor(QStringLiteral("file "))) << first.lines().join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(first.finish()) << first.lines().join(QLatin1Char('\n')).toStdString();
    }
    const auto callsOf = [&server](const char* method) {
        return server.control(QStringLiteral("calls"), {{"method", method}}).get<int>();
    };
    const int chatReads = callsOf("getChat");
    server.control(QStringLiteral("fail"),
                   {{"method", "*"}, {"kind", "trickle"}, {"delay_ms", 300}, {"chunk", 1}, {"times", 1000}});
    expectListingOffline(server, folder);
    EXPECT_EQ(callsOf("getChat"), chatReads) << "a call went out after the first ran out its deadline";
}

// The server's flood control, as the service keeps it: a 429 asking for a
// wait on the request it was set on, then every request of the bot inside
// that wait refused the same way with the seconds left, and recorded for a
// test to tell that a device called inside a wait it had been told of.
TEST(BotServerProcess, FloodControlRefusesAndRecordsEveryCallInsideTheWait) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    server.control(QStringLiteral("addChannel"), {{"chat_id", kProcessChannel}, {"title", "Drive"}});
    server.control(QStringLiteral("flood"), {{"method", "getChat"}, {"retry_after", 120}});
    VirtualClock clock;
    auto told = std::make_shared<TelegramBotApi>(QLatin1String(BotApiServer::kDefaultToken), server.endpoint(), clock);
    const auto first = failureOf<TelegramApiException>(told->getChat(kProcessChannel));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->retryAfter(), std::chrono::seconds(120));
    EXPECT_TRUE(server.control(QStringLiteral("floodCalls"), {}).empty()) << "the request that met it is no call inside it";

    // A device that was not told calls a little later, and is refused alike.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    auto other = std::make_shared<TelegramBotApi>(QLatin1String(BotApiServer::kDefaultToken), server.endpoint(), clock);
    const auto later = failureOf<TelegramApiException>(other->getMe());
    ASSERT_TRUE(later);
    EXPECT_EQ(later->errorCode(), 429);
    EXPECT_LE(later->retryAfter(), std::chrono::seconds(120));
    EXPECT_GT(later->retryAfter(), std::chrono::seconds(100)) << "the seconds left";
    const Json calls = server.control(QStringLiteral("floodCalls"), {});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["method"], "getMe");
    EXPECT_GE(calls[0]["after_ms"].get<std::int64_t>(), 300);

    // Cleared, the wait is over and forgotten.
    server.control(QStringLiteral("clearFaults"), {});
    EXPECT_TRUE(server.control(QStringLiteral("floodCalls"), {}).empty());
    auto fresh = std::make_shared<TelegramBotApi>(QLatin1String(BotApiServer::kDefaultToken), server.endpoint(), clock);
    EXPECT_EQ(runSync(fresh->getChat(kProcessChannel)).chat.id, kProcessChannel);
}

} // namespace
