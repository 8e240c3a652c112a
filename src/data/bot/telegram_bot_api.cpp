#include "data/bot/telegram_bot_api.h"

#include "base/async.h"
#include "models/telegram_exceptions.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace kelpbox {

struct TelegramBotApi::Impl {
    QString token;
    QString endpoint;
    Sleeper* sleeper = nullptr;
    std::chrono::milliseconds connectTimeout = TelegramBotApi::kConnectTimeout;
    QNetworkAccessManager nam;

    QString base() const { return endpoint + QStringLiteral("/bot") + token; }

    QString redact(QString text) const {
        // The secret half alone is enough to use the bot, so it goes in every form.
        const QString secret = token.section(QLatin1Char(':'), 1);
        QStringList forms{token, QString::fromLatin1(QUrl::toPercentEncoding(token))};
        if (secret.size() >= 8)
            forms << secret << QString::fromLatin1(QUrl::toPercentEncoding(secret));
        for (const QString& form : forms)
            if (!form.isEmpty())
                text.replace(form, QStringLiteral("<token>"));
        return text;
    }
};

namespace {

using ImplPtr = std::shared_ptr<TelegramBotApi::Impl>;
using FormBuilder = std::function<QHttpMultiPart*()>;

struct HttpReply {
    std::optional<int> status;
    QByteArray body;
};

struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

bool isOfflineError(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// Errors that QtNetwork derives from the HTTP status alone: the body is still the answer.
bool isStatusError(QNetworkReply::NetworkError error) {
    const int e = int(error);
    return error == QNetworkReply::NoError || (e >= 201 && e <= 299) || (e >= 401 && e <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

// One HTTP exchange. `sink`, when given, takes the body of a 200 answer as it arrives.
QCoro::Task<HttpReply> exchange(ImplPtr impl, std::function<QNetworkReply*()> start, ProgressCallback onUpload,
                                ProgressCallback onDownload, QIODevice* sink) {
    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(start());
    QNetworkReply* r = reply.get();
    HttpReply result;
    bool timedOut = false;

    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, r, [r, &timedOut] {
        timedOut = true;
        r->abort();
    });
    auto connected = [&connectTimer] { connectTimer.stop(); };
    QObject::connect(r, &QNetworkReply::requestSent, &connectTimer, connected);
    QObject::connect(r, &QNetworkReply::metaDataChanged, &connectTimer, connected);
    connectTimer.start(impl->connectTimeout);

    QObject::connect(r, &QNetworkReply::uploadProgress, r, [&connectTimer, onUpload](qint64 sent, qint64 total) {
        if (sent > 0)
            connectTimer.stop();
        if (onUpload && total > 0)
            onUpload(double(sent) / double(total));
    });
    if (onDownload)
        QObject::connect(r, &QNetworkReply::downloadProgress, r, [onDownload](qint64 received, qint64 total) {
            if (total > 0)
                onDownload(double(received) / double(total));
        });
    bool sinkFailed = false;
    auto drain = [r, sink, &result, &sinkFailed] {
        const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QByteArray chunk = r->readAll();
        if (sink && status.isValid() && status.toInt() == 200) {
            if (!sinkFailed && sink->write(chunk) != chunk.size())
                sinkFailed = true;
        } else {
            result.body += chunk;
        }
    };
    QObject::connect(r, &QNetworkReply::readyRead, r, [&connectTimer, drain] {
        connectTimer.stop();
        drain();
    });

    Completer<> finished;
    QObject::connect(r, &QNetworkReply::finished, r, [finished]() mutable { finished.complete(); });
    co_await finished.future();
    connectTimer.stop();
    drain();

    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (timedOut)
        TelegramOfflineException::raise();
    if (!status.isValid() || !isStatusError(r->error())) {
        if (isOfflineError(r->error()))
            TelegramOfflineException::raise();
        QString text = r->errorString();
        if (text.isEmpty())
            text = QStringLiteral("Request failed (network error %1)").arg(int(r->error()));
        throw TelegramApiException(impl->redact(text));
    }
    if (sinkFailed)
        throw FileSystemError(QStringLiteral("Cannot write the downloaded file"), QString());
    result.status = status.toInt();
    co_return result;
}

QNetworkRequest methodRequest(const ImplPtr& impl, const QString& method) {
    QNetworkRequest request(QUrl(impl->base() + QLatin1Char('/') + method));
    request.setTransferTimeout(0);
    return request;
}

QCoro::Task<Json> callOnce(ImplPtr impl, QString method, std::optional<Json> params) {
    QNetworkRequest request = methodRequest(impl, method);
    QByteArray body;
    if (params) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        body = jsonDump(*params);
    }
    auto* nam = &impl->nam;
    std::function<QNetworkReply*()> start = [nam, request, body] { return nam->post(request, body); };
    HttpReply reply = co_await exchange(impl, std::move(start), {}, {}, nullptr);
    co_return botapi::unwrap(reply.body, reply.status);
}

QCoro::Task<Json> uploadOnce(ImplPtr impl, QString method, FormBuilder form, ProgressCallback onProgress) {
    QNetworkRequest request = methodRequest(impl, method);
    auto* nam = &impl->nam;
    std::function<QNetworkReply*()> start = [nam, request, form] {
        QHttpMultiPart* multipart = form();
        QNetworkReply* r = nam->post(request, multipart);
        multipart->setParent(r);
        return r;
    };
    HttpReply reply = co_await exchange(impl, std::move(start), std::move(onProgress), {}, nullptr);
    co_return botapi::unwrap(reply.body, reply.status);
}

// Runs `action` again after each 429 whose wait is at most 60 s, at most 3 times.
QCoro::Task<Json> withRateLimit(ImplPtr impl, std::function<QCoro::Task<Json>()> action) {
    int retries = 0;
    while (true) {
        std::chrono::seconds wait{0};
        try {
            co_return co_await action();
        } catch (const RateLimited& limited) {
            wait = limited.retryAfter();
        }
        if (retries >= 3 || wait > std::chrono::seconds{60})
            throw TelegramApiException(
                QStringLiteral("Telegram asked to slow down. Try again in %1 seconds.").arg(wait.count()), 429);
        ++retries;
        co_await impl->sleeper->sleepFor(wait);
    }
}

// Not coroutines themselves: g++ 12 mishandles a capturing lambda built inside a co_await.
QCoro::Task<Json> call(ImplPtr impl, QString method, std::optional<Json> params = std::nullopt) {
    std::function<QCoro::Task<Json>()> attempt = [impl, method, params] { return callOnce(impl, method, params); };
    return withRateLimit(impl, std::move(attempt));
}

QCoro::Task<Json> upload(ImplPtr impl, QString method, FormBuilder form, ProgressCallback onProgress) {
    std::function<QCoro::Task<Json>()> attempt = [impl, method, form, onProgress] {
        return uploadOnce(impl, method, form, onProgress);
    };
    return withRateLimit(impl, std::move(attempt));
}

// Quotes and line breaks would break the part's header.
QByteArray quotedName(const QString& name) {
    QString safe = name;
    safe.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    safe.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return '"' + safe.toUtf8() + '"';
}

void addField(QHttpMultiPart* form, const char* name, const QByteArray& value) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", QByteArrayLiteral("form-data; name=\"") + name + '"');
    part.setBody(value);
    form->append(part);
}

void addFile(QHttpMultiPart* form, const char* name, const QString& fileName, const DocumentBody& body) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition",
                      QByteArrayLiteral("form-data; name=\"") + name + "\"; filename=" + quotedName(fileName));
    part.setRawHeader("Content-Type", QByteArrayLiteral("application/octet-stream"));
    if (body.path) {
        auto* file = new QFile(*body.path, form);
        if (!file->open(QIODevice::ReadOnly))
            throw FileSystemError(QStringLiteral("Cannot open file"), *body.path);
        part.setBodyDevice(file);
    } else {
        part.setBody(body.bytes);
    }
    form->append(part);
}

QByteArray number(std::int64_t v) { return QByteArray::number(qlonglong(v)); }

QCoro::Task<QString> filePath(ImplPtr impl, QString fileId) {
    const Json params = {{"file_id", toStd(fileId)}};
    const Json result = co_await call(impl, QStringLiteral("getFile"), params);
    const QString path = jsonString(jsonAsObject(result, "result"), "file_path");
    co_return path;
}

// GETs a stored file once (no rate-limit retries). `sink` takes a 200 body; without one it is returned.
QCoro::Task<QByteArray> fetchFile(ImplPtr impl, QString path, ProgressCallback onProgress, QIODevice* sink) {
    QNetworkRequest request(QUrl(impl->endpoint + QStringLiteral("/file/bot") + impl->token + QLatin1Char('/') +
                                 QString::fromLatin1(QUrl::toPercentEncoding(path, "/"))));
    request.setTransferTimeout(0);
    auto* nam = &impl->nam;
    std::function<QNetworkReply*()> start = [nam, request] { return nam->get(request); };
    HttpReply reply = co_await exchange(impl, std::move(start), {}, std::move(onProgress), sink);
    if (reply.status != 200)
        throw TelegramApiException(QStringLiteral("Download failed for ") + path, reply.status);
    co_return reply.body;
}

} // namespace

QString TelegramBotApi::defaultEndpoint() { return QStringLiteral("https://api.telegram.org"); }

TelegramBotApi::TelegramBotApi(QString botToken, QString endpoint, Sleeper& sleeper)
    : impl_(std::make_shared<Impl>()) {
    impl_->token = std::move(botToken);
    while (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    impl_->endpoint = std::move(endpoint);
    impl_->sleeper = &sleeper;
    // Long polls and big uploads take as long as they take.
    impl_->nam.setTransferTimeout(0);
}

TelegramBotApi::~TelegramBotApi() = default;

const QString& TelegramBotApi::botToken() const { return impl_->token; }
const QString& TelegramBotApi::endpoint() const { return impl_->endpoint; }
void TelegramBotApi::setConnectTimeout(std::chrono::milliseconds timeout) { impl_->connectTimeout = timeout; }
QString TelegramBotApi::redact(QString text) const { return impl_->redact(std::move(text)); }

namespace {

QCoro::Task<TelegramBot> doGetMe(ImplPtr impl) {
    const Json result = co_await call(impl, QStringLiteral("getMe"));
    const Json& me = jsonAsObject(result, "result");
    TelegramBot bot;
    bot.id = jsonInt(me, "id");
    bot.username = jsonOptString(me, "username").value_or(QString());
    co_return bot;
}

QCoro::Task<> doDeleteWebhook(ImplPtr impl) { co_await call(impl, QStringLiteral("deleteWebhook")); }

QCoro::Task<QList<Json>> doGetUpdates(ImplPtr impl, std::optional<std::int64_t> offset, std::optional<int> limit,
                                      int timeout) {
    Json params = Json::object();
    if (offset)
        params["offset"] = *offset;
    params["timeout"] = timeout;
    if (limit)
        params["limit"] = *limit;
    params["allowed_updates"] = Json::array({"message", "channel_post"});
    const Json result = co_await call(impl, QStringLiteral("getUpdates"), params);
    co_return botapi::updatesFromJson(result);
}

QCoro::Task<BotChatInfo> doGetChat(ImplPtr impl, std::int64_t chatId) {
    const Json params = {{"chat_id", chatId}};
    const Json result = co_await call(impl, QStringLiteral("getChat"), params);
    co_return botapi::chatInfoFromJson(result);
}

QCoro::Task<QByteArray> doDownloadFile(ImplPtr impl, QString fileId, ProgressCallback onProgress) {
    const QString path = co_await filePath(impl, fileId);
    co_return co_await fetchFile(impl, path, std::move(onProgress), nullptr);
}

QCoro::Task<> doDownloadFileTo(ImplPtr impl, QString fileId, QString destination, ProgressCallback onProgress) {
    const QString path = co_await filePath(impl, fileId);
    QFile file(destination);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Cannot open file"), destination);
    co_await fetchFile(impl, path, std::move(onProgress), &file);
    if (!file.flush())
        throw FileSystemError(QStringLiteral("Cannot write file"), destination);
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
}

QCoro::Task<SentDocument> doSendDocument(ImplPtr impl, DocumentBody document, QString caption, std::int64_t chatId,
                                         QString fileName, ProgressCallback onProgress) {
    FormBuilder form = [document, caption, chatId, fileName] {
        auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        try {
            addField(multipart, "chat_id", number(chatId));
            addField(multipart, "caption", caption.toUtf8());
            addField(multipart, "disable_notification", "true");
            addField(multipart, "disable_content_type_detection", "true");
            addFile(multipart, "document", fileName, document);
        } catch (...) {
            delete multipart;
            throw;
        }
        return multipart;
    };
    const Json result = co_await upload(impl, QStringLiteral("sendDocument"), form, std::move(onProgress));
    co_return botapi::sentDocumentFromJson(jsonAsObject(result, "result"));
}

QCoro::Task<SentDocument> doEditMessageDocument(ImplPtr impl, QByteArray bytes, std::int64_t chatId,
                                                std::int64_t messageId) {
    const Json media = {{"type", "document"},
                        {"media", "attach://file"},
                        {"caption", kIndexCaption},
                        {"disable_content_type_detection", true}};
    const DocumentBody body = DocumentBody::fromBytes(bytes);
    FormBuilder form = [media, body, chatId, messageId] {
        auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        addField(multipart, "chat_id", number(chatId));
        addField(multipart, "message_id", number(messageId));
        addField(multipart, "media", jsonDump(media));
        addFile(multipart, "file", QLatin1String(kIndexDocumentName), body);
        return multipart;
    };
    const Json result = co_await upload(impl, QStringLiteral("editMessageMedia"), form, {});
    co_return botapi::sentDocumentFromJson(jsonAsObject(result, "result"));
}

QCoro::Task<> doDeleteMessages(ImplPtr impl, std::int64_t chatId, QList<std::int64_t> ids) {
    constexpr qsizetype kSlice = 100;
    for (qsizetype from = 0; from < ids.size(); from += kSlice) {
        Json slice = Json::array();
        for (std::int64_t id : ids.mid(from, kSlice))
            slice.push_back(id);
        const Json params = {{"chat_id", chatId}, {"message_ids", slice}};
        co_await call(impl, QStringLiteral("deleteMessages"), params);
    }
}

QCoro::Task<> doPin(ImplPtr impl, std::int64_t chatId, std::int64_t messageId) {
    const Json params = {{"chat_id", chatId}, {"message_id", messageId}, {"disable_notification", true}};
    co_await call(impl, QStringLiteral("pinChatMessage"), params);
}

QCoro::Task<std::int64_t> doCopyMessage(ImplPtr impl, std::int64_t target, std::int64_t source,
                                        std::int64_t messageId) {
    const Json params = {
        {"chat_id", target}, {"from_chat_id", source}, {"message_id", messageId}, {"disable_notification", true}};
    const Json result = co_await call(impl, QStringLiteral("copyMessage"), params);
    co_return jsonInt(jsonAsObject(result, "result"), "message_id");
}

QCoro::Task<> doReact(ImplPtr impl, std::int64_t chatId, std::int64_t messageId) {
    const Json reaction = Json::array({Json{{"type", "emoji"}, {"emoji", "\U0001F44D"}}});
    const Json params = {{"chat_id", chatId}, {"message_id", messageId}, {"reaction", reaction}};
    co_await call(impl, QStringLiteral("setMessageReaction"), params);
}

QCoro::Task<QSet<std::int64_t>> doAdministrators(ImplPtr impl, std::int64_t chatId) {
    const Json params = {{"chat_id", chatId}};
    const Json result = co_await call(impl, QStringLiteral("getChatAdministrators"), params);
    co_return botapi::administratorIdsFromJson(result);
}

QCoro::Task<> doSendMessage(ImplPtr impl, std::int64_t chatId, QString text, std::optional<std::int64_t> replyTo) {
    Json params = {{"chat_id", chatId}, {"text", toStd(text)}};
    if (replyTo)
        params["reply_parameters"] = Json{{"message_id", *replyTo}, {"allow_sending_without_reply", true}};
    co_await call(impl, QStringLiteral("sendMessage"), params);
}

} // namespace

QCoro::Task<TelegramBot> TelegramBotApi::getMe() { return doGetMe(impl_); }
QCoro::Task<> TelegramBotApi::deleteWebhook() { return doDeleteWebhook(impl_); }
QCoro::Task<QList<Json>> TelegramBotApi::getUpdates(std::optional<std::int64_t> offset, std::optional<int> limit,
                                                    int timeout) {
    return doGetUpdates(impl_, offset, limit, timeout);
}
QCoro::Task<BotChatInfo> TelegramBotApi::getChat(std::int64_t chatId) { return doGetChat(impl_, chatId); }
QCoro::Task<QByteArray> TelegramBotApi::downloadFile(QString fileId, ProgressCallback onProgress) {
    return doDownloadFile(impl_, std::move(fileId), std::move(onProgress));
}
QCoro::Task<> TelegramBotApi::downloadFileTo(QString fileId, QString destination, ProgressCallback onProgress) {
    return doDownloadFileTo(impl_, std::move(fileId), std::move(destination), std::move(onProgress));
}
QCoro::Task<SentDocument> TelegramBotApi::sendDocument(DocumentBody document, QString caption, std::int64_t chatId,
                                                       QString fileName, ProgressCallback onProgress) {
    return doSendDocument(impl_, std::move(document), std::move(caption), chatId, std::move(fileName),
                          std::move(onProgress));
}
QCoro::Task<SentDocument> TelegramBotApi::editMessageDocument(QByteArray bytes, std::int64_t chatId,
                                                              std::int64_t messageId) {
    return doEditMessageDocument(impl_, std::move(bytes), chatId, messageId);
}
QCoro::Task<> TelegramBotApi::deleteMessages(std::int64_t chatId, QList<std::int64_t> messageIds) {
    return doDeleteMessages(impl_, chatId, std::move(messageIds));
}
QCoro::Task<> TelegramBotApi::pinChatMessage(std::int64_t chatId, std::int64_t messageId) {
    return doPin(impl_, chatId, messageId);
}
QCoro::Task<std::int64_t> TelegramBotApi::copyMessage(std::int64_t targetChatId, std::int64_t sourceChatId,
                                                      std::int64_t messageId) {
    return doCopyMessage(impl_, targetChatId, sourceChatId, messageId);
}
QCoro::Task<> TelegramBotApi::react(std::int64_t chatId, std::int64_t messageId) {
    return doReact(impl_, chatId, messageId);
}
QCoro::Task<QSet<std::int64_t>> TelegramBotApi::getChatAdministratorIds(std::int64_t chatId) {
    return doAdministrators(impl_, chatId);
}
QCoro::Task<> TelegramBotApi::sendMessage(std::int64_t chatId, QString text, std::optional<std::int64_t> replyTo) {
    return doSendMessage(impl_, chatId, std::move(text), replyTo);
}

} // namespace kelpbox
