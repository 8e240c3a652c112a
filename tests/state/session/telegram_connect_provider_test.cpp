// Pairing through the providers: the paired session is saved and becomes
// the application's session; closing the sheet ends the polling.
#include "bot_api/bot_api_server.h"
#include "data/platform/fake_secure_store.h"
#include "state/session/telegram_connect_provider.h"
#include "state/session/telegram_providers.h"

#include "support/run_sync.h"

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

constexpr std::int64_t kUser = 2024;

class ConnectProviderTest : public ::testing::Test {
protected:
    // The server has to listen before overrides asks for its endpoint. The private chat is what
    // the user's message comes from, and the cap of 100 ms keeps each long poll short, so a test
    // needn't wait long for one to end.
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.addPrivateChat(kUser, QStringLiteral("Ada"));
        server.setLongPollCap(std::chrono::milliseconds(100));
    }

    std::vector<Override> overrides() {
        return {initialTelegramSessionProvider.overrideWithValue(std::nullopt),
                initialAppCredentialsProvider.overrideWithValue(std::nullopt),
                secureStoreProvider.overrideWithValue(secure),
                botApiEndpointProvider.overrideWithValue(server.endpoint())};
    }

    BotApiServer server;
    std::shared_ptr<FakeSecureStore> secure = std::make_shared<FakeSecureStore>();
};

TEST_F(ConnectProviderTest, APairedBotBecomesTheSavedSession) {
    ProviderContainer container(overrides());
    // The subscription plays the open sheet: it keeps the connect provider, and the polling in it,
    // alive for as long as it is held.
    Subscription sheet = container.observe(telegramConnectProvider, [] {});
    runSync(container.notifier(telegramConnectProvider).submitToken(server.token()));
    const TelegramConnectState waiting = container.read(telegramConnectProvider);
    // The code is dereferenced below, so the test stops here if pairing hasn't reached the step
    // that has one.
    ASSERT_EQ(waiting.step, ConnectStep::waitingForCode);
    EXPECT_EQ(waiting.botUsername, server.botUsername());

    // Sending the shown code from the private chat is what pairs the bot; that chat then gives the
    // session its id and title.
    server.userMessage(kUser, kUser, {{"text", toStd(*waiting.code)}});
    ASSERT_TRUE(waitUntil([&] { return container.read(telegramSessionProvider).has_value(); }));
    const TelegramSession session = *container.read(telegramSessionProvider);
    EXPECT_EQ(session.chatId, kUser);
    EXPECT_EQ(session.chatTitle, QStringLiteral("Ada"));
    EXPECT_EQ(session.botToken, server.token());
    EXPECT_TRUE(secure->contains(QStringLiteral("telegram_session"))) << "saved before it was published";
    // Once the session is published, the connect provider goes back to its initial state, with no
    // code or bot name left in it.
    EXPECT_TRUE(waitUntil([&] { return container.read(telegramConnectProvider) == TelegramConnectState{}; }));
}

TEST_F(ConnectProviderTest, ClosingTheSheetEndsThePolling) {
    ProviderContainer container(overrides());
    Subscription sheet = container.observe(telegramConnectProvider, [] {});
    runSync(container.notifier(telegramConnectProvider).submitToken(server.token()));
    // Read before the sheet closes, since the provider and its state are gone afterwards.
    const QString code = *container.read(telegramConnectProvider).code;
    sheet.cancel();
    // Dropping the last subscription doesn't remove the provider at once, so the container is
    // flushed on each try until it is gone.
    ASSERT_TRUE(waitUntil([&] {
        container.flush();
        return !container.exists(telegramConnectProvider);
    }));
    // The right code arrives too late: with no poll left to pick it up, no session may be
    // published or saved.
    server.userMessage(kUser, kUser, {{"text", toStd(code)}});
    // Polls already open are answered; none follows, and nothing pairs.
    const auto polls = server.callsOf(QStringLiteral("getUpdates")).size();
    // One more call than counted is allowed for a poll already on its way. 400 ms is four times
    // the long poll cap, time enough for a loop that went on to exceed that.
    EXPECT_FALSE(waitUntil([&] { return server.callsOf(QStringLiteral("getUpdates")).size() > polls + 1; },
                           std::chrono::milliseconds(400)));
    EXPECT_FALSE(container.read(telegramSessionProvider));
    EXPECT_FALSE(secure->contains(QStringLiteral("telegram_session")));
}

} // namespace
