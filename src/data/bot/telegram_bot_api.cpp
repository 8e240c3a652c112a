/*
 * Turns typed calls on a bot into HTTP exchanges with the Telegram Bot API, and the JSON answers
 * back into records. A method that names one chat goes through onChat, which puts in the chat's
 * current id and follows a move. Below it, a coroutine builds the parameters or form,
 * withRateLimit sits out waits and repeats attempts, and callOnce or uploadOnce makes one
 * exchange. Impl carries what calls share: the token, deadlines, current wait, moved chats and
 * open replies. Nothing here locks it, so a client belongs to the thread of its network manager.
 */
#include "data/bot/telegram_bot_api.h"

#include "data/bot/telegram_bot_api_http.h"
#include "models/telegram_exceptions.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <functional>
#include <type_traits>
#include <utility>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace kelpbox {

namespace {

using botapi::FormField;
using botapi::HttpCall;
using botapi::HttpReply;
using botapi::ImplPtr;
using FormBuilder = std::function<QList<FormField>()>;

QNetworkRequest methodRequest(const ImplPtr& impl, const QString& method) {
    QNetworkRequest request(QUrl(impl->base() + QLatin1Char('/') + method));
    // A long poll may stay silent for its whole wait, so the deadlines in Impl decide when a call
    // is over, not QtNetwork's transfer time-out.
    request.setTransferTimeout(0);
    return request;
}

// The Bot API methods that store something: the network layer never sends them twice.
bool storesSomething(const QString& method) {
    // A method called through callOnce that creates or changes something in a chat belongs in this
    // list. Left out, it goes as an ordinary POST, which QtNetwork may send again when a reused
    // connection breaks, and the chat could get the message twice. uploadOnce sets `once` itself
    // and does not ask here.
    static const QStringList kStoring = {QStringLiteral("sendDocument"),   QStringLiteral("editMessageMedia"),
                                         QStringLiteral("copyMessage"),    QStringLiteral("sendMessage"),
                                         QStringLiteral("pinChatMessage"), QStringLiteral("setMessageReaction")};
    return kStoring.contains(method);
}

// One JSON POST. One that stores something goes as a body QtNetwork can send
// only once: every retry is the caller's, after its own waits.
QCoro::Task<Json> callOnce(ImplPtr impl, QString method, std::optional<Json> params,
                           std::chrono::milliseconds headGrace) {
    QNetworkRequest request = methodRequest(impl, method);
    QByteArray body;
    // Calls without parameters, such as getMe, go as a POST with an empty body and no content
    // type.
    if (params) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        body = jsonDump(*params);
    }
    HttpCall call;
    call.once = storesSomething(method);
    call.headGrace = headGrace;
    // The request is only described here; the exchange starts it with the network manager it
    // passes in. Everything is captured by value, and `mutable` lets the lambda add headers to its
    // own copy of the request.
    call.start = [request, body, once = call.once](QNetworkAccessManager& nam) mutable -> QNetworkReply* {
        if (!once)
            return nam.post(request, body);
        auto device = std::make_unique<botapi::OneShotBody>();
        device->append(body);
        device->open(QIODevice::ReadOnly);
        // With buffering switched off, QtNetwork does not work out the length of the body itself,
        // so it has to be set before the post.
        request.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        QNetworkReply* r = nam.post(request, device.get());
        // QtNetwork reads the device while it sends, long after this lambda has returned. Making
        // the reply its parent keeps the body alive exactly as long as the reply; until then the
        // unique_ptr owns it.
        device.release()->setParent(r);
        return r;
    };
    HttpReply reply = co_await botapi::exchange(impl, std::move(call));
    // A refusal has to leave here as an exception: withRateLimit reacts only to RateLimited, and
    // onChat only to ChatMigratedException, which passes through withRateLimit untouched.
    co_return botapi::unwrap(reply.body, reply.status);
}

// One multipart POST, sent once. The form is built again for every attempt.
QCoro::Task<Json> uploadOnce(ImplPtr impl, QString method, FormBuilder form, ProgressCallback onProgress) {
    QNetworkRequest request = methodRequest(impl, method);
    // The content type has to come from the same multipartBody call as the body, because it names
    // the boundary that separates the body's fields.
    auto [contentType, device] = botapi::multipartBody(form());
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    request.setHeader(QNetworkRequest::ContentLengthHeader, device->size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    HttpCall call;
    call.once = true;
    call.storesFile = true;
    call.onUpload = std::move(onProgress);
    // A lambda that held the unique_ptr itself could not be copied, so the pointer sits in a
    // shared holder. The lambda can run only once: release() empties the holder, and a second run
    // would have no body to post.
    auto body = std::make_shared<std::unique_ptr<botapi::OneShotBody>>(std::move(device));
    call.start = [request, body](QNetworkAccessManager& nam) -> QNetworkReply* {
        QNetworkReply* r = nam.post(request, body->get());
        body->release()->setParent(r);
        return r;
    };
    HttpReply reply = co_await botapi::exchange(impl, std::move(call));
    co_return botapi::unwrap(reply.body, reply.status);
}

// The longest wait a call sits out itself; a longer one goes to the caller.
constexpr std::chrono::seconds kLongestWait{60};

TelegramApiException slowDown(std::chrono::seconds wait) {
    return TelegramApiException(
        QStringLiteral("Telegram asked to slow down. Try again in %1 seconds.").arg(wait.count()), 429,
        std::nullopt, wait, FailureKind::rateLimited);
}

// A wait that has passed is not cleared from quietUntil; the lower bound turns it into zero. If
// the deadline is 130 s and the clock shows 128 s, 2 s are left; at 140 s the result is 0, not -10
// s.
std::chrono::microseconds leftOfTheWait(const TelegramBotApi::Impl& impl) {
    if (!impl.quietUntil)
        return std::chrono::microseconds{0};
    return std::max(*impl.quietUntil - impl.clock->monotonic(), std::chrono::microseconds{0});
}

// Telegram asked this bot to wait: no call of the client goes before that has passed.
void keepWait(TelegramBotApi::Impl& impl, std::chrono::seconds wait) {
    // The deadline only ever moves later. With one at 130 s, a 429 at 120 s asking for 5 s (125 s)
    // changes nothing, while one asking for 40 s moves it to 160 s. A shorter answer to one call
    // thus cannot cut short the wait another was given.
    const std::chrono::microseconds until = impl.clock->monotonic() + wait;
    if (!impl.quietUntil || *impl.quietUntil < until)
        impl.quietUntil = until;
}

// Before a call goes: what is left of the wait Telegram asked for is sat out
// when it is a minute or less, as after a 429 of the call's own; a longer one
// fails the call at once, naming the seconds left.
QCoro::Task<> afterTheWait(ImplPtr impl, StopToken aborted) {
    while (true) {
        const std::chrono::microseconds left = leftOfTheWait(*impl);
        if (left.count() <= 0)
            co_return;
        // The seconds are rounded up so that nobody is told to come back too early: with 60.2 s
        // left the call fails and names 61 seconds.
        if (left > kLongestWait)
            throw slowDown(std::chrono::ceil<std::chrono::seconds>(left));
        // The deadline is remembered and compared after the sleep, rather than the time left being
        // measured again: the clock may be a different object from the sleeper and need not have
        // moved. If a 429 moved the deadline from 130 s to 160 s during the sleep, the loop goes
        // round for the remaining 30 s, or fails if more than a minute is left.
        const auto asked = impl->quietUntil;
        // sleepOrStop gives false when abort() stopped the token, and the call then ends as
        // offline without having been sent.
        if (!co_await impl->sleeper->sleepOrStop(std::chrono::ceil<std::chrono::milliseconds>(left), aborted))
            TelegramOfflineException::raise();
        // Sat out; only a 429 that came meanwhile asks for more.
        if (impl->quietUntil == asked)
            co_return;
    }
}

// Runs `action` again after each 429 whose wait is at most 60 s, at most 3 times.
QCoro::Task<Json> withRateLimit(ImplPtr impl, std::function<QCoro::Task<Json>()> action) {
    int retries = 0;
    // The token is taken once, before the loop. abort() puts a new source in place, so a token
    // fetched on each round could be the new one, and a call begun before the abort would carry
    // on.
    const StopToken aborted = impl->aborting->token();
    while (true) {
        // This runs before the first attempt too, so a call also respects a wait that another call
        // was given. After a 429 of its own, this is where the wait is slept out: co_await is not
        // allowed inside a catch block, so the handler only notes the length.
        co_await afterTheWait(impl, aborted);
        std::chrono::seconds wait{0};
        try {
            co_return co_await action();
        } catch (const RateLimited& limited) {
            wait = limited.retryAfter();
        }
        // The wait is recorded before the decision to give up, so later calls keep it even when
        // this one fails.
        keepWait(*impl, wait);
        // Three retries make four attempts in all. A wait of exactly 60 s is still slept out; one
        // of 61 s fails the call on its first 429.
        if (retries >= 3 || wait > kLongestWait)
            throw slowDown(wait);
        ++retries;
    }
}

// Not coroutines themselves: g++ 12 mishandles a capturing lambda built inside a co_await.
QCoro::Task<Json> call(ImplPtr impl, QString method, std::optional<Json> params = std::nullopt,
                       std::chrono::milliseconds headGrace = {}) {
    // The attempt may run up to four times, so it copies its arguments into callOnce on each run
    // and moves none of them away.
    std::function<QCoro::Task<Json>()> attempt = [impl, method, params, headGrace] {
        return callOnce(impl, method, params, headGrace);
    };
    return withRateLimit(impl, std::move(attempt));
}

QCoro::Task<Json> upload(ImplPtr impl, QString method, FormBuilder form, ProgressCallback onProgress) {
    // The form builder is handed on, not a finished body, because each attempt uses its body up.
    // Progress is reported afresh for every attempt, so the numbers can fall back to the start
    // after a 429.
    std::function<QCoro::Task<Json>()> attempt = [impl, method, form, onProgress] {
        return uploadOnce(impl, method, form, onProgress);
    };
    return withRateLimit(impl, std::move(attempt));
}

// Returns the id unchanged when no move is known. With the moves 1 to 2 and 2 to 3 noted, both 1
// and 2 give 3.
std::int64_t currentChat(const TelegramBotApi::Impl& impl, std::int64_t chatId) {
    // A chain of moves is followed to its end.
    for (auto it = impl.movedChats.find(chatId); it != impl.movedChats.end(); it = impl.movedChats.find(chatId))
        chatId = it->second;
    return chatId;
}

// Runs `action` on the chat's current id. A chat that turns out to have
// become a supergroup is noted, its owner told once, and the action run
// again on the new id.
template <typename T>
QCoro::Task<T> onChat(ImplPtr impl, std::int64_t chatId, std::function<QCoro::Task<T>(std::int64_t)> action) {
    const std::int64_t id = currentChat(*impl, chatId);
    std::int64_t movedTo = 0;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await action(id);
            co_return;
        } else {
            co_return co_await action(id);
        }
    } catch (const ChatMigratedException& e) {
        // A move to the id just used would lead nowhere: the second run would meet the same
        // refusal, so the error goes to the caller.
        if (e.newChatId() == id)
            throw;
        // Only the new id is kept here, since the second run needs co_await and so has to stand
        // outside the catch block.
        movedTo = e.newChatId();
    }
    // Several calls can meet the same move at once. Only the first emplace for an id succeeds, so
    // the handler runs once however many calls were refused.
    if (impl->movedChats.emplace(id, movedTo).second && impl->onChatMoved)
        impl->onChatMoved(id, movedTo);
    // The new id is looked up as well, in case it has already moved on. A further move reported by
    // this second run is not followed and reaches the caller.
    co_return co_await action(currentChat(*impl, movedTo));
}

QByteArray number(std::int64_t v) { return QByteArray::number(qlonglong(v)); }

FormField field(QByteArray name, QByteArray value) { return {std::move(name), std::move(value), {}, {}}; }

// Bytes and path are both passed on; DocumentBody's factories fill one and leave the other empty.
FormField fileField(QByteArray name, const QString& fileName, const DocumentBody& body) {
    return {std::move(name), body.bytes, fileName, body.path};
}

// The path is asked for anew before every download and not kept, as Telegram guarantees it only
// for a limited time.
QCoro::Task<QString> filePath(ImplPtr impl, QString fileId) {
    const Json params = {{"file_id", toStd(fileId)}};
    const Json result = co_await call(impl, QStringLiteral("getFile"), params);
    const QString path = jsonString(jsonAsObject(result, "result"), "file_path");
    co_return path;
}

// GETs a stored file once (no rate-limit retries). `sink` takes a 200 body; without one it is returned.
QCoro::Task<QByteArray> fetchFile(ImplPtr impl, QString path, ProgressCallback onProgress, QIODevice* sink) {
    // This GET does not pass through withRateLimit, so it has to sit out a wait that is already
    // running by itself.
    co_await afterTheWait(impl, impl->aborting->token());
    // Slashes stay as they are and the rest of the path is escaped: "documents/a b.bin" becomes
    // "documents/a%20b.bin".
    QNetworkRequest request(QUrl(impl->endpoint + QStringLiteral("/file/bot") + impl->token + QLatin1Char('/') +
                                 QString::fromLatin1(QUrl::toPercentEncoding(path, "/"))));
    request.setTransferTimeout(0);
    HttpCall call;
    call.start = [request](QNetworkAccessManager& nam) { return nam.get(request); };
    call.onDownload = std::move(onProgress);
    call.sink = sink;
    HttpReply reply = co_await botapi::exchange(impl, std::move(call));
    // The message names the path and not the URL, because the URL contains the bot token.
    if (reply.status != 200)
        throw TelegramApiException(QStringLiteral("Download failed for ") + path, reply.status);
    co_return reply.body;
}

} // namespace

QString TelegramBotApi::defaultEndpoint() { return QStringLiteral("https://api.telegram.org"); }

TelegramBotApi::TelegramBotApi(QString botToken, QString endpoint, Sleeper& sleeper, const Clock* clock)
    : impl_(std::make_shared<Impl>()) {
    impl_->token = std::move(botToken);
    while (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    impl_->endpoint = std::move(endpoint);
    // Only pointers to the sleeper and the clock are kept. Both must outlive the client and also
    // its running calls, which hold Impl on their own.
    impl_->sleeper = &sleeper;
    if (!clock)
        clock = dynamic_cast<const Clock*>(&sleeper);
    impl_->clock = clock ? clock : &SystemClock::instance();
    // Calls are watched by their own deadlines instead.
    impl_->nam.setTransferTimeout(0);
}

// Drops the client's share of Impl and ends no call: each running coroutine holds a share of its
// own. abort() is what ends them.
TelegramBotApi::~TelegramBotApi() = default;

const QString& TelegramBotApi::botToken() const { return impl_->token; }
const QString& TelegramBotApi::endpoint() const { return impl_->endpoint; }
void TelegramBotApi::setConnectTimeout(std::chrono::milliseconds timeout) { impl_->deadlines.connect = timeout; }
void TelegramBotApi::setDeadlines(Deadlines deadlines) { impl_->deadlines = deadlines; }
const TelegramBotApi::Deadlines& TelegramBotApi::deadlines() const { return impl_->deadlines; }
void TelegramBotApi::setChatMovedHandler(ChatMoved handler) { impl_->onChatMoved = std::move(handler); }
std::int64_t TelegramBotApi::currentChatId(std::int64_t chatId) const { return currentChat(*impl_, chatId); }
QString TelegramBotApi::redact(QString text) const { return impl_->redact(std::move(text)); }

// Rounded up, so that zero means the wait is really over: with 0.4 ms left the result is 1 ms.
std::chrono::milliseconds TelegramBotApi::waitLeft() const {
    return std::chrono::ceil<std::chrono::milliseconds>(leftOfTheWait(*impl_));
}

void TelegramBotApi::abort() {
    // Forgotten first, so a call made from here on goes out at once instead of sitting out the old
    // wait.
    impl_->quietUntil.reset();
    // The new source is in place before the old one is stopped. A call started by something that
    // the stop wakes up therefore gets a fresh token and is not ended with the others.
    std::exchange(impl_->aborting, std::make_unique<StopSource>())->stop();
    // Each exchange forgets its reply only when it resumes, from the event loop.
    const std::set<QNetworkReply*> open = impl_->inFlight;
    for (QNetworkReply* reply : open)
        reply->abort();
}

namespace {

// The coroutines from here on take Impl by value. A member coroutine would keep only a bare `this`
// while suspended, and that may be gone when the answer comes.
QCoro::Task<TelegramBot> doGetMe(ImplPtr impl) {
    const Json result = co_await call(impl, QStringLiteral("getMe"));
    const Json& me = jsonAsObject(result, "result");
    TelegramBot bot;
    bot.id = jsonInt(me, "id");
    bot.username = jsonOptString(me, "username").value_or(QString());
    co_return bot;
}

// Telegram refuses getUpdates as long as a webhook is set for the bot, so this has to come before
// the first read.
QCoro::Task<> doDeleteWebhook(ImplPtr impl) { co_await call(impl, QStringLiteral("deleteWebhook")); }

QCoro::Task<QList<Json>> doGetUpdates(ImplPtr impl, std::optional<std::int64_t> offset, std::optional<int> limit,
                                      int timeout) {
    Json params = Json::object();
    // Leaving the offset out acknowledges nothing, and the same updates come again. Naming one
    // makes Telegram drop those before it for good: after a read with offset 51, update 50 cannot
    // be fetched any more.
    if (offset)
        params["offset"] = *offset;
    // The same value extends the deadline for the answer's head: with a time-out of 50 s and the
    // default 30 s, the head may take 80 s. A negative value extends nothing.
    params["timeout"] = timeout;
    if (limit)
        params["limit"] = *limit;
    params["allowed_updates"] = Json::array({"message", "channel_post"});
    // A long poll's answer may take its whole time-out to come.
    const Json result =
        co_await call(impl, QStringLiteral("getUpdates"), params, std::chrono::seconds(std::max(timeout, 0)));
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
    // The path is asked for before the file is opened, so a refused getFile leaves an existing
    // destination as it was. Opening then empties it, and nothing here restores or removes it if
    // the download breaks off.
    const QString path = co_await filePath(impl, fileId);
    QFile file(destination);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Cannot open file"), destination);
    co_await fetchFile(impl, path, std::move(onProgress), &file);
    // QFile may still hold the last bytes in its own buffer. Flushing brings a full disk to light
    // as an error, and fsync can only store what has already reached the system.
    if (!file.flush())
        throw FileSystemError(QStringLiteral("Cannot write file"), destination);
#ifdef Q_OS_UNIX
    ::fsync(file.handle());
#endif
}

QCoro::Task<SentDocument> doSendDocument(ImplPtr impl, DocumentBody document, QString caption, std::int64_t chatId,
                                         QString fileName, ProgressCallback onProgress) {
    // Everything is captured by value because the form is built again after each 429. For a
    // document in memory this copies no data, as QByteArray shares its contents.
    FormBuilder form = [document, caption, chatId, fileName] {
        return QList<FormField>{field("chat_id", number(chatId)), field("caption", caption.toUtf8()),
                                field("disable_notification", "true"),
                                field("disable_content_type_detection", "true"),
                                fileField("document", fileName, document)};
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
        return QList<FormField>{field("chat_id", number(chatId)), field("message_id", number(messageId)),
                                field("media", jsonDump(media)),
                                fileField("file", QLatin1String(kIndexDocumentName), body)};
    };
    const Json result = co_await upload(impl, QStringLiteral("editMessageMedia"), form, {});
    co_return botapi::sentDocumentFromJson(jsonAsObject(result, "result"));
}

QCoro::Task<> doDeleteMessages(ImplPtr impl, std::int64_t chatId, QList<std::int64_t> ids) {
    constexpr qsizetype kSlice = 100;
    // Telegram takes at most 100 ids per call: 250 ids go as 100, 100 and 50. A slice that fails
    // ends the loop, with the earlier slices already deleted and the later ones not sent.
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
    // A refusal here does not say which of the two chats moved: only moves already known are followed.
    const Json params = {{"chat_id", currentChat(*impl, target)},
                         {"from_chat_id", currentChat(*impl, source)},
                         {"message_id", messageId},
                         {"disable_notification", true}};
    const Json result = co_await call(impl, QStringLiteral("copyMessage"), params);
    // copyMessage answers with the id of the new message only, not with the message itself.
    co_return jsonInt(jsonAsObject(result, "result"), "message_id");
}

QCoro::Task<> doReact(ImplPtr impl, std::int64_t chatId, std::int64_t messageId) {
    // The reaction is a thumbs up. The list replaces whatever the bot had set on the message, so
    // reacting again adds nothing.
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
    // No parse mode is set, so characters such as * or < in the text appear as they are and need
    // no escaping.
    Json params = {{"chat_id", chatId}, {"text", toStd(text)}};
    // The text is still sent, as an ordinary message, when the one it answers has been deleted.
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
QCoro::Task<BotChatInfo> TelegramBotApi::getChat(std::int64_t chatId) {
    // The result type is spelled out because it cannot be deduced from a lambda through
    // std::function.
    return onChat<BotChatInfo>(impl_, chatId, [impl = impl_](std::int64_t id) { return doGetChat(impl, id); });
}
// File ids belong to the bot and not to a chat, so a download needs no onChat and goes on working
// after a chat has moved.
QCoro::Task<QByteArray> TelegramBotApi::downloadFile(QString fileId, ProgressCallback onProgress) {
    return doDownloadFile(impl_, std::move(fileId), std::move(onProgress));
}
QCoro::Task<> TelegramBotApi::downloadFileTo(QString fileId, QString destination, ProgressCallback onProgress) {
    return doDownloadFileTo(impl_, std::move(fileId), std::move(destination), std::move(onProgress));
}
QCoro::Task<SentDocument> TelegramBotApi::sendDocument(DocumentBody document, QString caption, std::int64_t chatId,
                                                       QString fileName, ProgressCallback onProgress) {
    // The lambda may run twice, once per chat id, so it passes copies and moves nothing away.
    // Capturing `impl_` under its own name keeps `this` out of the lambda, which can outlive the
    // client.
    return onChat<SentDocument>(impl_, chatId, [=, impl = impl_](std::int64_t id) {
        return doSendDocument(impl, document, caption, id, fileName, onProgress);
    });
}
QCoro::Task<SentDocument> TelegramBotApi::editMessageDocument(QByteArray bytes, std::int64_t chatId,
                                                              std::int64_t messageId) {
    return onChat<SentDocument>(impl_, chatId, [=, impl = impl_](std::int64_t id) {
        return doEditMessageDocument(impl, bytes, id, messageId);
    });
}
QCoro::Task<> TelegramBotApi::deleteMessages(std::int64_t chatId, QList<std::int64_t> messageIds) {
    // If the chat turns out to have moved, the whole list is sent again from its first slice under
    // the new id.
    return onChat<void>(impl_, chatId,
                        [=, impl = impl_](std::int64_t id) { return doDeleteMessages(impl, id, messageIds); });
}
QCoro::Task<> TelegramBotApi::pinChatMessage(std::int64_t chatId, std::int64_t messageId) {
    return onChat<void>(impl_, chatId, [=, impl = impl_](std::int64_t id) { return doPin(impl, id, messageId); });
}
QCoro::Task<std::int64_t> TelegramBotApi::copyMessage(std::int64_t targetChatId, std::int64_t sourceChatId,
                                                      std::int64_t messageId) {
    // This does not go through onChat, so a move that was not known before reaches the caller as
    // ChatMigratedException.
    return doCopyMessage(impl_, targetChatId, sourceChatId, messageId);
}
QCoro::Task<> TelegramBotApi::react(std::int64_t chatId, std::int64_t messageId) {
    return onChat<void>(impl_, chatId, [=, impl = impl_](std::int64_t id) { return doReact(impl, id, messageId); });
}
QCoro::Task<QSet<std::int64_t>> TelegramBotApi::getChatAdministratorIds(std::int64_t chatId) {
    return onChat<QSet<std::int64_t>>(impl_, chatId,
                                      [impl = impl_](std::int64_t id) { return doAdministrators(impl, id); });
}
QCoro::Task<> TelegramBotApi::sendMessage(std::int64_t chatId, QString text, std::optional<std::int64_t> replyTo) {
    return onChat<void>(impl_, chatId,
                        [=, impl = impl_](std::int64_t id) { return doSendMessage(impl, id, text, replyTo); });
}

} // namespace kelpbox
