#pragma once

// A drive kept in the private storage channel of the user's own Telegram
// account, reached over MTProto.

#include "base/async.h"
#include "base/clock.h"
#include "data/account/mtp_api.h"
#include "data/repository/storage_backend.h"
#include "data/session/telegram_session.h"

#include <QHash>

#include <memory>
#include <optional>

namespace kelpbox {

class AccountStorageBackend final : public StorageBackend {
public:
    static constexpr std::int64_t kPartSize = 268435456; // 256 MiB
    static constexpr int kDeleteBatch = 100;
    static constexpr int kHistoryPage = 100;
    static constexpr int kMaxHistoryPages = 50;
    // Pages of the newest messages a look for an unpinned index reads.
    static constexpr int kIndexLookPages = 2;
    static constexpr int kRecentDialogs = 60;
    // A transfer asks for a fresh file reference at most this often.
    static constexpr int kMaxReferenceRefreshes = 5;
    // Reads of the pinned id while the index it names keeps disappearing.
    static constexpr int kMaxPinReads = 3;
    // Uploads of one part made again because its parts were not where its send went.
    static constexpr int kMaxReuploads = 2;
    // The largest pinned document taken for the index: a video pinned in the
    // channel is never pulled into memory at every sync.
    static constexpr std::int64_t kMaxIndexBytes = 64 << 20;

    struct Options {
        QString sessionPath;
        std::int64_t chatId = 0;
        std::int64_t channelAccessHash = 0;
        TelegramAppCredentials credentials;
        MtpApiFactory clients;
        Sleeper* sleeper = &SystemClock::instance();
        Random* random = &SecureRandom::instance();
        // Tests store smaller parts.
        std::int64_t partSize = kPartSize;
        // How long one request waits for its answer; tests wait less.
        std::chrono::seconds requestTimeout{30};
        // How long a call goes on, sent again while it may be, before it ends
        // as out of reach: the client's own deadline for a call.
        std::chrono::milliseconds callDeadline = std::chrono::minutes(2);
    };

    explicit AccountStorageBackend(Options options);
    ~AccountStorageBackend() override;

    const QString& sessionPath() const { return o_.sessionPath; }
    std::int64_t chatId() const { return o_.chatId; }
    std::int64_t channelAccessHash() const { return o_.channelAccessHash; }

    std::int64_t partSize() const override { return o_.partSize; }
    EventSource<>& chatChanges() override;
    bool canSendToChats() const override { return true; }
    bool supportsRangeReads() const override { return true; }
    std::chrono::milliseconds callDeadline() const override { return o_.callDeadline; }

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
    // The channel's newest kIndexLookPages pages, newest first.
    QCoro::Task<IndexLook> lookForIndex() override;
    // Up to kMaxHistoryPages pages a call.
    QCoro::Task<std::optional<DriveListing>> listDriveMessages(std::int64_t afterMessageId) override;
    QCoro::Task<std::optional<QByteArray>> readIndexMessage(std::int64_t messageId) override;
    QCoro::Task<> forwardToChat(QList<std::int64_t> messageIds, QString chatId) override;
    QCoro::Task<QList<ChatTarget>> recentChats() override;
    QCoro::Task<> close() override;

private:
    struct Resolved {
        int dcId = 0;
        FileLocationPtr location;
        std::int64_t size = 0;
    };
    struct Shared;

    ChannelPeerPtr peer() const;
    QCoro::Task<std::shared_ptr<MtpApi>> ready();
    static QCoro::Task<std::shared_ptr<MtpApi>> connectClient(std::shared_ptr<Shared> shared, Options options);
    template <typename T>
    QCoro::Task<T> guarded(std::function<QCoro::Task<T>()> operation);

    QCoro::Task<std::optional<std::int64_t>> pinnedMessageId();
    // Every message of the channel after `afterMessageId`, oldest pages first,
    // up to the page limit; gives how far it went when it stopped there.
    QCoro::Task<std::optional<std::int64_t>> walkHistory(std::int64_t afterMessageId,
                                                         std::function<void(const korallo::tg::MessageObj&)> visit);
    QCoro::Task<std::shared_ptr<const korallo::tg::DocumentObj>> document0(std::int64_t messageId);
    // The message itself: null when it is gone.
    QCoro::Task<std::shared_ptr<const korallo::tg::Message>> message(std::int64_t messageId);
    // The index document of a message, none when the message holds no index.
    static std::shared_ptr<const korallo::tg::DocumentObj> indexDocument(const korallo::tg::Message& message);
    QCoro::Task<QByteArray> downloadIndex(std::int64_t messageId, std::shared_ptr<const korallo::tg::DocumentObj> document);
    QCoro::Task<std::int64_t> sendDocument(QString path, QString name, QString caption, ProgressCallback progress);
    QCoro::Task<InputFilePtr> uploadFile(std::shared_ptr<MtpApi> client, QString path, QString name,
                                         ProgressCallback progress);
    QCoro::Task<Resolved> resolve(StoredPart part);
    QCoro::Task<FileLocationPtr> resolvedLocation(StoredPart part);
    // Fetches the message's document again and remembers it for range reads.
    QCoro::Task<FileLocationPtr> refreshedLocation(std::int64_t messageId);
    LocationRefresher boundedRefresher(std::function<QCoro::Task<FileLocationPtr>()> refresh);

    Options o_;
    std::shared_ptr<Shared> shared_;
};

// The message id that a send's answer confirms: the UpdateMessageID of
// `randomId`, else the first new message of `channelId`; else
// TelegramApiException "Telegram did not confirm the send.".
std::int64_t sentMessageId(const TlObjectPtr& updates, std::int64_t randomId, std::int64_t channelId);

// A non-negative 63-bit id: (r32 << 31) ^ r31.
std::int64_t drawRandomId(Random& random);

// A photo or document location for the whole file.
FileLocationPtr documentLocation(const korallo::tg::DocumentObj& document);

} // namespace kelpbox
