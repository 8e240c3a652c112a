/*
 * Wraps single requests to the service as coroutines: each builds a request, awaits the client's
 * invoke and hands back the answer or an object picked from it. Calls on a channel take its id and
 * access hash from the peer the caller passes. The own user and a single fetched message feed the
 * client's peer cache on the way, while dialog lists and message batches come back whole, checked
 * for type but not cached. The client is held by reference, so it must outlive the returned task.
 */
#include "korallo/client/high_level_helpers.h"

#include "base/errors.h"
#include "korallo/client/mtp_client.h"
#include "korallo/client/peer_cache.h"
#include "korallo/tg/tl_requests.h"
#include "korallo/tg/tl_types.h"

namespace korallo::HighLevelHelpers {

namespace {

// Copies the id and hash into a shared object, since requests hold shared pointers while callers
// pass a plain reference.
std::shared_ptr<const tg::InputChannelObj> inputChannel(const tg::InputPeerChannel& channel) {
    return std::make_shared<tg::InputChannelObj>(channel.channelId, channel.accessHash);
}

// A null answer fails the cast too, so it throws with "none" as the type it got.
template <typename T>
void requireType(const TlObjectPtr& answer, const char* wanted) {
    if (!dynamic_cast<const T*>(answer.get()))
        throw kelpbox::TypeError(QStringLiteral("expected %1, got %2")
                                     .arg(QLatin1String(wanted), QLatin1String(answer ? answer->className() : "none")));
}

// The messages of any full answer, after feeding its peers to the cache.
template <typename T>
std::optional<TlObjectPtr> firstMessage(MtpClient& client, const TlObjectPtr& answer) {
    // Two kinds of nothing: nullopt means the answer is not a T and the next type should be tried,
    // a null pointer means it is a T without messages.
    const auto* m = dynamic_cast<const T*>(answer.get());
    if (!m)
        return std::nullopt;
    // Must come before the empty check, or an answer without messages would leave its peers out of
    // the cache.
    client.peers().updateFromUsers(m->users);
    client.peers().updateFromChats(m->chats);
    if (m->messages.size() == 0)
        return TlObjectPtr();
    return TlObjectPtr(*m->messages.begin());
}

// Null for messages.messagesNotModified.
TlObjectPtr firstMessageOf(MtpClient& client, const TlObjectPtr& answer) {
    if (auto m = firstMessage<tg::MessagesChannelMessages>(client, answer))
        return *m;
    if (auto m = firstMessage<tg::MessagesMessagesSlice>(client, answer))
        return *m;
    if (auto m = firstMessage<tg::MessagesMessagesObj>(client, answer))
        return *m;
    return TlObjectPtr();
}

} // namespace

QCoro::Task<TlObjectPtr> getMe(MtpClient& client) {
    QList<std::shared_ptr<const tg::InputUser>> self{std::make_shared<tg::InputUserSelf>()};
    const TlObjectPtr answer = co_await client.invoke(std::make_shared<tg::UsersGetUsersRequest>(self));
    const auto* list = dynamic_cast<const VectorResult*>(answer.get());
    if (!list)
        co_return TlObjectPtr();
    QList<std::shared_ptr<const tg::User>> users;
    // Items that are not users are skipped; if none remain, the result is null and the cache stays
    // untouched.
    for (const TlObjectPtr& item : list->items) {
        if (auto user = std::dynamic_pointer_cast<const tg::User>(item))
            users.append(user);
    }
    if (users.isEmpty())
        co_return TlObjectPtr();
    client.peers().updateFromUsers(TlList<std::shared_ptr<const tg::User>>(users));
    co_return users.first();
}

QCoro::Task<TlObjectPtr> getDialogs(MtpClient& client, int limit) {
    TlObjectPtr answer = co_await client.invoke(std::make_shared<tg::MessagesGetDialogsRequest>(limit));
    requireType<tg::MessagesDialogs>(answer, "messages.Dialogs");
    co_return answer;
}

QCoro::Task<TlObjectPtr> getMessages(MtpClient& client, QList<std::int32_t> ids, const tg::InputPeerChannel& channel) {
    QList<std::shared_ptr<const tg::InputMessage>> wanted;
    for (std::int32_t id : ids)
        wanted.append(std::make_shared<tg::InputMessageID>(id));
    TlObjectPtr answer =
        co_await client.invoke(std::make_shared<tg::ChannelsGetMessagesRequest>(inputChannel(channel), wanted));
    // Checks the base type only, so getMessage still has to find out which concrete answer came.
    requireType<tg::MessagesMessages>(answer, "messages.Messages");
    co_return answer;
}

QCoro::Task<TlObjectPtr> getMessage(MtpClient& client, std::int32_t id, const tg::InputPeerChannel& channel) {
    QList<std::int32_t> ids{id};
    const TlObjectPtr answer = co_await getMessages(client, std::move(ids), channel);
    co_return firstMessageOf(client, answer);
}

QCoro::Task<TlObjectPtr> deleteMessages(MtpClient& client, QList<std::int32_t> ids,
                                        const tg::InputPeerChannel& channel) {
    // The answer goes back unchecked, unlike in getMessages.
    co_return co_await client.invoke(
        std::make_shared<tg::ChannelsDeleteMessagesRequest>(inputChannel(channel), std::move(ids)));
}

QCoro::Task<TlObjectPtr> pinMessage(MtpClient& client, std::int32_t id, const tg::InputPeerChannel& channel) {
    // This request takes a peer, not the input channel the other calls use.
    co_return co_await client.invoke(std::make_shared<tg::MessagesUpdatePinnedMessageRequest>(
        std::make_shared<tg::InputPeerChannel>(channel.channelId, channel.accessHash), id));
}

} // namespace korallo::HighLevelHelpers
