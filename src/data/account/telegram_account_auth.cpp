/*
 * Takes one attempt through signing in to a Telegram account, by phone code or QR link, and then
 * settles on the channel used as storage. The steps share client_: sendCode or the QR polling
 * opens it through connect, the later steps refuse to run without it, and dispose closes it.
 * sendCode and resendCode leave the number and code hash that submitCode reads. After a
 * passwordNeeded step comes submitPassword, and finish is last. signOut needs no attempt and
 * starts from the session file on disk.
 */
#include "data/account/telegram_account_auth.h"

#include "data/account/mtp_helpers.h"

#include "korallo/tg/tl_requests.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>

namespace kelpbox {

using namespace korallo::tg;

namespace {

// Taken from the create request itself, so findStorageChannel looks for exactly the title that
// createStorageChannel gives. If the two differed, a channel made earlier would not be recognised.
const QString kStorageTitle = QString::fromUtf8(ChannelsCreateChannelRequest::title);

bool isPasswordNeeded(const TelegramApiException& e) {
    return e.kind() == FailureKind::passwordNeeded;
}

// A missing file counts as success. One that can't be deleted throws, which in connect stops the
// sign-in before a client opens the old session.
void removeSessionFile(const QString& path) {
    if (QFile::exists(path) && !QFile::remove(path))
        throw FileSystemError(QStringLiteral("Cannot delete the account session"), path);
}

} // namespace

// Tries the known delivery types in turn. A null or unlisted type matches none of the casts and
// gets the general phrase without a codeLength, so readers must expect the length to be absent.
CodeDelivery CodeDelivery::from(const AuthSentCodeObj& sentCode) {
    CodeDelivery d;
    const AuthSentCodeType* type = sentCode.type.get();
    if (auto t = dynamic_cast<const AuthSentCodeTypeApp*>(type)) {
        d.phrase = QStringLiteral("in your Telegram app (look in the \"Telegram\" chat)");
        d.codeLength = t->length;
    } else if (auto t = dynamic_cast<const AuthSentCodeTypeSms*>(type)) {
        d.phrase = QStringLiteral("by SMS");
        d.codeLength = t->length;
    } else if (auto t = dynamic_cast<const AuthSentCodeTypeCall*>(type)) {
        d.phrase = QStringLiteral("in a phone call");
        d.codeLength = t->length;
    } else if (auto t = dynamic_cast<const AuthSentCodeTypeFragmentSms*>(type)) {
        d.phrase = QStringLiteral("to your Fragment number");
        d.codeLength = t->length;
    } else if (auto t = dynamic_cast<const AuthSentCodeTypeEmailCode*>(type)) {
        d.phrase = QStringLiteral("to your email ") + t->emailPattern.toString();
        d.codeLength = t->length;
    } else {
        d.phrase = QStringLiteral("to your Telegram");
    }
    // A timeout of 60 gives a wait of 60 seconds, and none at all gives 30. Without a nextType
    // Telegram offers no further way to send the code.
    d.resendAfter = std::chrono::seconds{sentCode.timeout.value_or(30)};
    d.canResend = sentCode.nextType != nullptr;
    return d;
}

QString accountSessionPath(const QString& supportDirectory) {
    const QString folder = supportDirectory + QStringLiteral("/kelpbox");
    if (!QDir().mkpath(folder))
        throw FileSystemError(QStringLiteral("Cannot create the application folder"), folder);
    return folder + QStringLiteral("/telegram_account.session");
}

std::shared_ptr<TelegramAccountAuth> TelegramAccountAuth::create(std::int64_t apiId, QString apiHash,
                                                                 Environment environment) {
    // The constructor is private, so make_shared can't reach it. A shared_ptr must own the object
    // because qrLinks calls shared_from_this, which throws on an object that has no such owner.
    return std::shared_ptr<TelegramAccountAuth>(
        new TelegramAccountAuth(apiId, std::move(apiHash), std::move(environment)));
}

TelegramAccountAuth::TelegramAccountAuth(std::int64_t apiId, QString apiHash, Environment environment)
    : apiId_(apiId), apiHash_(std::move(apiHash)), env_(std::move(environment)) {}

// Someone waits at every step of a sign-in: a wait Telegram asks for is
// shown there at once, never slept behind a spinner.
template <typename T>
QCoro::Task<T> TelegramAccountAuth::guarded(std::function<QCoro::Task<T>()> operation) {
    return guardMtproto<T>(std::move(operation), *env_.sleeper, 0);
}

// Turns one failure into a value: passwordNeeded becomes an empty optional, and other exceptions
// go on to the caller. For submitCode and pollQr a missing password is a next step, not an error.
QCoro::Task<std::optional<TlObjectPtr>> TelegramAccountAuth::unlessPasswordNeeded(
    std::function<QCoro::Task<TlObjectPtr>()> call) {
    TlObjectPtr answer;
    bool passwordNeeded = false;
    try {
        answer = co_await guarded<TlObjectPtr>(std::move(call));
    } catch (const TelegramApiException& e) {
        if (!isPasswordNeeded(e))
            throw;
        passwordNeeded = true;
    }
    if (passwordNeeded)
        co_return std::nullopt;
    co_return answer;
}

QCoro::Task<QString> TelegramAccountAuth::sessionPath(Environment environment) {
    co_return accountSessionPath(environment.supportDirectory());
}

// Reuses the open client when no dcId is given, so a second sendCode stays on the same connection.
// A given dcId replaces the client, which pollQr needs when the account lives in another data
// centre. client_ is set last, so after a failed connection it is null and the next call starts
// over.
QCoro::Task<std::shared_ptr<MtpApi>> TelegramAccountAuth::connect(std::optional<int> dcId) {
    // A copy: co_return moves from what it is given.
    if (client_ && !dcId)
        co_return std::shared_ptr<MtpApi>(client_);
    // client_ is emptied before the wait, so a dispose running meanwhile doesn't close the same
    // client twice. The close must finish before the file is removed: closing writes the session
    // file and would bring the old session back.
    if (auto old = std::exchange(client_, nullptr))
        co_await old->close();
    // Every sign-in starts from an empty session: a previous account's key goes.
    const QString path = co_await sessionPath(env_);
    removeSessionFile(path);
    MtpClientOptions options;
    options.apiId = apiId_;
    options.apiHash = apiHash_;
    options.sessionPath = path;
    options.dcId = dcId.value_or(kSignInDc);
    options.deviceModel = QStringLiteral("Kelpbox");
    options.appVersion = QStringLiteral("1.0");
    options.timeout = std::chrono::seconds{30};
    auto client = env_.clients(options);
    co_await guarded<void>([&] { return client->connect(); });
    // dispose closes what client_ holds, and during the wait above this client was not there yet.
    if (disposed_) {
        // The attempt ended while connecting: nobody will close this client later.
        co_await client->close();
        throw StateError(QStringLiteral("The sign-in attempt has ended."));
    }
    client_ = client;
    co_return client;
}

QCoro::Task<AccountSignInStep> TelegramAccountAuth::sendCode(QString phone) {
    auto client = co_await connect();
    QString normalised;
    // Drops spaces, hyphens and round brackets and keeps the rest: "+44 (20) 7946-0000" becomes
    // "+442079460000".
    for (const QChar c : phone)
        if (!c.isSpace() && c != QLatin1Char('-') && c != QLatin1Char('(') && c != QLatin1Char(')'))
            normalised += c;
    const auto answer = co_await guarded<TlObjectPtr>([&] { return client->sendCode(normalised); });
    // Stored once the request has gone through, so a failed send keeps the earlier number. Later
    // requests must name the number in this same form.
    phone_ = normalised;
    if (std::dynamic_pointer_cast<const AuthSentCodeSuccess>(answer))
        co_return AccountSignInStep::done;
    auto sent = std::dynamic_pointer_cast<const AuthSentCodeObj>(answer);
    if (!sent)
        throw TelegramApiException(QStringLiteral("Telegram couldn't send a code."));
    phoneCodeHash_ = sent->phoneCodeHash.toString();
    delivery_ = CodeDelivery::from(*sent);
    co_return AccountSignInStep::codeSent;
}

QCoro::Task<> TelegramAccountAuth::resendCode() {
    if (!client_ || !phone_ || !phoneCodeHash_)
        throw StateError(QStringLiteral("Send a code first."));
    auto client = client_;
    TlObjectPtr request = std::make_shared<const AuthResendCodeRequest>(*phone_, *phoneCodeHash_);
    const auto answer = co_await guarded<TlObjectPtr>([&] { return client->invoke(request); });
    // A repeat can bring a new hash along with a new way of delivery, so both are replaced
    // together. Another type of answer leaves the former ones standing.
    if (auto sent = std::dynamic_pointer_cast<const AuthSentCodeObj>(answer)) {
        phoneCodeHash_ = sent->phoneCodeHash.toString();
        delivery_ = CodeDelivery::from(*sent);
    }
}

QCoro::Task<AccountSignInStep> TelegramAccountAuth::submitCode(QString code) {
    if (!client_ || !phone_ || !phoneCodeHash_)
        throw StateError(QStringLiteral("Send a code first."));
    auto client = client_;
    // Copies, because a resendCode during the wait below could change the members while the call
    // still refers to them.
    const QString phone = *phone_;
    const QString hash = *phoneCodeHash_;
    const QString trimmed = code.trimmed();
    std::optional<TlObjectPtr> answer;
    // Carries the exception out of the handler, since C++ forbids co_await inside a catch block
    // and isAuthorized must be awaited. Just a lost reply and an expired code come this way; other
    // failures are thrown on at once.
    std::exception_ptr failure;
    try {
        answer = co_await unlessPasswordNeeded([&] { return client->signIn(phone, hash, trimmed); });
    } catch (const TelegramReplyLostException&) {
        failure = std::current_exception();
    } catch (const TelegramApiException& e) {
        if (e.kind() != FailureKind::codeExpired)
            throw;
        failure = std::current_exception();
    }
    if (failure) {
        // An earlier try whose answer was lost may have spent the code and
        // signed the session in: the session itself tells.
        if (co_await client->isAuthorized())
            co_return AccountSignInStep::done;
        std::rethrow_exception(failure);
    }
    if (!answer)
        co_return AccountSignInStep::passwordNeeded;
    if (std::dynamic_pointer_cast<const AuthAuthorizationSignUpRequired>(*answer))
        throw TelegramApiException(
            QStringLiteral("This number has no Telegram account yet. Create one in the Telegram app first."));
    co_return AccountSignInStep::done;
}

// Uses the client that submitCode or the QR polling left open, as that session is the one waiting
// for the password. Returning without an exception means the password was accepted.
QCoro::Task<> TelegramAccountAuth::submitPassword(QString password) {
    if (!client_)
        throw StateError(QStringLiteral("Sign in first."));
    auto client = client_;
    co_await guarded<TlObjectPtr>([&] { return client->checkPassword(password); });
}

// Shared by pollQr and the Subscription from qrLinks, so that either one can outlast the other.
struct TelegramAccountAuth::QrListener {
    std::function<void(QString)> onLink;
    std::function<void(std::exception_ptr)> onError;
    // pollQr tests this before it hands over a link or an error, so neither callback is started
    // after the subscription is cancelled.
    bool cancelled = false;
};

Subscription TelegramAccountAuth::qrLinks(Completer<AccountSignInStep> completer,
                                          std::function<void(QString)> onLink,
                                          std::function<void(std::exception_ptr)> onError) {
    auto listener = std::make_shared<QrListener>(QrListener{std::move(onLink), std::move(onError)});
    // The returned task is dropped on purpose: a QCoro task starts when called and runs on without
    // its handle. The shared_ptr passed in keeps this object alive until the polling ends.
    pollQr(shared_from_this(), completer, listener);
    return Subscription([listener] { listener->cancelled = true; });
}

// Repeats one request, which serves as both renewal and poll: it returns a token while the login
// is pending and success once the link has been accepted. The loop also ends when the completer is
// completed elsewhere or the attempt is disposed. Telegram can return the same token again, so
// lastLink holds back repeats.
QCoro::Task<> TelegramAccountAuth::pollQr(std::shared_ptr<TelegramAccountAuth> self,
                                          Completer<AccountSignInStep> completer,
                                          std::shared_ptr<QrListener> listener) {
    // Starts on a later turn of the event loop, so that the caller holds its
    // subscription before the first link arrives.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    try {
        auto client = co_await self->connect();
        QString lastLink;
        while (!completer.isCompleted() && !self->disposed_) {
            TlObjectPtr request = std::make_shared<const AuthExportLoginTokenRequest>(
                static_cast<std::int32_t>(self->apiId_), self->apiHash_);
            const auto exported = co_await self->unlessPasswordNeeded([&] { return client->invoke(request); });
            if (!exported) {
                completer.complete(AccountSignInStep::passwordNeeded);
                co_return;
            }
            const TlObjectPtr answer = *exported;
            if (auto token = std::dynamic_pointer_cast<const AuthLoginTokenObj>(answer)) {
                // The token is raw bytes. The URL variant of base64 writes '-' and '_' for '+' and
                // '/', which have meanings of their own in a link.
                const QString link = QStringLiteral("tg://login?token=") +
                                     QString::fromLatin1(token->token.toByteArray().toBase64(
                                         QByteArray::Base64UrlEncoding));
                if (link != lastLink) {
                    if (listener->cancelled)
                        co_return;
                    lastLink = link;
                    listener->onLink(link);
                }
            } else if (std::dynamic_pointer_cast<const AuthLoginTokenSuccess>(answer)) {
                completer.complete(AccountSignInStep::done);
                co_return;
            } else if (auto migrate = std::dynamic_pointer_cast<const AuthLoginTokenMigrateTo>(answer)) {
                // The account lives elsewhere: sign in there with the same token.
                client = co_await self->connect(migrate->dcId);
                // connect has replaced the client and removed the session file, so the token is
                // what carries the login over. If the import brings no success, the next round
                // exports a token through this new client.
                TlObjectPtr import = std::make_shared<const AuthImportLoginTokenRequest>(migrate->token.toByteArray());
                const auto imported = co_await self->unlessPasswordNeeded([&] { return client->invoke(import); });
                if (!imported) {
                    completer.complete(AccountSignInStep::passwordNeeded);
                    co_return;
                }
                if (std::dynamic_pointer_cast<const AuthLoginTokenSuccess>(*imported)) {
                    completer.complete(AccountSignInStep::done);
                    co_return;
                }
            }
            co_await self->env_.sleeper->sleepFor(kQrPoll);
        }
    } catch (...) {
        // The stream ends with the failure; the completer stays open.
        if (!listener->cancelled && listener->onError)
            listener->onError(std::current_exception());
    }
}

// Call it once a step has returned done or submitPassword has returned. It looks for an existing
// channel before making one, so signing in again with the same account comes back to the same
// storage.
QCoro::Task<TelegramSession> TelegramAccountAuth::finish() {
    if (!client_)
        throw StateError(QStringLiteral("Sign in first."));
    auto client = client_;
    const auto me = co_await guarded<std::shared_ptr<const User>>([&] { return mtp::getMe(*client); });
    QString name;
    if (auto user = dynamic_cast<const UserObj*>(me.get())) {
        QStringList parts;
        if (user->firstName)
            parts << user->firstName->toString();
        if (user->lastName)
            parts << user->lastName->toString();
        name = parts.join(QLatin1Char(' ')).trimmed();
    }
    auto channel = co_await findStorageChannel();
    if (!channel)
        channel = co_await createStorageChannel();
    TelegramSession session;
    session.kind = TelegramSessionKind::account;
    session.chatId = channel->id;
    session.chatTitle = channel->title.toString();
    // MTProto addresses a channel by id and access hash together, so the id alone would not be
    // enough later. Both channel lookups return a channel just when it has a hash.
    session.channelAccessHash = channel->accessHash;
    if (!name.isEmpty())
        session.accountName = name;
    co_return session;
}

// Asks for up to 200 dialogs and returns the first channel that passes the tests, or null when
// none does. Basic groups in the list fail the cast and are passed over.
QCoro::Task<std::shared_ptr<const Channel>> TelegramAccountAuth::findStorageChannel() {
    auto client = client_;
    const auto answer = co_await guarded<TlObjectPtr>([&] { return mtp::getDialogs(*client, kStorageDialogScan); });
    for (const auto& chat : mtp::dialogsOf(answer).chats) {
        auto channel = std::dynamic_pointer_cast<const Channel>(chat);
        // Only the user's own channel: one of that title made by someone else is not the drive.
        if (channel && channel->creator && !channel->left && channel->accessHash && channel->title == kStorageTitle)
            co_return channel;
    }
    co_return std::shared_ptr<const Channel>();
}

QCoro::Task<std::shared_ptr<const Channel>> TelegramAccountAuth::createStorageChannel() {
    auto client = client_;
    // The request's default members already describe the channel, title included, so nothing is
    // filled in here.
    TlObjectPtr request = std::make_shared<const ChannelsCreateChannelRequest>();
    TlObjectPtr answer;
    bool lost = false;
    try {
        answer = co_await guarded<TlObjectPtr>([&] { return client->invoke(request); });
    } catch (const TelegramReplyLostException&) {
        lost = true;
    }
    if (lost) {
        // The channel may have been made: it is looked for before it is made again.
        if (auto made = co_await findStorageChannel())
            co_return made;
        TelegramReplyLostException::raise();
    }
    // The new channel arrives inside an updates object. Another type of answer leaves the list
    // empty and ends in the exception below.
    QList<std::shared_ptr<const Chat>> chats;
    if (auto u = std::dynamic_pointer_cast<const UpdatesObj>(answer))
        chats = u->chats.toList();
    else if (auto u = std::dynamic_pointer_cast<const UpdatesCombined>(answer))
        chats = u->chats.toList();
    for (const auto& chat : chats)
        if (auto channel = std::dynamic_pointer_cast<const Channel>(chat); channel && channel->accessHash)
            co_return channel;
    throw TelegramApiException(QStringLiteral("Couldn't create the Kelpbox Storage channel."));
}

// disposed_ is set before the wait, so a connect under way closes its own client and the QR loop
// stops at its next check. A second call finds client_ empty and closes nothing.
QCoro::Task<> TelegramAccountAuth::dispose() {
    disposed_ = true;
    if (auto client = std::exchange(client_, nullptr))
        co_await client->close();
}

QCoro::Task<> TelegramAccountAuth::signOut(std::optional<TelegramAppCredentials> credentials,
                                           Environment environment) {
    const QString path = co_await sessionPath(environment);
    if (!QFile::exists(path))
        co_return;
    if (!credentials) {
        removeSessionFile(path);
        co_return;
    }
    MtpClientOptions options;
    options.apiId = credentials->apiId;
    options.apiHash = credentials->apiHash;
    options.sessionPath = path;
    std::shared_ptr<MtpApi> client;
    try {
        // Made inside the try, so a factory that throws is logged like a failed connection. client
        // is then still null, hence the test before closing.
        client = environment.clients(options);
        // The limit holds for each step: connecting and logging out may take 10 seconds each, 20
        // together, before the sign-out moves on.
        co_await withTimeout(client->connect(), kSignOutStep, *environment.sleeper,
                             QStringLiteral("Connecting to sign out timed out"));
        co_await withTimeout(client->logOut(), kSignOutStep, *environment.sleeper,
                             QStringLiteral("Signing out timed out"));
    } catch (...) {
        // Offline or refused: the device forgets the session all the same.
        qCInfo(lcAccount) << "sign-out without the service:" << errorText(std::current_exception());
    }
    if (client) {
        try {
            co_await client->close();
        } catch (...) {
            qCInfo(lcAccount) << "closing after sign-out failed:" << errorText(std::current_exception());
        }
    }
    // Comes after the close, which writes the session file and could otherwise put it back. A
    // failed delete does reach the caller.
    removeSessionFile(path);
}

} // namespace kelpbox
