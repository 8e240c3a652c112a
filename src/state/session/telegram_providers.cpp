/*
 * Holds the Telegram session and the app credentials as notifiers and wires up the stores and the
 * account service behind them. Both notifiers start from the initial providers; after that a
 * change is written to its store first and published second. Disconnecting then clears what the
 * chat left on the device, one independent step at a time, while moveChat() carries the drive's
 * key and state over to a new chat id. Providers such as forwardTargetProvider watch the notifiers
 * and follow each change.
 */
#include "state/session/telegram_providers.h"

#include "base/async.h"
#include "data/account/korallo_mtp_api.h"
#include "data/account/telegram_account_auth.h"
#include "data/local/file_cache.h"
#include "data/index/index_store.h"
#include "data/repository/telegram_file_repository.h"
#include "data/crypto/secure_drive_key_store.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "kelpbox.session")

namespace kelpbox {

// `clients` may be empty, which signOut() allows for. `sleeper` is a raw pointer that this object
// does not own.
LocalAccountAuth::LocalAccountAuth(std::function<QString()> supportDirectory, MtpApiFactory clients,
                                   Sleeper* sleeper)
    : supportDirectory_(std::move(supportDirectory)), clients_(std::move(clients)), sleeper_(sleeper) {}

QCoro::Task<QString> LocalAccountAuth::sessionPath() {
    co_return accountSessionPath(supportDirectory_());
}

QCoro::Task<> LocalAccountAuth::signOut(OptionalCredentials credentials) {
    // Without a client the service cannot be told; the file goes all the same.
    if (!clients_)
        credentials.reset();
    // Named: GCC destroys a braced temporary in a co_await operand twice.
    TelegramAccountAuth::Environment environment{clients_, supportDirectory_, sleeper_};
    co_await TelegramAccountAuth::signOut(credentials, environment);
}

const Provider<std::shared_ptr<SecureStore>> secureStoreProvider(
    "secureStoreProvider", [](Ref) -> std::shared_ptr<SecureStore> { return std::make_shared<KeychainSecureStore>(); });

// Functions rather than finished paths, so the directory is looked up when it is needed.
const Provider<AppDirectories> appDirectoriesProvider("appDirectoriesProvider", [](Ref) {
    return AppDirectories{defaultSupportDirectory, FileCache::platformCacheDirectory};
});

const Provider<AccountMtprotoEnvironment> accountMtprotoProvider("accountMtprotoProvider", [](Ref ref) {
    AccountMtprotoEnvironment environment;
    // The session file holds the account's auth keys: sealed under a key that
    // only the protected key storage keeps.
    auto sessionKey = std::make_shared<SecureSessionKey>(ref.watch(secureStoreProvider));
    environment.clients = koralloClients(korallo::ServiceConfig::production(), sessionKey->source());
    // Only the client factory is set here; the clock and the sleeper keep the struct's defaults.
    return environment;
});

const Provider<std::shared_ptr<AccountAuth>> accountAuthProvider(
    "accountAuthProvider", [](Ref ref) -> std::shared_ptr<AccountAuth> {
        const auto mtproto = ref.watch(accountMtprotoProvider);
        return std::make_shared<LocalAccountAuth>(ref.watch(appDirectoriesProvider).support, mtproto.clients,
                                                  mtproto.sleeper);
    });

// Empty by default, so the app starts without a session unless an override supplies one.
const Provider<OptionalSession> initialTelegramSessionProvider("initialTelegramSessionProvider",
                                                               [](Ref) { return OptionalSession(); });
const Provider<OptionalCredentials> initialAppCredentialsProvider("initialAppCredentialsProvider",
                                                                  [](Ref) { return OptionalCredentials(); });
const Provider<std::optional<QString>> accountSessionPathProvider("accountSessionPathProvider",
                                                                  [](Ref) { return std::optional<QString>(); });

const Provider<std::shared_ptr<TelegramSessionStore>> telegramSessionStoreProvider(
    "telegramSessionStoreProvider",
    [](Ref ref) { return std::make_shared<TelegramSessionStore>(ref.watch(secureStoreProvider)); });

const Provider<std::shared_ptr<TelegramCredentialsStore>> telegramCredentialsStoreProvider(
    "telegramCredentialsStoreProvider",
    [](Ref ref) { return std::make_shared<TelegramCredentialsStore>(ref.watch(secureStoreProvider)); });

// --- TelegramSessionNotifier

OptionalSession TelegramSessionNotifier::build(Ref ref) {
    // Read and not watched: this is only the start value, and later changes come from the methods
    // below.
    return ref.read(initialTelegramSessionProvider);
}

QCoro::Task<> TelegramSessionNotifier::connect(TelegramSession session) {
    auto alive = lifetime();
    auto store = ref().read(telegramSessionStoreProvider);
    // A failed save leaves as an exception before setState, so a session that was not stored is
    // not published either.
    co_await store->save(session);
    if (*alive)
        setState(std::move(session));
}

namespace {

// One clean-up step of a disconnect: any failure is dropped, the next step runs regardless.
QCoro::Task<> swallowing(const char* step, std::function<QCoro::Task<>()> run) {
    // run() is called inside the try, so a step that throws before it returns a task is dropped as
    // well.
    try {
        co_await run();
    } catch (...) {
        qCInfo(lcSession) << "disconnect:" << step << "failed:" << errorText(std::current_exception());
    }
}

// The drive's state goes with its chat, without the ids that named the old chat's messages.
void movedDriveState(const IndexStore& from, const IndexStore& to) {
    // With no old file there is nothing to move, and a state already stored under the new id is
    // never overwritten.
    if (!QFile::exists(from.path()) || QFile::exists(to.path()))
        return;
    try {
        // The old file goes only after save() has returned, so a save that throws leaves it in
        // place. When load() yields nothing, no new file is written and the old one is still
        // removed.
        if (const std::optional<LocalDriveState> state = from.load())
            to.save(state->movedToAnotherChat());
        from.remove();
    } catch (const std::exception& e) {
        qCWarning(lcSession) << "the drive's state stays under the old chat id:" << e.what();
    }
}

// Nothing here waits; it is a coroutine so that swallowing() can run it like the other steps.
QCoro::Task<> removeDriveState(std::int64_t chatId, std::function<QString()> support) {
    IndexStore(chatId, std::move(support)).remove();
    co_return;
}

// The drive's repository may still be saving: its files go only once it can write no more.
QCoro::Task<> closeDrive(std::int64_t chatId) { co_await TelegramFileRepository::closeDrive(chatId); }

QCoro::Task<> clearDriveKey(std::int64_t chatId, std::shared_ptr<SecureStore> secure) {
    co_await SecureDriveKeyStore(chatId, std::move(secure)).clear();
}

QCoro::Task<> clearCache(std::function<QString()> cache) {
    co_await FileCache(std::move(cache)).clearAll();
}

QCoro::Task<> signOutAccount(std::shared_ptr<AccountAuth> auth, OptionalCredentials credentials) {
    co_await auth->signOut(std::move(credentials));
}

} // namespace

QCoro::Task<> TelegramSessionNotifier::disconnect() {
    auto alive = lifetime();
    Ref r = ref();
    // A copy, because the state is emptied before the clean-up needs the chat id and the kind of
    // session.
    const OptionalSession previous = state();
    auto store = r.read(telegramSessionStoreProvider);
    // Everything the clean-up needs is taken now: the state change below may rebuild us.
    const AppDirectories dirs = r.read(appDirectoriesProvider);
    auto secure = r.read(secureStoreProvider);
    auto auth = r.read(accountAuthProvider);
    const OptionalCredentials credentials = r.read(appCredentialsProvider);

    // The one step that may stop a disconnect: if the store cannot be cleared, the exception
    // leaves here with the session still published and the drive's files untouched.
    co_await store->clear();
    if (*alive)
        setState(std::nullopt);
    // From here on only locals are used, so the clean-up runs to its end even if the notifier is
    // disposed meanwhile.
    if (!previous)
        co_return;

    const std::int64_t chatId = previous->chatId;
    co_await swallowing("closing the drive", [&] { return closeDrive(chatId); });
    co_await swallowing("drive state", [&] { return removeDriveState(chatId, dirs.support); });
    co_await swallowing("drive key", [&] { return clearDriveKey(chatId, secure); });
    co_await swallowing("cache", [&] { return clearCache(dirs.cache); });
    // Only an account session has a sign-in of its own to end; a bot session is finished with the
    // cache.
    if (previous->kind == TelegramSessionKind::account)
        co_await swallowing("sign-out", [&] { return signOutAccount(auth, credentials); });
}

QCoro::Task<> TelegramSessionNotifier::moveChat(std::int64_t from, std::int64_t to) {
    auto alive = lifetime();
    Ref r = ref();
    // Acts only while the session still names the old chat, so a second call for the same move
    // returns here.
    if (!state() || state()->chatId != from)
        co_return;
    const AppDirectories dirs = r.read(appDirectoriesProvider);
    auto secure = r.read(secureStoreProvider);
    auto store = r.read(telegramSessionStoreProvider);
    // The key first, so that the drive opened under the new id finds it.
    const auto key = co_await SecureDriveKeyStore(from, secure).read();
    // The old key stays in place until the very end, so a move that stops halfway leaves the old
    // chat's drive with its key. A drive without a key skips both steps.
    if (key)
        co_await SecureDriveKeyStore(to, secure).write(*key);
    // Asked again after each wait: the user may have disconnected or connected another chat
    // meanwhile, and saving now would bring the old session back.
    if (!*alive || !state() || state()->chatId != from)
        co_return;
    // Copied after the waits, so other fields of the session that changed meanwhile are kept.
    TelegramSession moved = *state();
    moved.chatId = to;
    co_await store->save(moved);
    if (!*alive || !state() || state()->chatId != from)
        co_return;
    qCInfo(lcSession) << "the storage chat moved from" << from << "to" << to;
    // No wait from the rename to the old drive's disposal: it writes no state file afterwards.
    movedDriveState(IndexStore(from, dirs.support), IndexStore(to, dirs.support));
    setState(std::move(moved));
    // Applies the change to the dependent providers now instead of at a later turn of the event
    // loop, which is what leaves no gap after the rename above.
    r.container().flush();
    // The move is complete by now, so a failure to clear the old key is only logged.
    if (key)
        co_await swallowing("old drive key", [&] { return clearDriveKey(from, secure); });
}

const NotifierProvider<TelegramSessionNotifier> telegramSessionProvider("telegramSessionProvider");

// --- AppCredentialsNotifier

OptionalCredentials AppCredentialsNotifier::build(Ref ref) {
    return ref.read(initialAppCredentialsProvider);
}

QCoro::Task<> AppCredentialsNotifier::save(TelegramAppCredentials credentials) {
    auto alive = lifetime();
    auto store = ref().read(telegramCredentialsStoreProvider);
    // The same order as connect(): credentials that could not be stored are not published.
    co_await store->save(credentials.toJson());
    if (*alive)
        setState(std::move(credentials));
}

// False means only that the text could not be parsed. A store that fails is reported by an
// exception, so callers have to handle both.
QCoro::Task<bool> AppCredentialsNotifier::saveFromInput(QString apiIdText, QString apiHashText) {
    auto parsed = TelegramAppCredentials::tryParse(apiIdText, apiHashText);
    if (!parsed)
        co_return false;
    co_await save(*parsed);
    co_return true;
}

const NotifierProvider<AppCredentialsNotifier> appCredentialsProvider("appCredentialsProvider");

const Provider<bool> hasAppCredentialsProvider("hasAppCredentialsProvider", [](Ref ref) {
    return ref.watch(appCredentialsProvider).has_value();
});

// The name to show for the place files are forwarded to. An account session gives its chat title
// in quotes, so Files becomes "Files"; a bot session gives the user name with an at sign, so
// files_bot becomes @files_bot. Without a session there is none.
const Provider<std::optional<QString>> forwardTargetProvider("forwardTargetProvider", [](Ref ref) {
    const OptionalSession session = ref.watch(telegramSessionProvider);
    if (!session)
        return std::optional<QString>();
    if (session->kind == TelegramSessionKind::account)
        return std::optional<QString>(QLatin1Char('"') + session->chatTitle + QLatin1Char('"'));
    return std::optional<QString>(QLatin1Char('@') + session->botUsername);
});

} // namespace kelpbox
