#pragma once

// The storage back end that keeps a drive in the chat where the user paired
// a bot: the index and the parts are document messages of that chat, and
// media posted there or sent to the bot privately are offered for import.

#include "base/clock.h"
#include "data/bot/telegram_bot_api.h"
#include "data/repository/storage_backend.h"

#include <chrono>
#include <memory>

namespace kelpbox {

class BotStorageBackend final : public StorageBackend {
public:
    static constexpr std::int64_t kPartSize = 19'922'944; // 19 MiB, under the bot's 20 MiB download limit
    static constexpr std::chrono::seconds kCheckPeriod{20};

    BotStorageBackend(std::shared_ptr<TelegramBotApi> api, std::int64_t chatId,
                      Sleeper& sleeper = SystemClock::instance(),
                      std::chrono::milliseconds checkPeriod = kCheckPeriod);
    ~BotStorageBackend() override;

    TelegramBotApi& api() const;
    std::int64_t chatId() const;

    std::int64_t partSize() const override { return kPartSize; }
    // The first read starts a check of the chat every 20 s: updates waiting
    // for the bot, and the pinned message (its id and its edit time), since
    // the bot hears nothing of its own posts and edits made from another device.
    EventSource<>& chatChanges() override;
    bool canSendToChats() const override { return false; }
    bool supportsRangeReads() const override { return false; }
    // The whole of a call, as the client's deadlines have it.
    std::chrono::milliseconds callDeadline() const override;

    QCoro::Task<PinnedMessage> fetchPinnedIndex() override;
    QCoro::Task<std::int64_t> sendIndex(QByteArray bytes, QString caption) override;
    QCoro::Task<> editIndex(std::int64_t messageId, QByteArray bytes, QString caption) override;
    QCoro::Task<std::optional<std::int64_t>> copyIndexMessage(std::int64_t messageId) override;
    QCoro::Task<> pin(std::int64_t messageId) override;
    QCoro::Task<StoredPart> uploadPart(QString filePath, QString caption, QString documentName,
                                       ProgressCallback onProgress = {}) override;
    QCoro::Task<> downloadPart(StoredPart part, QString destination, ProgressCallback onProgress) override;
    QCoro::Task<QByteArray> readRange(StoredPart part, std::int64_t start, std::int64_t end) override;
    QCoro::Task<> deleteMessages(QList<std::int64_t> messageIds) override;
    QCoro::Task<ForwardedScan> scanForwarded(std::int64_t afterMessageId, QSet<QString> knownStamps,
                                             ScanMemory memory = {}) override;
    QCoro::Task<> acknowledgeScan(std::int64_t token) override;
    // The Bot API cannot read a chat's history, and nothing here walks it
    // by forwarding: the drive's messages are never listed, and an index
    // nobody pinned is never looked for.
    QCoro::Task<> forwardToChat(QList<std::int64_t> messageIds, QString chatId) override;
    QCoro::Task<QList<ChatTarget>> recentChats() override;
    QCoro::Task<> close() override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace kelpbox
