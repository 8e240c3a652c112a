#pragma once

// The transport of one drive to one storage chat.

#include "base/observable.h"
#include "models/storage_records.h"

#include <QCoroTask>
#include <QList>
#include <QSet>

#include <chrono>

namespace kelpbox {

// The pinned index document of every storage chat, whatever carries it.
inline constexpr const char* kIndexDocumentName = "kelpbox-index.json";
inline constexpr const char* kIndexCaption =
    "Kelpbox index \u2014 keep this message pinned. It maps your folders and files to the messages in this chat.";
// How the captions of the drive's own messages begin: parts and thumbnails, and index messages.
inline constexpr const char* kPartCaptionTag = "kx1;";
inline constexpr const char* kIndexCaptionTag = "Kelpbox index";

class StorageBackend {
public:
    virtual ~StorageBackend() = default;

    // Length of every part of a new upload but the last.
    virtual std::int64_t partSize() const = 0;
    // Fires when the storage chat may have changed.
    virtual EventSource<>& chatChanges() = 0;
    virtual bool canSendToChats() const = 0;
    virtual bool supportsRangeReads() const = 0;
    // How long one call waits for its answer, by the deadlines the back end
    // keeps, before it ends as out of reach. A sync run that has heard
    // nothing from the chat for this long starts no other call.
    virtual std::chrono::milliseconds callDeadline() const { return std::chrono::minutes(2); }

    // The chat's most recent pinned message: none only when nothing is
    // pinned or the pinned index is confirmed gone; anything else pinned is
    // foreign, never "no index", and so is a forward of an index. Other
    // refusals are raised.
    [[nodiscard]] virtual QCoro::Task<PinnedMessage> fetchPinnedIndex() = 0;
    // Sends a new "kelpbox-index.json" document; does not pin it.
    [[nodiscard]] virtual QCoro::Task<std::int64_t> sendIndex(QByteArray bytes, QString caption) = 0;
    // "Nothing changed" counts as success; other refusals are TelegramApiException.
    [[nodiscard]] virtual QCoro::Task<> editIndex(std::int64_t messageId, QByteArray bytes, QString caption) = 0;
    // A new message holding what the index message `messageId` holds now,
    // not pinned: the index put back on top of a message pinned over it.
    // None when that message is gone or is not an index.
    [[nodiscard]] virtual QCoro::Task<std::optional<std::int64_t>> copyIndexMessage(std::int64_t messageId) = 0;
    // A refusal is raised as TelegramApiException with the service's words.
    [[nodiscard]] virtual QCoro::Task<> pin(std::int64_t messageId) = 0;

    [[nodiscard]] virtual QCoro::Task<StoredPart> uploadPart(QString filePath, QString caption, QString documentName,
                                                             ProgressCallback onProgress = {}) = 0;
    // Writes the part's stored bytes (sealed when encrypted) into `destination`.
    [[nodiscard]] virtual QCoro::Task<> downloadPart(StoredPart part, QString destination,
                                                     ProgressCallback onProgress) = 0;
    // Stored bytes [start, end) of the part's message.
    [[nodiscard]] virtual QCoro::Task<QByteArray> readRange(StoredPart part, std::int64_t start, std::int64_t end) = 0;
    // Completes when the chat deleted the messages or had them no longer;
    // anything else (a refusal, a server error, a lost answer) is raised and
    // the caller tries again later.
    [[nodiscard]] virtual QCoro::Task<> deleteMessages(QList<std::int64_t> messageIds) = 0;
    // Media that came into the chat after `afterMessageId`, one batch at a
    // time; the back end forgets them only once acknowledged. A copy the
    // back end makes of an item sent elsewhere is named by the id its answer
    // gave: one whose answer was lost stays in the chat. `memory` is what
    // the drive kept of earlier scans.
    [[nodiscard]] virtual QCoro::Task<ForwardedScan> scanForwarded(std::int64_t afterMessageId,
                                                                   QSet<QString> knownStamps,
                                                                   ScanMemory memory = {}) = 0;
    // What a scan found is saved: the back end need not give it again.
    [[nodiscard]] virtual QCoro::Task<> acknowledgeScan(std::int64_t token);
    // The drive's own messages (parts, thumbnails, index messages) after
    // `afterMessageId`, read without changing the chat; a message with a
    // forward header is none of them. None when the back end cannot read the
    // chat's history.
    [[nodiscard]] virtual QCoro::Task<std::optional<DriveListing>> listDriveMessages(std::int64_t afterMessageId);
    // The newest index message of a chat whose index is not pinned, in a look
    // of a few calls at most that changes nothing; a forward is never one.
    // Nothing found when the back end cannot read the chat's history.
    [[nodiscard]] virtual QCoro::Task<IndexLook> lookForIndex();
    // The document of index message `messageId`, exactly as stored, read
    // without changing the chat; none when it is gone, is no index message,
    // or the back end cannot read a message by its id.
    [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> readIndexMessage(std::int64_t messageId);
    [[nodiscard]] virtual QCoro::Task<> forwardToChat(QList<std::int64_t> messageIds, QString chatId) = 0;
    [[nodiscard]] virtual QCoro::Task<QList<ChatTarget>> recentChats() = 0;
    // Releases the connection; the back end is not used afterwards.
    [[nodiscard]] virtual QCoro::Task<> close() = 0;
};

} // namespace kelpbox
