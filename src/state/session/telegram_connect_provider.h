#pragma once

// Bot pairing as application state: the connection sheet watches
// `telegramConnectProvider` for as long as it is open; a paired session goes
// to the session notifier, which saves and publishes it.

#include "data/bot/telegram_connect_controller.h"
#include "providers/provider_container.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace kelpbox {

// The Bot API's address; tests point it at a loopback server.
extern const Provider<QString> botApiEndpointProvider;

class TelegramConnectNotifier : public Notifier<TelegramConnectState> {
public:
    TelegramConnectState build(Ref ref) override;
    // Completes when the token has been checked, not when pairing ends.
    QCoro::Task<> submitToken(QString text);
    // "Use a different bot": ends any polling and returns to the first step.
    void reset();

private:
    std::unique_ptr<TelegramConnectController> controller_;
    Subscription published_;
};

// Dropped when nobody watches it; dropping it ends the polling loop.
extern const NotifierProvider<TelegramConnectNotifier> telegramConnectProvider;

} // namespace kelpbox
