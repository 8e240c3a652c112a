/*
 * Runs the bot API server as a child process and talks to it over local HTTP. The constructor
 * learns the port from the server's first output line, and control() posts JSON to that port and
 * waits for the answer, which calls() narrows to a number.
 */
#include "bot_api/bot_server_process.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

namespace kelpbox::testing {

BotServerProcess::BotServerProcess() {
    process_.start(QStringLiteral(KELPBOX_BOT_API_SERVER), {QStringLiteral("--port"), QStringLiteral("0")});
    if (!process_.waitForReadyRead(10'000))
        return;
    const QByteArray line = process_.readLine().trimmed();
    // The port follows the ten characters of the prefix: "listening 40123" gives 40123. Any other
    // line leaves 0, which running() reports as not running.
    port_ = line.startsWith("listening ") ? line.mid(10).toUShort() : 0;
}

BotServerProcess::~BotServerProcess() {
    process_.kill();
    process_.waitForFinished();
}

QString BotServerProcess::endpoint() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

Json BotServerProcess::control(const QString& name, const Json& params) {
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(endpoint() + QStringLiteral("/control/") + name));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = nam.post(request, jsonDump(params));
    QTest::qWaitFor([&] { return reply->isFinished(); }, 10'000);
    const QByteArray body = reply->readAll();
    delete reply;
    // Parsing without exceptions turns an empty or broken body into a discarded value, so the
    // caller gets a null Json.
    const Json answer = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    return answer.is_object() ? answer.value("result", Json()) : Json();
}

int BotServerProcess::calls(const QString& method) {
    const Json count = control(QStringLiteral("calls"), {{"method", toStd(method)}});
    return count.is_number_integer() ? count.get<int>() : -1;
}

} // namespace kelpbox::testing
