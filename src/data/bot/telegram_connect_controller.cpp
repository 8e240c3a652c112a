/*
 * Turns a pasted bot token into a saved session in two coroutines that share one Impl.
 * doSubmitToken checks the token against Telegram, empties the bot's update queue, publishes a
 * one-time code and detaches poll, which reads updates until a message carries that code and then
 * hands a session to the connect callback. The generation counter ties them together: a coroutine
 * remembers its value and, once the counter has moved on, stops without publishing its outcome.
 */
#include "data/bot/telegram_connect_controller.h"

#include "base/async.h"
#include "models/telegram_exceptions.h"

#include <QDebug>
#include <QRegularExpression>

namespace kelpbox {

const QString TelegramConnectController::kBadTokenText =
    QStringLiteral("That doesn't look like a bot token. It should look like 123456789:ABC\u2026");
const QString TelegramConnectController::kRejectedTokenText =
    QStringLiteral("Telegram rejected this token. Copy it again from @BotFather.");

// Held by shared_ptr from the controller and from both coroutines' frames, so a request still open
// when the controller goes can resume and read the generation.
struct TelegramConnectController::Impl {
    Connect connect;
    QString endpoint;
    Sleeper* sleeper = nullptr;
    Random* random = nullptr;
    // Raised whenever a polling loop is to end or a new one starts.
    int generation = 0;
    // The client of the token being checked or polled: cancelling ends its
    // open request, so nothing of a pairing outlives it.
    std::weak_ptr<TelegramBotApi> api;
    ObservableValue<TelegramConnectState> state{TelegramConnectState{}};
};

namespace {

using ControllerImplPtr = std::shared_ptr<TelegramConnectController::Impl>;

// Every other field keeps its default, so the state is back at the token step, not busy, with no
// code left from an earlier attempt.
TelegramConnectState failedToken(QString error) {
    TelegramConnectState s;
    s.error = std::move(error);
    return s;
}

// The offset is the first update id still wanted; asking with it also tells Telegram that
// everything older has been handled.
QCoro::Task<> poll(ControllerImplPtr impl, std::shared_ptr<TelegramBotApi> api, TelegramBot bot, QString code,
                   std::optional<std::int64_t> offset, int generation) {
    while (impl->generation == generation) {
        // The handlers only record what happened, because co_await is not allowed inside a catch
        // block; the wait before a retry comes after them.
        std::optional<QString> refusal;
        bool retry = false;
        try {
            const QList<Json> updates =
                co_await api->getUpdates(offset, std::nullopt, int(TelegramConnectController::kPollTimeout.count()));
            if (impl->generation != generation)
                co_return; // ended while the long poll was open: its answer does not count
            for (const Json& update : updates) {
                const botapi::UpdateMessage read = botapi::readUpdate(update);
                const std::int64_t next = read.updateId + 1;
                // Captions are not looked at: only a typed message pairs.
                const QString text = read.message ? botapi::messageText(*read.message) : QString();
                // The code is made of capitals, so raising the text makes the match ignore case,
                // and other words may surround it: "pair kx-ab2c3d" matches KX-AB2C3D.
                if (read.message && text.toUpper().contains(code)) {
                    const TelegramChat chat = botapi::chatFromJson(jsonObject(*read.message, "chat"));
                    // Confirms the update that carried the code, without a long wait, before the
                    // session is saved. If this call fails for lack of a connection, the offset
                    // has not yet moved past that update, so the next round can read it again.
                    co_await api->getUpdates(next, std::nullopt, 0);
                    TelegramSession session;
                    session.kind = TelegramSessionKind::bot;
                    session.botToken = api->botToken();
                    session.botUsername = bot.username;
                    session.chatId = chat.id;
                    session.chatTitle = chat.title;
                    co_await impl->connect(session);
                    ++impl->generation;
                    impl->state.setValue(TelegramConnectState{});
                    co_return;
                }
                offset = next;
            }
        } catch (const TelegramOfflineException&) {
            // No error is published for a lost connection: the code stays on show and the loop
            // tries again.
            retry = true;
        } catch (const TelegramApiException& e) {
            refusal = e.description();
            retry = true;
        } catch (const std::exception& e) {
            qWarning().noquote() << "Bot pairing stopped:" << api->redact(errorText(e));
            co_return;
        }
        // Cancelled or disposed while the call was out: the sleeper may have
        // gone with the owner.
        if (impl->generation != generation)
            co_return;
        if (refusal) {
            // Starts from the current state so that the code and the bot's name stay visible
            // beside the error.
            TelegramConnectState s = impl->state.value();
            s.step = ConnectStep::waitingForCode;
            s.busy = false;
            s.error = refusal;
            impl->state.setValue(s);
        }
        if (retry)
            co_await impl->sleeper->sleepFor(TelegramConnectController::kRetryDelay);
    }
}

// Parameters are taken by value because the coroutine's frame must own them across its
// suspensions.
QCoro::Task<> doSubmitToken(ControllerImplPtr impl, QString text, QString code) {
    const QString token = text.trimmed();
    if (!TelegramConnectController::isTokenShaped(token)) {
        impl->state.setValue(failedToken(TelegramConnectController::kBadTokenText));
        co_return;
    }
    TelegramConnectState checking;
    checking.busy = true;
    impl->state.setValue(checking);
    auto api = std::make_shared<TelegramBotApi>(token, impl->endpoint, *impl->sleeper);
    // Only a weak reference: the coroutines own the client, and it must be stored before the first
    // request for cancel to be able to abort that request.
    impl->api = api;
    // Cancelled, reset or destroyed (which cancels) while the token was being
    // checked: the outcome is no one's.
    const int started = impl->generation;
    const auto ended = [&impl, started] { return impl->generation != started; };
    std::optional<QString> failure;
    try {
        // getMe proves the token and gives the bot's name. The webhook has to go before
        // getUpdates, which Telegram refuses while one is set.
        const TelegramBot bot = co_await api->getMe();
        co_await api->deleteWebhook();
        // Offset -1 keeps only the newest queued update and drops the rest, so
        // nothing sent before this moment can pair the bot.
        const QList<Json> backlog = co_await api->getUpdates(-1, std::nullopt, 0);
        std::optional<std::int64_t> offset;
        // With 812 as the newest queued update, polling starts at 813; with an empty queue it
        // starts without an offset.
        if (!backlog.isEmpty())
            offset = botapi::readUpdate(backlog.last()).updateId + 1;
        if (ended())
            co_return;
        TelegramConnectState waiting;
        waiting.step = ConnectStep::waitingForCode;
        waiting.botUsername = bot.username;
        waiting.code = code;
        impl->state.setValue(waiting);
        // Raising the counter ends a loop left from an earlier token, and the new value is the one
        // this loop must keep seeing.
        const int generation = ++impl->generation;
        detach(poll(impl, api, bot, code, offset, generation), "bot pairing");
    } catch (const TelegramOfflineException& e) {
        failure = e.message();
    } catch (const TelegramApiException& e) {
        const bool rejected = e.kind() == FailureKind::sessionEnded;
        failure = rejected ? TelegramConnectController::kRejectedTokenText : e.description();
    }
    if (failure && !ended())
        impl->state.setValue(failedToken(*failure));
}

} // namespace

// The sleeper and the random source are kept as pointers, so both must outlive the controller.
TelegramConnectController::TelegramConnectController(Connect connect, QString endpoint, Sleeper& sleeper,
                                                     Random& random)
    : impl_(std::make_shared<Impl>()) {
    impl_->connect = std::move(connect);
    impl_->endpoint = std::move(endpoint);
    impl_->sleeper = &sleeper;
    impl_->random = &random;
}

// Cancelling comes first, so that a coroutine resuming later finds its generation stale before it
// would use the state or the sleeper.
TelegramConnectController::~TelegramConnectController() {
    cancel();
    impl_->state.dispose();
}

ObservableValue<TelegramConnectState>& TelegramConnectController::state() { return impl_->state; }

// Not a coroutine itself: the code is drawn here, while the controller is certain to exist, and
// the rest needs only the shared Impl.
QCoro::Task<> TelegramConnectController::submitToken(QString text) {
    return doSubmitToken(impl_, std::move(text), newCode());
}

void TelegramConnectController::cancel() {
    // Raised before the abort, so that the call it cuts short is seen as ended and not as a lost
    // connection to retry.
    ++impl_->generation;
    if (const auto api = impl_->api.lock())
        api->abort();
}

void TelegramConnectController::reset() {
    cancel();
    impl_->state.setValue(TelegramConnectState{});
}

// Expects trimmed text, since "$" also matches before a final line break. The match is on shape
// alone; whether the token works is for getMe to tell.
bool TelegramConnectController::isTokenShaped(const QString& trimmedToken) {
    static const QRegularExpression shape(QStringLiteral("^[0-9]+:[A-Za-z0-9_-]{30,}$"));
    return shape.match(trimmedToken).hasMatch();
}

QString TelegramConnectController::newCode() {
    // 24 letters and 8 digits make the 32 that the draw below relies on, giving 32^6, about 1.07
    // billion, codes.
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString code = QStringLiteral("KX-");
    for (int i = 0; i < 6; ++i)
        code += QLatin1Char(kAlphabet[impl_->random->nextBelow(32)]);
    return code;
}

} // namespace kelpbox
