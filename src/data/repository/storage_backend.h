#pragma once

// The transport of one drive to one storage chat.

#include "base/observable.h"
#include "models/storage_records.h"

#include <QCoroTask>
#include <QList>
#include <QSet>

namespace kelpbox {

// The pinned index document of every storage chat, whatever carries it.
inline constexpr const char* kIndexDocumentName = "kelpbox-index.json";
inline constexpr const char* kIndexCaption =
    "Kelpbox index \u2014 keep this message pinned. It maps your folders and files to the messages in this chat.";

class StorageBackend {
public:
    virtual ~StorageBackend() = default;

    // Length of every part of a new upload but the last.
    virtual std::int64_t partSize() const = 0;
    // Fires when the storage chat may have changed.
    virtual EventSource<>& chatChanges() = 0;
    virtual bool canSendToChats() const = 0;
    virtual bool supportsRangeReads() const = 0;

    // None when the chat has no pinned index document.
    [[nodiscard]] virtual QCoro::Task<std::optional<RemoteIndexFile>> fetchPinnedIndex() = 0;
    // Sends a new "kelpbox-index.json" document; does not pin it.
    [[nodiscard]] virtual QCoro::Task<std::int64_t> sendIndex(QByteArray bytes, QString caption) = 0;
    // "Nothing changed" counts as success; other refusals are TelegramApiException.
    [[nodiscard]] virtual QCoro::Task<> editIndex(std::int64_t messageId, QByteArray bytes, QString caption) = 0;
    // False when the service refused; other failures are raised.
    [[nodiscard]] virtual QCoro::Task<bool> pin(std::int64_t messageId) = 0;

    [[nodiscard]] virtual QCoro::Task<StoredPart> uploadPart(QString filePath, QString caption, QString documentName,
                                                             ProgressCallback onProgress = {}) = 0;
    // Writes the part's stored bytes (sealed when encrypted) into `destination`.
    [[nodiscard]] virtual QCoro::Task<> downloadPart(StoredPart part, QString destination,
                                                     ProgressCallback onProgress) = 0;
    // Stored bytes [start, end) of the part's message.
    [[nodiscard]] virtual QCoro::Task<QByteArray> readRange(StoredPart part, std::int64_t start, std::int64_t end) = 0;
    // Refusals are swallowed (the ids count as handled); offline failures are raised.
    [[nodiscard]] virtual QCoro::Task<> deleteMessages(QList<std::int64_t> messageIds) = 0;
    [[nodiscard]] virtual QCoro::Task<ForwardedScan> scanForwarded(std::int64_t afterMessageId,
                                                                   QSet<QString> knownStamps) = 0;
    [[nodiscard]] virtual QCoro::Task<> forwardToChat(QList<std::int64_t> messageIds, QString chatId) = 0;
    [[nodiscard]] virtual QCoro::Task<QList<ChatTarget>> recentChats() = 0;
    // Releases the connection; the back end is not used afterwards.
    [[nodiscard]] virtual QCoro::Task<> close() = 0;
};

} // namespace kelpbox
