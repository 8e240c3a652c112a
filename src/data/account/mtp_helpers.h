#pragma once

// The MTProto calls that the account flows make, over any client, and the
// translation of the client's failures into the system's own.

#include "data/account/mtp_api.h"
#include "models/telegram_exceptions.h"

#include "base/clock.h"
#include "korallo/tg/tg_error.h"

#include <QCoroTask>
#include <QLoggingCategory>

#include <functional>
#include <type_traits>

Q_DECLARE_LOGGING_CATEGORY(lcAccount)

namespace kelpbox {

// Flood waits above this are not slept.
inline constexpr std::chrono::seconds kMaxFloodWait{60};
inline constexpr int kMaxFloodRetries = 3;

// Whether the failure is the client not reaching the service: socket,
// time-out, transport or operating-system errors.
bool isOfflineFailure(const std::exception_ptr& error);

// A TgError as the system reports it; anything else is rethrown as it is,
// offline failures as TelegramOfflineException.
[[noreturn]] void rethrowTranslated(std::exception_ptr error);

// Runs one MTProto call: sleeps flood waits of at most 60 s and retries (at
// most `floodSleeps` times, three unless the caller shows the wait itself), and
// turns failures into TelegramApiException or TelegramOfflineException.
// Other failures pass through unchanged.
template <typename T>
[[nodiscard]] QCoro::Task<T> guardMtproto(std::function<QCoro::Task<T>()> operation,
                                          Sleeper& sleeper = SystemClock::instance(),
                                          int floodSleeps = kMaxFloodRetries) {
    int retries = 0;
    for (;;) {
        std::exception_ptr failure;
        std::optional<std::chrono::seconds> wait;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                co_return;
            } else {
                co_return co_await operation();
            }
        } catch (const korallo::TgError& e) {
            failure = std::current_exception();
            wait = e.waitDuration();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!wait || *wait > kMaxFloodWait || retries >= floodSleeps)
            rethrowTranslated(failure);
        qCInfo(lcAccount) << "flood wait of" << wait->count() << "s, retrying";
        co_await sleeper.sleepFor(*wait);
        ++retries;
    }
}

// The high-level calls, each one request.
namespace mtp {

ChannelPeerPtr channelPeer(std::int64_t channelId, std::int64_t accessHash);
std::shared_ptr<const korallo::tg::InputChannelObj> inputChannel(const korallo::tg::InputPeerChannel& peer);

// users.getUsers([inputUserSelf]): the first user, or none.
[[nodiscard]] QCoro::Task<std::shared_ptr<const korallo::tg::User>> getMe(MtpApi& client);
// messages.getDialogs from the top.
[[nodiscard]] QCoro::Task<TlObjectPtr> getDialogs(MtpApi& client, int limit);
// channels.getMessages for one id: the message, or none.
[[nodiscard]] QCoro::Task<std::shared_ptr<const korallo::tg::Message>> getMessage(MtpApi& client,
                                                                                  std::int64_t messageId,
                                                                                  ChannelPeerPtr channel);
[[nodiscard]] QCoro::Task<> deleteMessages(MtpApi& client, QList<std::int32_t> ids, ChannelPeerPtr channel);
// messages.updatePinnedMessage, silently.
[[nodiscard]] QCoro::Task<> pinMessage(MtpApi& client, std::int64_t messageId, ChannelPeerPtr channel);

// The messages, chats and users of a MessagesMessages answer; empty for any other.
struct MessagesAnswer {
    QList<std::shared_ptr<const korallo::tg::Message>> messages;
};
MessagesAnswer messagesOf(const TlObjectPtr& answer);

// The dialogs, chats and users of a MessagesDialogs answer; empty for any other.
struct DialogsAnswer {
    QList<std::shared_ptr<const korallo::tg::Dialog>> dialogs;
    QList<std::shared_ptr<const korallo::tg::Chat>> chats;
    QList<std::shared_ptr<const korallo::tg::User>> users;
};
DialogsAnswer dialogsOf(const TlObjectPtr& answer);

} // namespace mtp

} // namespace kelpbox
