// The bot connection sheet against the Bot API server running as a process
// of its own: a token of the wrong form and a rejected one, the pairing code
// and its card, another bot, the code posted in a channel, and the polling
// that ends with the sheet.
#include "sign_in_fixture.h"

#include "bot_api/bot_api_server.h"
#include "state/session/telegram_connect_provider.h"
#include "support/run_sync.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

constexpr std::int64_t kChannel = -1002233445566;
const QString kToken = QLatin1String(BotApiServer::kDefaultToken);

class BotSheet : public SignInUi {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        server.control(QStringLiteral("addChannel"), {{"chat_id", kChannel}, {"title", "Family drive"}});
        start({botApiEndpointProvider.overrideWithValue(server.endpoint())});
        ASSERT_EQ(location(), QStringLiteral("/welcome"));
        click(QStringLiteral("welcome-bot"));
        ASSERT_NE(waitFor(QStringLiteral("bot-token-step")), nullptr);
    }
    // The token step's field, focused, with `token` typed over what it held.
    void enterToken(const QString& token) {
        click(QStringLiteral("bot-token"));
        retype(token);
        key(Qt::Key_Return);
    }
    QString code() { return text(QStringLiteral("bot-code")); }

    BotServerProcess server;
};

} // namespace

TEST_F(BotSheet, RejectedTokensThenPairingInAChannelOpensTheBotDrive) {
    // The wrong form is turned back before anything is asked.
    enterToken(QStringLiteral("123456789:tooShort"));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("bot-token-error")).startsWith("That doesn't look like a bot token"); }));
    EXPECT_EQ(server.calls(QStringLiteral("getMe")), 0);

    // A token of the right form that the server does not know.
    enterToken(QStringLiteral("987654321:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    ASSERT_TRUE(waitUntil([&] {
        return text(QStringLiteral("bot-token-error")) ==
               QStringLiteral("Telegram rejected this token. Copy it again from @BotFather.");
    }));
    EXPECT_NE(find(QStringLiteral("bot-token-step")), nullptr);

    enterToken(kToken);
    ASSERT_NE(waitFor(QStringLiteral("bot-pair-step")), nullptr);
    EXPECT_EQ(text(QStringLiteral("bot-pair-admin-step")),
              QStringLiteral("Add @kelp_test_bot as an administrator with permission to post, edit, delete and pin "
                             "messages."));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^KX-[A-HJ-NP-Z2-9]{6}$")).match(code()).hasMatch()) << code().toStdString();

    // The card copies exactly the code.
    QGuiApplication::clipboard()->clear();
    click(QStringLiteral("bot-code-card"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code());
    ASSERT_TRUE(waitUntil([&] { return snackText() == QStringLiteral("Code copied"); }));

    // The mouse selects the code's text across it, as text anywhere; that copies nothing by itself.
    QGuiApplication::clipboard()->clear();
    QQuickItem* shown = find(QStringLiteral("bot-code"));
    const QPoint from = shown->mapToScene({1, shown->height() / 2}).toPoint();
    const QPoint to = shown->mapToScene({shown->width() - 1, shown->height() / 2}).toPoint();
    QTest::mousePress(run->window(), Qt::LeftButton, Qt::NoModifier, from);
    for (int step = 1; step <= 10; ++step)
        QTest::mouseMove(run->window(), from + (to - from) * step / 10);
    QTest::mouseRelease(run->window(), Qt::LeftButton, Qt::NoModifier, to);
    EXPECT_EQ(shown->property("selectedText").toString(), code());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());

    // Another bot: back to the token, which is still there, with no error.
    click(QStringLiteral("bot-use-different"));
    ASSERT_NE(waitFor(QStringLiteral("bot-token-step")), nullptr);
    EXPECT_EQ(text(QStringLiteral("bot-token")), kToken);
    EXPECT_FALSE(find(QStringLiteral("bot-token-error"))->isVisible());
    click(QStringLiteral("bot-token-continue"));
    ASSERT_NE(waitFor(QStringLiteral("bot-pair-step")), nullptr);

    // The code, in lower case inside a sentence, posted in the channel.
    server.control(QStringLiteral("channelPost"),
                   {{"chat_id", kChannel}, {"content", {{"text", toStd("pairing " + code().toLower() + " please")}}}});
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home"), 30'000)) << "the sheet closed with true";
    EXPECT_TRUE(gone(QStringLiteral("bot-sheet-body")));
    const auto session = runSync(TelegramSessionStore(device.secure).load());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->kind, TelegramSessionKind::bot);
    EXPECT_EQ(session->chatId, kChannel);
    EXPECT_EQ(session->chatTitle, QStringLiteral("Family drive"));
    // The drive opens on the bot road: it reads its chat's pinned index there.
    EXPECT_TRUE(waitUntil([&] { return server.calls(QStringLiteral("getChat")) > 0; }));
}

TEST_F(BotSheet, DismissingTheSheetEndsThePolling) {
    enterToken(kToken);
    ASSERT_NE(waitFor(QStringLiteral("bot-pair-step")), nullptr);
    ASSERT_TRUE(waitUntil([&] { return server.calls(QStringLiteral("getUpdates")) >= 2; }))
        << "the backlog dropped, then the first long poll";

    key(Qt::Key_Escape);
    ASSERT_TRUE(gone(QStringLiteral("bot-sheet-body")));
    QTest::qWait(200);
    EXPECT_EQ(location(), QStringLiteral("/welcome")) << "closed without a session: nothing happens";
    // A post answers the long poll that was open; no other follows it.
    server.control(QStringLiteral("channelPost"), {{"chat_id", kChannel}, {"content", {{"text", "hello"}}}});
    QTest::qWait(500);
    const int polls = server.calls(QStringLiteral("getUpdates"));
    QTest::qWait(4000);
    EXPECT_EQ(server.calls(QStringLiteral("getUpdates")), polls) << "past the 3 s pause between polls";
    EXPECT_FALSE(runSync(TelegramSessionStore(device.secure).load()));
}

TEST_F(BotSheet, TheAccountWayClosesTheSheetAndOpensSignIn) {
    click(QStringLiteral("bot-limit-use-account"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/signin")));
    EXPECT_TRUE(gone(QStringLiteral("bot-sheet-body")));
}
