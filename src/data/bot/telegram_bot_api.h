#pragma once

// The client of the Telegram Bot API: JSON over HTTPS, one instance per bot
// token. Every reply becomes a result or a TelegramApiException /
// TelegramOfflineException; 429 answers are waited out here, and the wait a
// 429 asks for is kept by every later call until it has passed. No call waits
// for ever: the connection, the answer's head, the progress of either body
// and the call as a whole have deadlines. A call that stores something is sent once (an answer
// lost after it went out is a TelegramReplyLostException). A basic group that
// became a supergroup is followed to its new id. The token never appears in
// an error text or a log line.

#include "base/clock.h"
#include "data/bot/bot_api_reader.h"
#include "models/storage_records.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

// The body of a sent document: bytes in memory, or a file read as it is sent.
struct DocumentBody {
    QByteArray bytes;
    std::optional<QString> path;

    static DocumentBody fromBytes(QByteArray bytes) { return {std::move(bytes), std::nullopt}; }
    static DocumentBody fromFile(QString path) { return {{}, std::move(path)}; }
};

class TelegramBotApi {
public:
    static QString defaultEndpoint();
    static constexpr std::chrono::milliseconds kConnectTimeout{20'000};

    // How long a call may go without a sign of life. A call that runs out of
    // one is offline, and the callers' retry rules take over.
    struct Deadlines {
        std::chrono::milliseconds connect = kConnectTimeout;
        // From the request's last byte to the answer's head; a long poll adds its own wait.
        std::chrono::milliseconds head{30'000};
        // The same for a sent file, which the service stores before it answers.
        std::chrono::milliseconds storedHead{60'000};
        // Between two bytes of the request's or the answer's body.
        std::chrono::milliseconds progress{30'000};
        // The whole call, from its start to the answer's last byte, however
        // steadily the bytes come; a long poll adds its own wait...
        std::chrono::milliseconds total{120'000};
        // ...and each body the time it takes at this rate, in bytes per second:
        // a 19 MiB part may take 20 minutes more.
        std::int64_t slowestRate = 16 * 1024;
    };
    // The storage chat moved: a basic group became a supergroup.
    using ChatMoved = std::function<void(std::int64_t from, std::int64_t to)>;

    // The waits Telegram asks for run on `clock`: by default the sleeper's
    // own when it is a clock too (the system's, a test's virtual one).
    explicit TelegramBotApi(QString botToken, QString endpoint = defaultEndpoint(),
                            Sleeper& sleeper = SystemClock::instance(), const Clock* clock = nullptr);
    ~TelegramBotApi();
    TelegramBotApi(const TelegramBotApi&) = delete;
    TelegramBotApi& operator=(const TelegramBotApi&) = delete;

    const QString& botToken() const;
    const QString& endpoint() const;
    // Tests shorten the waits.
    void setConnectTimeout(std::chrono::milliseconds timeout);
    void setDeadlines(Deadlines deadlines);
    const Deadlines& deadlines() const;
    // Called once per chat that moved; later calls go to the new id by themselves.
    void setChatMovedHandler(ChatMoved handler);
    // The id that calls naming `chatId` go to.
    std::int64_t currentChatId(std::int64_t chatId) const;

    QCoro::Task<TelegramBot> getMe();
    QCoro::Task<> deleteWebhook();
    QCoro::Task<QList<Json>> getUpdates(std::optional<std::int64_t> offset = std::nullopt,
                                        std::optional<int> limit = std::nullopt, int timeout = 0);
    QCoro::Task<BotChatInfo> getChat(std::int64_t chatId);
    // getFile, then one plain download of the file's bytes.
    QCoro::Task<QByteArray> downloadFile(QString fileId, ProgressCallback onProgress = {});
    // The same, written into `destination` as the bytes arrive and flushed to disk.
    QCoro::Task<> downloadFileTo(QString fileId, QString destination, ProgressCallback onProgress = {});
    QCoro::Task<SentDocument> sendDocument(DocumentBody document, QString caption, std::int64_t chatId,
                                           QString fileName, ProgressCallback onProgress = {});
    // Replaces the document of an index message; the caption and name are the index's.
    QCoro::Task<SentDocument> editMessageDocument(QByteArray bytes, std::int64_t chatId, std::int64_t messageId);
    // Slices of 100, one after the other; an empty list makes no call.
    QCoro::Task<> deleteMessages(std::int64_t chatId, QList<std::int64_t> messageIds);
    QCoro::Task<> pinChatMessage(std::int64_t chatId, std::int64_t messageId);
    QCoro::Task<std::int64_t> copyMessage(std::int64_t targetChatId, std::int64_t sourceChatId,
                                          std::int64_t messageId);
    QCoro::Task<> react(std::int64_t chatId, std::int64_t messageId);
    QCoro::Task<QSet<std::int64_t>> getChatAdministratorIds(std::int64_t chatId);
    QCoro::Task<> sendMessage(std::int64_t chatId, QString text, std::optional<std::int64_t> replyTo = std::nullopt);

    static TelegramChat chatFromJson(const Json& chat) { return botapi::chatFromJson(chat); }

    // What is left of the wait Telegram last asked for; zero once it has passed.
    std::chrono::milliseconds waitLeft() const;

    // `text` with every form of the token taken out.
    QString redact(QString text) const;
    // Ends every call in flight, and any waiting out a rate limit, as offline.
    // Later calls go out as usual: the wait is forgotten too.
    void abort();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace kelpbox
