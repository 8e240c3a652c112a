#pragma once

// An in-memory storage chat and the back end a device sees it through. Two
// back ends on one chat stand for two devices. Every call can be counted,
// held until released, refused by the service or failed as offline.

#include "data/repository/storage_backend.h"

#include "base/async.h"
#include "models/telegram_exceptions.h"

#include <QMap>
#include <QSet>

#include <array>
#include <memory>
#include <optional>

namespace kelpbox::testing {

struct FakeMessage {
    // copy: media the bot copied in from a private chat; no scan gives it as a post of the chat.
    enum Kind { index, part, media, tooBig, note, copy };
    std::int64_t id = 0;
    Kind kind = part;
    QByteArray bytes;
    QString caption;
    QString name;
    std::optional<QString> source; // media: the forwarded item's stamp
    DateTime date;
    // Set for a part whose bytes were discarded: the length they had.
    std::optional<std::int64_t> discardedSize;
};

class FakeStorageChat {
public:
    static constexpr std::int64_t kFirstMessageId = 100;
    // The owner who sends items to the bot privately.
    static constexpr std::int64_t kBotOwnerId = 5000000001;

    // A chat kept in a file, so that it outlives the process that uses it:
    // read from `path` when it exists, and written back after every change.
    static std::shared_ptr<FakeStorageChat> persistent(const QString& path);
    // Writes the chat to its file, when it has one.
    void changed() const;

    std::int64_t post(FakeMessage message);
    // A media message forwarded into the chat from outside the drive.
    std::int64_t postMedia(const QString& name, const QByteArray& bytes, std::optional<QString> source = std::nullopt,
                           DateTime date = DateTime{std::chrono::seconds{1'700'000'000}});
    // An item the back end will not import; reported in the scan's skipped list.
    std::int64_t postTooBig(const QString& name, std::int64_t size);
    // A text message of the chat's owner, say one they pin.
    std::int64_t postNote(const QString& text);
    // An item the chat's owner sends the bot privately: every scan copies it
    // into the chat until a scan's acknowledgement drops it, as the bot's
    // queue of updates does (a stamp the drive already holds is not copied).
    // Kept in memory only. The message id it had in the private chat.
    std::int64_t sendToBot(const QString& name, const QByteArray& bytes, std::optional<QString> source);
    struct BotItem {
        std::int64_t update = 0;
        std::int64_t privateId = 0;
        FakeMessage media;
    };
    const QList<BotItem>& botQueue() const { return botQueue_; }
    void acknowledgeBot(std::int64_t token);

    const FakeMessage* message(std::int64_t id) const;
    FakeMessage* editable(std::int64_t id);
    bool contains(std::int64_t id) const { return messages_.contains(id); }
    void remove(std::int64_t id);
    QList<std::int64_t> ids() const { return messages_.keys(); }
    QList<std::int64_t> ids(FakeMessage::Kind kind) const;
    std::int64_t highestId() const { return messages_.isEmpty() ? 0 : messages_.lastKey(); }

    // The most recent pinned message, the one the chat shows: of several
    // pinned messages, the one sent last.
    std::optional<std::int64_t> pinned;
    // Pins a message; an older one pinned later stays below a newer one.
    void pin(std::int64_t id);
    // The pinned index message's bytes; empty when nothing is pinned.
    QByteArray pinnedBytes() const;

private:
    QMap<std::int64_t, FakeMessage> messages_;
    QList<BotItem> botQueue_;
    std::int64_t nextUpdate_ = 1;
    QSet<std::int64_t> pinnedIds_;
    std::int64_t nextId_ = kFirstMessageId;
    QString path_;
};

class FakeStorageBackend final : public StorageBackend {
public:
    enum class Call {
        fetchPinnedIndex,
        sendIndex,
        editIndex,
        pin,
        uploadPart,
        downloadPart,
        readRange,
        deleteMessages,
        scanForwarded,
        forwardToChat,
        recentChats,
        copyIndex,
        listMessages,
        acknowledgeScan,
        lookForIndex,
        readIndexMessage,
        count
    };
    static constexpr std::int64_t kDefaultPartSize = 1 << 20;

    explicit FakeStorageBackend(std::shared_ptr<FakeStorageChat> chat = std::make_shared<FakeStorageChat>(),
                                std::int64_t partSize = kDefaultPartSize);

    FakeStorageChat& chat() { return *chat_; }
    std::shared_ptr<FakeStorageChat> sharedChat() const { return chat_; }

    // Switches
    void setPartSize(std::int64_t bytes) { partSize_ = bytes; }
    void setRangeReads(bool on) { rangeReads_ = on; }
    void setCanSendToChats(bool on) { canSend_ = on; }
    // Bot-style parts carry a file id.
    void setBotFileIds(bool on) { botFileIds_ = on; }
    // Whether the back end can list the drive's messages, as the account road can.
    void setListsMessages(bool on) { listsMessages_ = on; }
    // A look for the index examines at most this many of the newest messages.
    void setLookWindow(int messages) { lookWindow_ = messages; }
    void setOffline(bool on) { offline_ = on; }
    // Parts keep only their length; downloads give that many zero bytes. For
    // measuring transfers of files larger than memory.
    void setDiscardParts(bool on) { discardParts_ = on; }
    // Calls of that kind fail with TelegramApiException.
    // `rpcError`: the error's name, as the account road gives it.
    void refuse(Call call, QString description = QStringLiteral("Bad Request: refused"), int code = 400,
                std::optional<QString> rpcError = std::nullopt);
    // Calls of that kind fail as both back ends report a wait Telegram asked
    // for that is longer than they sit out.
    void rateLimit(Call call, std::chrono::seconds wait);
    // The next `times` calls of that kind are carried out, but their answer
    // never comes: the caller sees the chat as out of reach.
    void loseAnswer(Call call, int times = 1) { lostAnswers_[index(call)] += times; }
    void allow(Call call) { refusals_[index(call)].reset(); }
    // Calls of that kind wait, after being counted, until released.
    void hold(Call call);
    // As `hold`, but closing the back end does not end the wait either: a
    // connection that waits for a network that never comes back.
    void hang(Call call);
    void release(Call call);
    void setRecentChats(QList<ChatTarget> chats) { recent_ = std::move(chats); }

    // Observations
    int calls(Call call) const { return counts_[index(call)]; }
    int totalCalls() const;
    bool isClosed() const { return closed_; }
    const QList<QList<std::int64_t>>& deleteBatches() const { return deleteBatches_; }
    const QList<std::pair<QList<std::int64_t>, QString>>& forwards() const { return forwards_; }
    // Runs before every call and after every call that changed the chat.
    void setCheckpoint(std::function<void()> checkpoint) { checkpoint_ = std::move(checkpoint); }
    // Starting ids of the scans made, in order.
    const QList<std::int64_t>& scanStarts() const { return scanStarts_; }
    // Where each listing of the drive's messages started (after which message).
    const QList<std::int64_t>& listStarts() const { return listStarts_; }

    // StorageBackend
    std::int64_t partSize() const override { return partSize_; }
    EventSource<>& chatChanges() override { return changes_; }
    bool canSendToChats() const override { return canSend_; }
    bool supportsRangeReads() const override { return rangeReads_; }
    QCoro::Task<PinnedMessage> fetchPinnedIndex() override;
    QCoro::Task<std::optional<std::int64_t>> copyIndexMessage(std::int64_t messageId) override;
    QCoro::Task<std::optional<DriveListing>> listDriveMessages(std::int64_t afterMessageId) override;
    QCoro::Task<std::optional<QByteArray>> readIndexMessage(std::int64_t messageId) override;
    QCoro::Task<IndexLook> lookForIndex() override;
    QCoro::Task<std::int64_t> sendIndex(QByteArray bytes, QString caption) override;
    QCoro::Task<> editIndex(std::int64_t messageId, QByteArray bytes, QString caption) override;
    QCoro::Task<> pin(std::int64_t messageId) override;
    QCoro::Task<StoredPart> uploadPart(QString filePath, QString caption, QString documentName,
                                       ProgressCallback onProgress = {}) override;
    QCoro::Task<> downloadPart(StoredPart part, QString destination, ProgressCallback onProgress) override;
    QCoro::Task<QByteArray> readRange(StoredPart part, std::int64_t start, std::int64_t end) override;
    QCoro::Task<> deleteMessages(QList<std::int64_t> messageIds) override;
    QCoro::Task<ForwardedScan> scanForwarded(std::int64_t afterMessageId, QSet<QString> knownStamps,
                                             ScanMemory memory = {}) override;
    QCoro::Task<> acknowledgeScan(std::int64_t token) override;
    QCoro::Task<> forwardToChat(QList<std::int64_t> messageIds, QString chatId) override;
    QCoro::Task<QList<ChatTarget>> recentChats() override;
    QCoro::Task<> close() override;

private:
    static int index(Call call) { return int(call); }
    // Counts the call, waits while it is held, then fails it when the chat is
    // unreachable, the back end closed or the call refused.
    QCoro::Task<> enter(Call call);
    // Ends a call that was carried out: its answer may be lost on the way.
    void leave(Call call);
    const FakeMessage& stored(std::int64_t messageId) const;
    void afterChange();

    std::shared_ptr<FakeStorageChat> chat_;
    std::int64_t partSize_;
    bool rangeReads_ = true;
    bool canSend_ = true;
    bool botFileIds_ = false;
    bool listsMessages_ = true;
    int lookWindow_ = 1'000'000;
    bool offline_ = false;
    bool discardParts_ = false;
    bool closed_ = false;
    EventSource<> changes_;
    std::array<int, int(Call::count)> counts_{};
    struct Refusal {
        QString description;
        int code;
        std::optional<QString> rpcError;
        std::optional<std::chrono::seconds> retryAfter{};
    };
    std::array<std::optional<Refusal>, int(Call::count)> refusals_{};
    std::array<int, int(Call::count)> lostAnswers_{};
    std::array<std::optional<Completer<>>, int(Call::count)> holds_{};
    std::array<bool, int(Call::count)> hangs_{};
    QList<QList<std::int64_t>> deleteBatches_;
    QList<std::pair<QList<std::int64_t>, QString>> forwards_;
    QList<std::int64_t> scanStarts_;
    QList<std::int64_t> listStarts_;
    QList<ChatTarget> recent_;
    std::function<void()> checkpoint_;
};

} // namespace kelpbox::testing
