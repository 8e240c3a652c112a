#pragma once

// The Bot API client's HTTP exchanges, private to the client: deadlines for
// the connection, the answer's head and the progress of either body;
// request bodies that QtNetwork can send only once; and the mapping of
// network failures to the system's own.

#include "base/stop.h"
#include "data/bot/telegram_bot_api.h"

#include <QFile>
#include <QIODevice>
#include <QNetworkAccessManager>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <variant>
#include <vector>

class QNetworkReply;

namespace kelpbox {

struct TelegramBotApi::Impl {
    QString token;
    QString endpoint;
    Sleeper* sleeper = nullptr;
    const Clock* clock = nullptr;
    // Until when, on the monotonic clock, Telegram asked this bot to wait.
    std::optional<std::chrono::microseconds> quietUntil;
    Deadlines deadlines;
    QNetworkAccessManager nam;
    // Basic groups that became supergroups, to their new ids.
    std::map<std::int64_t, std::int64_t> movedChats;
    ChatMoved onChatMoved;
    // Replies still open, for abort().
    std::set<QNetworkReply*> inFlight;
    // Stopped and replaced by abort(): ends the waits of rate-limited calls.
    std::unique_ptr<StopSource> aborting = std::make_unique<StopSource>();

    QString base() const { return endpoint + QStringLiteral("/bot") + token; }
    // `text` with every form of the token taken out.
    QString redact(QString text) const;
};

namespace botapi {

using ImplPtr = std::shared_ptr<TelegramBotApi::Impl>;

struct HttpReply {
    std::optional<int> status;
    QByteArray body;
};

// A request body read once, front to back, from bytes and files in turn.
// QtNetwork cannot rewind it, so it never sends the request again on its own
// when a kept-alive connection closes under it.
class OneShotBody final : public QIODevice {
public:
    void append(QByteArray bytes);
    // FileSystemError when the file cannot be opened.
    void appendFile(const QString& path);

    bool open(OpenMode mode) override;
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 size() const override { return total_; }
    qint64 bytesAvailable() const override { return total_ - read_ + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return read_ >= total_ && QIODevice::atEnd(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::vector<std::variant<QByteArray, std::unique_ptr<QFile>>> pieces_;
    std::size_t current_ = 0;
    qint64 inPiece_ = 0;
    qint64 total_ = 0;
    qint64 read_ = 0;
};

// One field of a multipart form: text, or a file part whose bytes are in
// memory or in a file.
struct FormField {
    QByteArray name;
    QByteArray value;
    std::optional<QString> fileName;
    std::optional<QString> filePath;
};

// The form's content type (with its boundary) and its body.
std::pair<QByteArray, std::unique_ptr<OneShotBody>> multipartBody(const QList<FormField>& fields);

struct HttpCall {
    // Makes the request; the reply is deleted when the exchange ends.
    std::function<QNetworkReply*(QNetworkAccessManager&)> start;
    // Stores something: sent once, and an answer lost after the request went
    // out is a TelegramReplyLostException.
    bool once = false;
    // Sends a file that the service stores before it answers: the head waits longer.
    bool storesFile = false;
    // Added to the head deadline: a long poll's own wait.
    std::chrono::milliseconds headGrace{0};
    ProgressCallback onUpload;
    ProgressCallback onDownload;
    // Takes the body of a 200 answer as it arrives.
    QIODevice* sink = nullptr;
};

QCoro::Task<HttpReply> exchange(ImplPtr impl, HttpCall call);

} // namespace botapi
} // namespace kelpbox
