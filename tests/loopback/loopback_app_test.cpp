// kelpbox_loopback, the real app on the loopback servers, as a process: a
// bot drive saved in its folder opens on the Bot API server it was given.
#include "data/session/telegram_session.h"

#include "base/json.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

constexpr std::int64_t kChannel = -1004455667788;

// A server process that prints "listening <port>" first.
struct Server {
    QProcess process;
    quint16 port = 0;
    explicit Server(const char* binary, QStringList args = {}) {
        process.start(QString::fromLocal8Bit(binary), args);
        if (process.waitForReadyRead(10'000)) {
            const QByteArray line = process.readLine().trimmed();
            port = line.startsWith("listening ") ? line.mid(10).toUShort() : 0;
        }
    }
    ~Server() {
        process.kill();
        process.waitForFinished();
    }
};

Json control(quint16 port, const QString& name, const Json& params) {
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/control/%2").arg(port).arg(name)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = nam.post(request, jsonDump(params));
    QTest::qWaitFor([&] { return reply->isFinished(); }, 10'000);
    const QByteArray body = reply->readAll();
    delete reply;
    const Json answer = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    return answer.is_object() ? answer.value("result", Json()) : Json();
}

} // namespace

TEST(LoopbackApp, OpensTheSavedBotDriveOnTheServerItIsGiven) {
    Server bot(KELPBOX_BOT_API_SERVER, {QStringLiteral("--port"), QStringLiteral("0")});
    Server dc(KELPBOX_FAKE_DC_SERVER);
    ASSERT_NE(bot.port, 0);
    ASSERT_NE(dc.port, 0);
    control(bot.port, QStringLiteral("addChannel"), {{"chat_id", kChannel}, {"title", "Loopback drive"}});

    QTemporaryDir home;
    TelegramSession session;
    session.botToken = QStringLiteral("123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsawq");
    session.botUsername = QStringLiteral("kelp_test_bot");
    session.chatId = kChannel;
    session.chatTitle = QStringLiteral("Loopback drive");
    QFile keys(home.filePath(QStringLiteral("keys.json")));
    ASSERT_TRUE(keys.open(QIODevice::WriteOnly));
    keys.write(jsonDump(Json{{"telegram_session", jsonDump(session.toJson()).toStdString()}}));
    keys.close();

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(KELPBOX_LOOPBACK),
              {QStringLiteral("--bot-api"), QStringLiteral("http://127.0.0.1:%1").arg(bot.port), QStringLiteral("--dc"),
               QStringLiteral("127.0.0.1:%1").arg(dc.port), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(app.waitForStarted(10'000));
    const bool reached = QTest::qWaitFor(
        [&] {
            const Json n = control(bot.port, QStringLiteral("calls"), {{"method", "getChat"}});
            return app.state() != QProcess::Running || (n.is_number_integer() && n.get<int>() > 0);
        },
        60'000);
    const bool stillRunning = app.state() == QProcess::Running;
    app.kill();
    app.waitForFinished();
    ASSERT_TRUE(stillRunning) << "the app ended by itself";
    EXPECT_TRUE(reached) << "the drive read its storage chat on the loopback server";
}
