#pragma once

// The bot back end's state, shared by its operations and its import scan.

#include "base/async.h"
#include "base/observable.h"
#include "data/bot/bot_storage_backend.h"

#include <functional>
#include <optional>

namespace kelpbox {

struct BotStorageBackend::Impl {
    std::shared_ptr<TelegramBotApi> api;
    std::int64_t chatId = 0;
    Sleeper* sleeper = nullptr;
    // The users allowed to add files; filled on first use, kept for the back end's life.
    std::optional<QSet<std::int64_t>> owners;
    std::optional<std::int64_t> botId;
    std::optional<bool> group; // the storage chat is a group, as its last read said
    // Set while an update reader runs: the Bot API serves updates to one reader at a time.
    std::optional<Completer<>> busy;
    EventSource<> changes;
    std::chrono::milliseconds checkPeriod{0};
    bool checking = false;
    bool closed = false;
    StopSource stop; // ends the change check's sleep
    // The pinned message as last seen by the check or left by this back end's own publish.
    std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> seenPin;
    void close() {
        closed = true;
        stop.stop();
    }
};

namespace botbackend {

using ImplPtr = std::shared_ptr<BotStorageBackend::Impl>;

// Runs update readers one at a time.
template <typename T>
QCoro::Task<T> exclusive(ImplPtr impl, std::function<QCoro::Task<T>()> action) {
    while (impl->busy)
        co_await impl->busy->future(); // never fails
    impl->busy.emplace();
    struct Release {
        ImplPtr impl;
        ~Release() {
            auto done = std::move(*impl->busy);
            impl->busy.reset();
            done.complete();
        }
    } release{impl};
    co_return co_await action();
}

// One batch of updates, read without acknowledging them.
// `known`: messages the device accounts for, which are no item's copy.
QCoro::Task<ForwardedScan> scan(ImplPtr impl, std::int64_t highest, QSet<QString> stamps, QSet<std::int64_t> known,
                                ImportJournalWriter journal);
// Forgets the updates before `offset`.
QCoro::Task<> acknowledge(ImplPtr impl, std::int64_t offset);
// The drive's messages after `after` that `known` does not hold, read one at
// a time, with the copies the look made.
QCoro::Task<std::optional<DriveListing>> probe(ImplPtr impl, std::int64_t after, QSet<std::int64_t> known);
// A copy of message `id` forwarded within the chat, to read it; none when it
// is free or deleted, or cannot be forwarded ("message to forward not found",
// another Bad Request), which leaves it unread and kept. `stop`: the chat is
// out of reach, and the rest waits for the next run.
struct Forwarded {
    std::optional<Json> copy;
    bool stop = false;
    std::optional<QString> refused; // why the chat refused the look
};
QCoro::Task<Forwarded> forwardToRead(ImplPtr impl, std::int64_t id);
// Whether `copy`, the forward of message `id` of channel `chatId`, shows
// that message to be a forward itself of another message of the channel.
bool copiesAnotherMessage(const Json& copy, std::int64_t chatId, std::int64_t id);
// The id of that other message, when it is one.
std::optional<std::int64_t> forwardedWithin(const Json& copy, std::int64_t chatId, std::int64_t id);
// The source stamp of the media message `message` (id `id`) carries; none
// for other messages, and for one that cannot be read.
std::optional<QString> mediaSource(const Json& message, std::int64_t id);
// Whether `copy`, the forward of message `id`, shows a message that an
// earlier look left in the chat (it died or lost an answer before deleting
// it): the look's own text, or a forward of the drive's own message. A
// forward of other media may be the owner's, and stays.
bool leftByALook(const Json& copy, std::int64_t chatId, std::int64_t id);
// The newest index message below `below`, read one message at a time. In a
// group only the index sent by the bot `sender` counts.
QCoro::Task<IndexLook> lookBack(ImplPtr impl, std::optional<std::int64_t> below, QSet<std::int64_t> known,
                                std::optional<std::int64_t> sender);

} // namespace botbackend

} // namespace kelpbox
