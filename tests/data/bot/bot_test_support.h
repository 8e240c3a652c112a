#pragma once

// A Bot API server on loopback, a client on it and a virtual clock for the
// client's waits, shared by the bot suites.

#include "bot_api/bot_api_server.h"
#include "data/bot/telegram_bot_api.h"
#include "base/virtual_clock.h"
#include "data/format_fixtures.h"
#include "support/log_capture.h"
#include "support/run_sync.h"

#include <QtGlobal>

#include <gtest/gtest.h>

#include <memory>

namespace kelpbox::testing {

class BotServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        api = std::make_shared<TelegramBotApi>(server.token(), server.endpoint(), clock);
    }

    // Sends the Bot API's own shapes of media through a real user's message.
    Json documentContent(const QByteArray& bytes, const QString& name, const QString& mime) {
        Json doc = server.documentObject(server.addFile(bytes, name), mime);
        doc["file_name"] = toStd(name);
        return {{"document", doc}};
    }

    BotApiServer server;
    VirtualClock clock;
    std::shared_ptr<TelegramBotApi> api;
};

} // namespace kelpbox::testing
