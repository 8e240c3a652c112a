/*
 * Sends the account flows' single requests over an MtpApi and sorts the failures that come back.
 * The calls in mtp build a typed request, pass it to invoke and, where objects are wanted, unpack
 * the answer by its concrete type. Errors leave these calls unchanged; guardMtproto, put around a
 * call, sleeps short flood waits and gives the remaining failures to rethrowTranslated, which
 * relies on isOfflineFailure to recognise a lost connection.
 */
#include "data/account/mtp_helpers.h"

#include "korallo/client/request_policy.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/transport/tcp_transport.h"

// Defined outside the namespace to match its declaration in the header, where guardMtproto logs to
// it.
Q_LOGGING_CATEGORY(lcAccount, "kelpbox.account")

namespace kelpbox {

using namespace korallo::tg;

// Rethrows the error to sort it by type, so `error` must not be null.
bool isOfflineFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SocketError&) {
        return true;
    } catch (const TimeoutError&) {
        return true;
    } catch (const korallo::TransportError&) {
        return true;
    } catch (const std::system_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

void rethrowTranslated(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const korallo::TgError& e) {
        // Whatever the service calls it, the account has to sign in again.
        if (korallo::isTerminalAuthError(e))
            throw TelegramApiException(QStringLiteral("Telegram ended this session. Sign in again."), e.code(),
                                       e.message(), std::nullopt, FailureKind::sessionEnded);
        throw TelegramApiException(e.description().value_or(e.message()), e.code(), e.message(), e.waitDuration(),
                                   e.kind());
    } catch (const korallo::ReplyLostError&) {
        TelegramReplyLostException::raise();
    } catch (const korallo::KeyRenewalWaitError& e) {
        // No RPC error lies behind this, so code and message stay empty. guardMtproto reads waits
        // only from TgError and does not sleep this one; a wait of 90 seconds is shown in the text
        // and carried along.
        throw TelegramApiException(
            QStringLiteral("Telegram asks to wait %1 seconds before connecting again.").arg(e.wait().count()),
            std::nullopt, std::nullopt, e.wait(), FailureKind::rateLimited);
    } catch (const korallo::TurnedAwayError&) {
        throw TelegramApiException(QStringLiteral("Telegram keeps turning this request away. Try again in a while."));
    } catch (...) {
        if (isOfflineFailure(error) || failureKind(error) == FailureKind::offline)
            TelegramOfflineException::raise();
        // Rethrows the original exception with its full type; the rethrow inside isOfflineFailure
        // has ended by now and does not replace it.
        throw;
    }
}

namespace mtp {

ChannelPeerPtr channelPeer(std::int64_t channelId, std::int64_t accessHash) {
    return std::make_shared<const InputPeerChannel>(channelId, accessHash);
}

std::shared_ptr<const InputChannelObj> inputChannel(const InputPeerChannel& peer) {
    return std::make_shared<const InputChannelObj>(peer.channelId, peer.accessHash);
}

QCoro::Task<std::shared_ptr<const User>> getMe(MtpApi& client) {
    QList<std::shared_ptr<const InputUser>> self;
    self.append(std::make_shared<const InputUserSelf>());
    TlObjectPtr request = std::make_shared<const UsersGetUsersRequest>(self);
    const auto answer = co_await client.invoke(request);
    // An answer that is no vector, or holds no User, falls through to the null pointer below, so
    // callers must check the result.
    if (auto users = std::dynamic_pointer_cast<const korallo::VectorResult>(answer)) {
        for (const auto& item : users->items)
            if (auto user = std::dynamic_pointer_cast<const User>(item))
                co_return user;
    }
    co_return std::shared_ptr<const User>();
}

QCoro::Task<TlObjectPtr> getDialogs(MtpApi& client, int limit) {
    TlObjectPtr request = std::make_shared<const MessagesGetDialogsRequest>(limit);
    co_return co_await client.invoke(request);
}

QCoro::Task<std::shared_ptr<const Message>> getMessage(MtpApi& client, std::int64_t messageId,
                                                       ChannelPeerPtr channel) {
    QList<std::shared_ptr<const InputMessage>> ids;
    // Message ids are 32-bit in the protocol, so a larger value would be cut here. `channel` is
    // dereferenced below and must not be null.
    ids.append(std::make_shared<const InputMessageID>(static_cast<std::int32_t>(messageId)));
    TlObjectPtr request = std::make_shared<const ChannelsGetMessagesRequest>(inputChannel(*channel), ids);
    const auto answer = co_await client.invoke(request);
    const auto messages = messagesOf(answer).messages;
    co_return messages.isEmpty() ? std::shared_ptr<const Message>() : messages.first();
}

QCoro::Task<> deleteMessages(MtpApi& client, QList<std::int32_t> ids, ChannelPeerPtr channel) {
    TlObjectPtr request = std::make_shared<const ChannelsDeleteMessagesRequest>(inputChannel(*channel), ids);
    // The answer is dropped: returning without an exception is the only sign of success.
    co_await client.invoke(request);
}

QCoro::Task<> pinMessage(MtpApi& client, std::int64_t messageId, ChannelPeerPtr channel) {
    TlObjectPtr request =
        std::make_shared<const MessagesUpdatePinnedMessageRequest>(channel, static_cast<std::int32_t>(messageId));
    co_await client.invoke(request);
}

MessagesAnswer messagesOf(const TlObjectPtr& answer) {
    if (auto a = std::dynamic_pointer_cast<const MessagesChannelMessages>(answer))
        return {a->messages.toList()};
    if (auto a = std::dynamic_pointer_cast<const MessagesMessagesObj>(answer))
        return {a->messages.toList()};
    if (auto a = std::dynamic_pointer_cast<const MessagesMessagesSlice>(answer))
        return {a->messages.toList()};
    // A null or unknown answer ends here too, so an empty list does not prove that the channel has
    // no messages.
    return {};
}

DialogsAnswer dialogsOf(const TlObjectPtr& answer) {
    if (auto a = std::dynamic_pointer_cast<const MessagesDialogsObj>(answer))
        return {a->dialogs.toList(), a->chats.toList(), a->users.toList()};
    // A slice is only part of the dialog list, but the result does not show which of the two forms
    // arrived.
    if (auto a = std::dynamic_pointer_cast<const MessagesDialogsSlice>(answer))
        return {a->dialogs.toList(), a->chats.toList(), a->users.toList()};
    return {};
}

} // namespace mtp

} // namespace kelpbox
