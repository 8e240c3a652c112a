/*
 * Adapts korallo's MTProto client to the MtpApi interface that the account flows use. A
 * KoralloMtpApi starts without a client: settings and update handlers given early are held, and
 * connect fetches the session key, builds the client and hands them over. Requests, sign-in steps
 * and transfers then run on that one client, and fail with StateError before it exists.
 * SecureSessionKey supplies the key from the secure store, and koralloClients packs configuration
 * and key source into a factory.
 */
#include "data/account/korallo_mtp_api.h"

#include "base/errors.h"
#include "data/account/mtp_helpers.h"
#include "korallo/client/account_calls.h"
#include "korallo/client/file_operations.h"
#include "korallo/tg/tl_types.h"
#include "korallo/tl/tl_encoder.h"

namespace kelpbox {

namespace {

// messages.getHistory with every field set by the caller: the generated
// request fixes add_offset and limit, and paging upwards needs both.
class HistoryRequest final : public korallo::TlObject {
public:
    static constexpr std::uint32_t kId = 0x4423e6c5u;

    // The `limit` oldest messages above `afterId`.
    static std::shared_ptr<const HistoryRequest> above(ChannelPeerPtr peer, std::int32_t afterId, std::int32_t limit) {
        // With afterId 100 and limit 50 this sends offset_id 101, add_offset -50, limit 50 and
        // min_id 100. The negative offset moves the window up to the messages after 100; min_id
        // keeps 100 and older ones out when fewer than 50 newer ones exist.
        return std::make_shared<const HistoryRequest>(std::move(peer), afterId + 1, -limit, limit, afterId);
    }
    // The `limit` newest messages below `beforeId` (0: of all), past the `skip` newest.
    static std::shared_ptr<const HistoryRequest> below(ChannelPeerPtr peer, std::int32_t beforeId, std::int32_t skip,
                                                       std::int32_t limit) {
        // With beforeId 500, skip 20 and limit 10 the answer holds the 21st to 30th newest
        // messages below 500. min_id 0 sets no lower bound.
        return std::make_shared<const HistoryRequest>(std::move(peer), beforeId, skip, limit, 0);
    }

    HistoryRequest(ChannelPeerPtr peer, std::int32_t offsetId, std::int32_t addOffset, std::int32_t limit,
                   std::int32_t minId)
        : peer(std::move(peer)), offsetId(offsetId), addOffset(addOffset), limit(limit), minId(minId) {}
    std::uint32_t constructorId() const override { return kId; }
    const char* className() const override { return "MessagesGetHistoryRequest"; }
    // TL data carries no field names, so the order and width of these writes are the format
    // itself: swapping two of the integers would still encode, but mean another request.
    void encode(korallo::TlEncoder& e) const override {
        e.writeUint32(kId);
        peer->encode(e);
        e.writeInt32(offsetId);
        e.writeInt32(0); // offset_date
        e.writeInt32(addOffset);
        e.writeInt32(limit);
        e.writeInt32(0); // max_id
        e.writeInt32(minId);
        e.writeInt64(0); // hash
    }

    const ChannelPeerPtr peer;
    const std::int32_t offsetId;
    const std::int32_t addOffset;
    const std::int32_t limit;
    const std::int32_t minId;
};

// A free coroutine taking its arguments by value, so both live in its own frame while it is
// suspended. A coroutine lambda would read its captures from the closure, which may be gone by
// then.
QCoro::Task<TlObjectPtr> refreshedLocation(LocationRefresher refresher, TlObjectPtr old) {
    auto location = std::dynamic_pointer_cast<const korallo::tg::InputFileLocation>(old);
    // Also taken when `old` is null, since the cast then gives null too. The error reaches whoever
    // awaits the task.
    if (!location)
        throw StateError(QStringLiteral("Not a file location"));
    auto refreshing = refresher(std::move(location));
    co_return co_await std::move(refreshing);
}

korallo::LocationRefresher toKorallo(LocationRefresher refresher) {
    // An empty refresher has to stay empty: wrapped in the lambda below it would look usable, and
    // calling it would throw std::bad_function_call.
    if (!refresher)
        return {};
    // The refresher is copied into each call, not moved, because one download may need it more
    // than once.
    return [refresher = std::move(refresher)](TlObjectPtr old) { return refreshedLocation(refresher, std::move(old)); };
}

} // namespace

// --- SecureSessionKey

SecureSessionKey::SecureSessionKey(std::shared_ptr<SecureStore> store, Random& random)
    : store_(std::move(store)), random_(random) {}

// Answers from key_ once it is set; until then the load runs through flight_. The object must be
// owned by a shared_ptr, or shared_from_this throws.
QCoro::Task<QByteArray> SecureSessionKey::key() {
    if (!key_.isEmpty())
        co_return key_;
    auto self = shared_from_this();
    // Named first: GCC 12 destroys a lambda temporary of an awaited expression twice.
    std::function<QCoro::Task<QByteArray>()> load = [self]() -> QCoro::Task<QByteArray> {
        const QString name = QString::fromLatin1(kSessionKeyName);
        const auto stored = co_await self->store_->read(name);
        // The store holds text, so the key is kept as base64: 32 bytes make 44 characters. A
        // missing entry becomes an empty array and fails the size check below like a damaged one.
        QByteArray key = stored ? QByteArray::fromBase64(stored->toLatin1()) : QByteArray();
        if (key.size() != kKeyBytes) {
            // First use, or an entry that is no key: a file sealed under it cannot be opened anyway.
            key = self->random_.bytes(kKeyBytes);
            const QString text = QString::fromLatin1(key.toBase64());
            co_await self->store_->write(name, text);
        }
        // Set only after the read and any write have succeeded. If the store throws, key_ stays
        // empty, the caller gets the error and the next request tries the store again, so no
        // unsaved key is handed out.
        self->key_ = key;
        co_return key;
    };
    co_return co_await flight_.run(std::move(load));
}

// The returned function shares ownership of this object, so it stays usable after the caller drops
// its own pointer.
SessionKeySource SecureSessionKey::source() {
    return [self = shared_from_this()] { return self->key(); };
}

// --- KoralloMtpApi

// Calls are made before they are awaited: GCC 12 mishandles temporaries with
// destructors inside an awaited full-expression.

KoralloMtpApi::KoralloMtpApi(korallo::ServiceConfig config, MtpClientOptions options, SessionKeySource sessionKey,
                             korallo::MtpClientTimings timings)
    : config_(std::move(config)), options_(std::move(options)), sessionKey_(std::move(sessionKey)),
      timings_(timings) {}

KoralloMtpApi::~KoralloMtpApi() = default;

// Gate for the calls that need a client. close does not reset client_, so this tells whether the
// client was made, not whether it is connected.
korallo::MtpClient& KoralloMtpApi::made() const {
    if (!client_)
        throw StateError(QStringLiteral("The client is not connected"));
    return *client_;
}

// May be called again: the client is made once, and later calls only connect it. The lambda holds
// a plain `this`, so the object must outlive the task.
QCoro::Task<> KoralloMtpApi::connect() {
    if (!client_) {
        // Named first: GCC 12 destroys a lambda temporary of an awaited expression twice.
        std::function<QCoro::Task<>()> make = [this] { return makeClient(); };
        co_await making_.run(std::move(make));
    }
    co_await client_->connect();
}

QCoro::Task<> KoralloMtpApi::makeClient() {
    // The key goes into a copy, so config_ stays without it and a failed attempt can start over
    // from the same settings.
    korallo::ServiceConfig config = config_;
    // Without a session path there is no file to seal, so the secure store is not touched.
    if (!options_.sessionPath.isEmpty())
        config.sessionFileKey = co_await sessionKey_();
    korallo::MtpClientOptions options;
    // Only values that were given are copied over; the rest keep the defaults of korallo's own
    // options.
    if (options_.dcId)
        options.dcId = *options_.dcId;
    if (!options_.deviceModel.isEmpty())
        options.deviceModel = options_.deviceModel;
    if (!options_.appVersion.isEmpty())
        options.appVersion = options_.appVersion;
    if (options_.timeout)
        options.timeout = *options_.timeout;
    options.logTag = QStringLiteral("account");
    // Looked at again because the wait for the key may have let another caller make the client.
    // Replacing it would destroy an object that made() has already handed out by reference.
    // Nothing below suspends, so the check holds to the end.
    if (client_)
        co_return;
    client_ = std::make_unique<korallo::MtpClient>(std::move(config), options_.apiHash, options_.apiId,
                                                   options_.sessionPath, options, timings_);
    if (options_.signedIn)
        client_->setAuthorized(true);
    if (autoReconnect_)
        client_->setAutoReconnect(*autoReconnect_);
    // The held handlers are moved out in the order they were added and the list is left empty.
    // From here on addUpdateHandler reaches the client directly.
    for (auto& handler : std::exchange(handlers_, {}))
        client_->addUpdateHandler(std::move(handler));
}

QCoro::Task<> KoralloMtpApi::close() {
    if (client_)
        co_await client_->close();
}

// Before the client exists only the last value is kept; if none was given, makeClient leaves
// korallo's default alone.
void KoralloMtpApi::setAutoReconnect(bool on) {
    if (client_)
        client_->setAutoReconnect(on);
    else
        autoReconnect_ = on;
}

void KoralloMtpApi::addUpdateHandler(UpdateHandler given) {
    // korallo hands on a container and then, once its sequence checks pass,
    // each update in it: passing both would show every message twice.
    UpdateHandler handler = [given = std::move(given)](const TlObjectPtr& update) {
        // Only these two container types are dropped. A container with three updates thus gives
        // three calls of `given`, and every other type is passed on as it comes.
        if (!std::dynamic_pointer_cast<const korallo::tg::UpdatesObj>(update) &&
            !std::dynamic_pointer_cast<const korallo::tg::UpdatesCombined>(update))
            given(update);
    };
    if (client_)
        client_->addUpdateHandler(std::move(handler));
    else
        handlers_.append(std::move(handler));
}

// Gives false before connect instead of throwing, as the interface promises that this call never
// throws.
QCoro::Task<bool> KoralloMtpApi::isAuthorized() {
    if (!client_)
        co_return false;
    co_return co_await korallo::isAuthorized(*client_);
}

QCoro::Task<TlObjectPtr> KoralloMtpApi::invoke(TlObjectPtr request) {
    co_return co_await made().invoke(std::move(request));
}

QCoro::Task<TlObjectPtr> KoralloMtpApi::sendCode(QString phone) {
    auto call = korallo::sendCode(made(), std::move(phone));
    co_return co_await std::move(call);
}

QCoro::Task<TlObjectPtr> KoralloMtpApi::signIn(QString phone, QString phoneCodeHash, QString code) {
    // korallo takes code, hash and phone, the reverse of this method's order. All three are
    // strings, so the compiler would not notice a swap.
    auto call = korallo::signIn(made(), std::move(code), std::move(phoneCodeHash), std::move(phone));
    co_return co_await std::move(call);
}

QCoro::Task<TlObjectPtr> KoralloMtpApi::checkPassword(QString password) {
    auto call = korallo::checkPassword(made(), std::move(password));
    co_return co_await std::move(call);
}

// Without a client this finishes at once; it must not go through made(), which would throw.
QCoro::Task<> KoralloMtpApi::logOut() {
    if (client_)
        co_await korallo::logOut(*client_);
}

QCoro::Task<InputFilePtr> KoralloMtpApi::uploadFile(QString path, QString name, TransferProgress progress) {
    auto uploading = korallo::FileOperations::uploadFile(made(), std::move(path), std::move(name), std::move(progress));
    const TlObjectPtr file = co_await std::move(uploading);
    // korallo answers with a general TL object; a null or any other type ends in the StateError
    // below, so callers never get a null pointer.
    auto input = std::dynamic_pointer_cast<const korallo::tg::InputFile>(file);
    if (!input)
        throw StateError(QStringLiteral("The upload gave no input file"));
    co_return input;
}

QCoro::Task<QString> KoralloMtpApi::downloadToFile(FileLocationPtr location, QString path, int dcId,
                                                   TransferProgress progress, LocationRefresher refresher,
                                                   std::int64_t size) {
    auto downloading = korallo::FileOperations::downloadToFile(made(), std::move(location), std::move(path), dcId,
                                                               std::move(progress), toKorallo(std::move(refresher)),
                                                               size);
    co_return co_await std::move(downloading);
}

QCoro::Task<QByteArray> KoralloMtpApi::downloadFile(FileLocationPtr location, int dcId, LocationRefresher refresher,
                                                    std::int64_t size) {
    auto downloading =
        korallo::FileOperations::downloadFile(made(), std::move(location), dcId, toKorallo(std::move(refresher)), size);
    co_return co_await std::move(downloading);
}

QCoro::Task<QByteArray> KoralloMtpApi::downloadRange(DocumentLocationPtr location, int dcId, std::int64_t start,
                                                     std::int64_t end, LocationRefresher refresher) {
    // korallo expects `end` before the refresher and `start` last. Both are 64-bit integers, so
    // exchanging them would still compile.
    auto downloading = korallo::FileOperations::downloadRange(made(), std::move(location), dcId, end,
                                                              toKorallo(std::move(refresher)), start);
    co_return co_await std::move(downloading);
}

QCoro::Task<TlObjectPtr> KoralloMtpApi::historyAbove(ChannelPeerPtr channel, std::int32_t afterId,
                                                     std::int32_t limit) {
    TlObjectPtr request = HistoryRequest::above(std::move(channel), afterId, limit);
    co_return co_await made().invoke(std::move(request));
}

QCoro::Task<TlObjectPtr> KoralloMtpApi::historyBelow(ChannelPeerPtr channel, std::int32_t beforeId,
                                                     std::int32_t skip, std::int32_t limit) {
    TlObjectPtr request = HistoryRequest::below(std::move(channel), beforeId, skip, limit);
    co_return co_await made().invoke(std::move(request));
}

MtpApiFactory koralloClients(korallo::ServiceConfig config, SessionKeySource sessionKey,
                             korallo::MtpClientTimings timings) {
    // Everything is captured by value and copied into each client, so the factory can be called
    // repeatedly. Copies of a source made by SecureSessionKey::source share one key object.
    return [config = std::move(config), sessionKey = std::move(sessionKey),
            timings](const MtpClientOptions& options) -> std::shared_ptr<MtpApi> {
        return std::make_shared<KoralloMtpApi>(config, options, sessionKey, timings);
    };
}

} // namespace kelpbox
