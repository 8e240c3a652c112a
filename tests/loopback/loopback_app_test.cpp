// kelpbox_loopback, the real app on the loopback servers, as a process: a
// bot drive saved in its folder opens on the Bot API server it was given.
#include "data/session/telegram_session.h"

#include "base/json.h"
#include "bot_api/bot_server_process.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelpbox;
using kelpbox::testing::BotServerProcess;

namespace {

// The same id goes to the Bot API server as a channel and into the saved session, so the app asks
// for a chat that the server knows.
constexpr std::int64_t kChannel = -1004455667788;

// The data centre's process, which prints "listening <port>" first.
struct Server {
    // The port stays 0 when nothing arrives within ten seconds or the first line has another form.
    // The test asserts on that before it uses the port.
    QProcess process;
    quint16 port = 0;
    explicit Server(const char* binary, QStringList args = {}) {
        process.start(QString::fromLocal8Bit(binary), args);
        if (process.waitForReadyRead(10'000)) {
            const QByteArray line = process.readLine().trimmed();
            // The prefix is ten characters long, so "listening 4430" leaves "4430". A number that
            // doesn't fit 16 bits also gives 0.
            port = line.startsWith("listening ") ? line.mid(10).toUShort() : 0;
        }
    }
    ~Server() {
        // Waiting after the kill reaps the child before its QProcess is destroyed.
        process.kill();
        process.waitForFinished();
    }
};

} // namespace

TEST(LoopbackApp, OpensTheSavedBotDriveOnTheServerItIsGiven) {
    BotServerProcess bot;
    Server dc(KELPBOX_FAKE_DC_SERVER);
    ASSERT_TRUE(bot.running());
    ASSERT_NE(dc.port, 0);
    bot.control(QStringLiteral("addChannel"), {{"chat_id", kChannel}, {"title", "Loopback drive"}});

    QTemporaryDir home;
    TelegramSession session;
    session.botToken = QStringLiteral("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsawq");
    session.botUsername = QStringLiteral("kelp_test_bot");
    session.chatId = kChannel;
    session.chatTitle = QStringLiteral("Loopback drive");
    QFile keys(home.filePath(QStringLiteral("keys.json")));
    ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
    // The session is dumped twice: its own JSON becomes a string value inside the outer object.
    keys.write(jsonDump(Json{{"telegram_session", jsonDump(session.toJson()).toStdString()}}));
    // Closing flushes the key store to disk before the app's process starts and reads it.
    keys.close();

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the app run where there is no display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(KELPBOX_LOOPBACK),
              {QStringLiteral("--bot-api"), bot.endpoint(), QStringLiteral("--dc"),
               QStringLiteral("127.0.0.1:%1").arg(dc.port), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(app.waitForStarted(10'000));
    // The wait ends early if the app exits, so a crash at start-up doesn't cost the full minute.
    const bool reached = QTest::qWaitFor(
        [&] { return app.state() != QProcess::Running || bot.calls(QStringLiteral("getChat")) > 0; },
        60'000);
    // Taken before the kill, since afterwards the state could no longer tell an early exit from a
    // normal run.
    const bool stillRunning = app.state() == QProcess::Running;
    app.kill();
    app.waitForFinished();
    ASSERT_TRUE(stillRunning) << "the app ended by itself";
    EXPECT_TRUE(reached) << "the drive read its storage chat on the loopback server";
}
