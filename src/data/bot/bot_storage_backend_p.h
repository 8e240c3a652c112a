#pragma once

// The bot back end's state, shared by its operations and its import scan.

#include "base/async.h"
#include "base/observable.h"
#include "data/bot/bot_storage_backend.h"
#include "models/telegram_exceptions.h"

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
    // Set while an update reader runs: the Bot API serves updates to one reader at a time.
    std::optional<Completer<>> busy;
    // The last reader found the chat out of reach: one that waited for it
    // sends nothing, as its call would only wait out another deadline.
    bool readerUnreached = false;
    EventSource<> changes;
    std::chrono::milliseconds checkPeriod{0};
    bool checking = false;
    bool closed = false;
    StopSource stop; // ends the change check's sleep
    // The pinned message as last seen by the check or left by this back end's own publish.
    std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> seenPin;
    // The file id and bytes of the index last read or written here: a file
    // id names one file's content, so a read that finds it again (the check
    // just before a publish) needs not download it.
    std::optional<std::pair<QString, QByteArray>> lastIndex;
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
    bool waited = false;
    while (impl->busy) {
        waited = true;
        co_await impl->busy->future(); // never fails
    }
    if (waited && impl->readerUnreached)
        TelegramOfflineException::raise();
    impl->busy.emplace();
    struct Release {
        ImplPtr impl;
        ~Release() {
            auto done = std::move(*impl->busy);
            impl->busy.reset();
            done.complete();
        }
    } release{impl};
    try {
        T result = co_await action();
        impl->readerUnreached = false;
        co_return result;
    } catch (...) {
        const FailureKind kind = failureKind(std::current_exception());
        impl->readerUnreached = kind == FailureKind::offline || kind == FailureKind::replyLost;
        throw;
    }
}

// One batch of updates, read without acknowledging them.
QCoro::Task<ForwardedScan> scan(ImplPtr impl, std::int64_t highest, QSet<QString> stamps, ScanMemory memory);
// Forgets the updates before `offset`.
QCoro::Task<> acknowledge(ImplPtr impl, std::int64_t offset);

} // namespace botbackend

} // namespace kelpbox
