/*
 * Presents a TelegramConnectController as a notifier. build() creates it and copies each state it
 * publishes into the notifier's own; submitToken() and reset() only forward, so build() must have
 * run before them. A paired session leaves through the connect callback.
 */
#include "state/session/telegram_connect_provider.h"

#include "state/session/telegram_providers.h"

namespace kelpbox {

const Provider<QString> botApiEndpointProvider("botApiEndpointProvider",
                                               [](Ref) { return TelegramBotApi::defaultEndpoint(); });

TelegramConnectState TelegramConnectNotifier::build(Ref ref) {
    // The controller survives a rebuild, so pairing goes on and its state is not listened to
    // twice.
    if (!controller_) {
        // The session notifier is read when pairing succeeds, not now.
        TelegramConnectController::Connect connect = [ref](TelegramSession session) {
            return ref.notifier(telegramSessionProvider).connect(std::move(session));
        };
        controller_ = std::make_unique<TelegramConnectController>(connect, ref.read(botApiEndpointProvider));
        published_ = controller_->state().listen([this](const TelegramConnectState& s) { setState(s); });
    }
    // The controller's present state, so a rebuild keeps the step reached.
    return controller_->state().value();
}

QCoro::Task<> TelegramConnectNotifier::submitToken(QString text) { return controller_->submitToken(std::move(text)); }

void TelegramConnectNotifier::reset() { controller_->reset(); }

const NotifierProvider<TelegramConnectNotifier> telegramConnectProvider("telegramConnectProvider",
                                                                        /*autoDispose=*/true);

} // namespace kelpbox
