// The Bot API test server as a process of its own, so that a test can kill
// and restart the app side against the same chats.
// Usage: bot_api_server [--port N] [--token T]; prints "listening <port>".
#include "bot_api/bot_api_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port to listen on (0: any)."),
                            QStringLiteral("port"), QStringLiteral("0"));
    QCommandLineOption token(QStringLiteral("token"), QStringLiteral("The bot's token."), QStringLiteral("token"),
                             QLatin1String(kelpbox::testing::BotApiServer::kDefaultToken));
    parser.addOptions({port, token});
    parser.process(app);
    kelpbox::testing::BotApiServer server(parser.value(token));
    if (!server.listen(quint16(parser.value(port).toUInt()))) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    std::printf("listening %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
