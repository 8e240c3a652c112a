/*
 * Opens the repository that belongs to the current session, or a demo one when there is no
 * session, and publishes its contents as providers. A change of session rebuilds
 * fileRepositoryProvider, which disposes the old repository and makes everything that watches it
 * start again on the new one. Single requests run through callRepository, while sync state and
 * skipped imports are mirrored by notifiers that listen to the repository. A finished sync
 * invalidates the folder, file and trash lists. Download progress and waits are maps kept here and
 * filled in by callers.
 */
#include "state/drive/file_providers.h"

#include "base/async.h"
#include "data/account/account_storage_backend.h"
#include "data/bot/bot_storage_backend.h"
#include "data/bot/telegram_bot_api.h"
#include "data/demo/mock_file_repository.h"
#include "data/repository/telegram_file_repository.h"
#include "state/platform/platform_providers.h"
#include "state/session/telegram_connect_provider.h"

#include <QPointer>

#include <type_traits>

namespace kelpbox {

namespace {

// The parameter lives in the coroutine, so the server exists until close() has ended, although the
// provider has already let go of it.
QCoro::Task<> closeServer(std::shared_ptr<LocalStreamServer> server) {
    co_await server->close();
}

// One call on the repository; the coroutine holds the repository until the call ends.
template <typename T, typename... Args>
QCoro::Task<T> callRepository(RepositoryPtr repository, QCoro::Task<T> (FileRepository::*method)(Args...),
                              std::type_identity_t<Args>... args) {
    // Args is deduced from the method alone: type_identity_t keeps the passed values out of
    // deduction, so they simply convert to the parameter types the method declares.
    co_return co_await (repository.get()->*method)(std::move(args)...);
}

// The repository of a saved session. An account session that lacks its
// credentials or its session file cannot be opened; start-up clears such a
// session, so this only guards against a store changed behind our back.
RepositoryPtr repositoryFor(Ref ref, const TelegramSession& session) {
    // These are read, not watched: a new path or new credentials do not reopen the repository by
    // themselves, only a change of session does.
    const auto path = ref.read(accountSessionPathProvider);
    const auto credentials = ref.read(appCredentialsProvider);
    if (session.kind == TelegramSessionKind::account && (!path || !credentials))
        throw StateError(QStringLiteral("Sign in first."));
    return ref.read(telegramRepositoryFactoryProvider)(session, path, credentials);
}

} // namespace

// The storage back end of a saved session. `chatMoved` hears of a bot's
// storage group that became a supergroup.
std::shared_ptr<StorageBackend> backendFor(const TelegramSession& session, const std::optional<QString>& sessionPath,
                                           const OptionalCredentials& credentials, const QString& botApiEndpoint,
                                           const AccountMtprotoEnvironment& mtproto,
                                           TelegramBotApi::ChatMoved chatMoved) {
    if (session.kind == TelegramSessionKind::account) {
        // All three optionals are dereferenced below, so they are checked first. repositoryFor
        // tests the path and the credentials, but the access hash is tested only here.
        if (!sessionPath || !credentials || !session.channelAccessHash)
            throw StateError(QStringLiteral("Sign in first."));
        AccountStorageBackend::Options options;
        options.sessionPath = *sessionPath;
        options.chatId = session.chatId;
        options.channelAccessHash = *session.channelAccessHash;
        options.credentials = *credentials;
        options.clients = mtproto.clients;
        options.sleeper = mtproto.sleeper;
        return std::make_shared<AccountStorageBackend>(std::move(options));
    }
    auto api = std::make_shared<TelegramBotApi>(session.botToken, botApiEndpoint);
    // Set before the back end receives the API object, so the handler is in place before the back
    // end can make a request. An account session does not use it.
    api->setChatMovedHandler(std::move(chatMoved));
    return std::make_shared<BotStorageBackend>(api, session.chatId);
}

const Provider<TelegramRepositoryFactory> telegramRepositoryFactoryProvider(
    "telegramRepositoryFactoryProvider", [](Ref ref) -> TelegramRepositoryFactory {
        // The surroundings are read once and copied into the returned function, which can then
        // open any session later without touching `ref`.
        const AppDirectories directories = ref.read(appDirectoriesProvider);
        const auto secure = ref.read(secureStoreProvider);
        const QString endpoint = ref.read(botApiEndpointProvider);
        const AccountMtprotoEnvironment mtproto = ref.read(accountMtprotoProvider);
        // The session follows its storage chat when that moves.
        TelegramBotApi::ChatMoved chatMoved = [container = QPointer<ProviderContainer>(&ref.container())](
                                                  std::int64_t from, std::int64_t to) {
            // The repository may outlive the container. QPointer turns null once the container is
            // destroyed, and isDisposed covers one that still exists but is already shut down. The
            // handler cannot await, so the move runs detached.
            if (container && !container->isDisposed())
                detach(container->notifier(telegramSessionProvider).moveChat(from, to), "storage chat move");
        };
        return [directories, secure, endpoint, mtproto, chatMoved](const TelegramSession& session,
                                                                   const std::optional<QString>& sessionPath,
                                                                   const OptionalCredentials& credentials) -> RepositoryPtr {
            TelegramRepositoryEnvironment environment;
            environment.supportDirectory = directories.support;
            environment.cacheDirectory = directories.cache;
            environment.secureStore = secure;
            return TelegramFileRepository::create(
                backendFor(session, sessionPath, credentials, endpoint, mtproto, chatMoved), session.chatId,
                std::move(environment));
        };
    });

const Provider<std::function<RepositoryPtr()>> demoRepositoryFactoryProvider(
    "demoRepositoryFactoryProvider", [](Ref) -> std::function<RepositoryPtr()> {
        // Makes a new object on each call, because fileRepositoryProvider disposes the one it was
        // given when it is rebuilt.
        return [] { return std::make_shared<MockFileRepository>(); };
    });

const Provider<RepositoryPtr> fileRepositoryProvider("fileRepositoryProvider", [](Ref ref) {
    // Watched, so signing in or out replaces the repository. The factories are only read and cause
    // no rebuild.
    const OptionalSession session = ref.watch(telegramSessionProvider);
    RepositoryPtr repository =
        session ? repositoryFor(ref, *session) : ref.read(demoRepositoryFactoryProvider)();
    // Back at the front, the drive looks for what changed meanwhile.
    std::weak_ptr<FileRepository> weak = repository;
    // The listener holds the drive weakly, so the subscription does not prolong its life. Once
    // locked, the drive is held by the detached call until the sync ends.
    auto activations = std::make_shared<Subscription>(ref.read(appActivationProvider)->listen([weak] {
        if (auto drive = weak.lock())
            detach(callRepository(drive, &FileRepository::sync), "sync when the window comes to the front");
    }));
    // The subscription is cancelled first, so that coming to the front cannot start a sync on a
    // repository being disposed. The detached call then keeps the repository alive until its
    // dispose has finished.
    ref.onDispose([repository, activations] {
        activations->cancel();
        detach(callRepository(repository, &FileRepository::dispose), "repository dispose");
    });
    return repository;
});

// Runs again when the repository is replaced or when someone invalidates this provider, which is
// how a change on the drive reaches the lists derived from it.
const FutureProvider<QList<FileItem>> allFilesProvider("allFilesProvider", [](Ref ref) {
    return callRepository(ref.watch(fileRepositoryProvider), &FileRepository::getFiles);
});

const FutureProvider<QList<Folder>> allFoldersProvider("allFoldersProvider", [](Ref ref) {
    return callRepository(ref.watch(fileRepositoryProvider), &FileRepository::getFolders);
});

const FutureProvider<QList<TrashedItem>> trashProvider("trashProvider", [](Ref ref) {
    return callRepository(ref.watch(fileRepositoryProvider), &FileRepository::getTrash);
});

const FutureProvider<QList<PausedUpload>> pausedUploadsProvider("pausedUploadsProvider", [](Ref ref) {
    return callRepository(ref.watch(fileRepositoryProvider), &FileRepository::getPausedUploads);
});

const FutureProvider<SortRules> sortRulesProvider("sortRulesProvider", [](Ref ref) {
    return callRepository(ref.watch(fileRepositoryProvider), &FileRepository::getSortRules);
});

const FutureProvider<std::int64_t> cacheSizeProvider("cacheSizeProvider", [](Ref ref) {
    // The value is not used; watching it makes the size be measured again whenever a download's
    // progress is set or cleared.
    ref.watch(downloadProgressProvider);
    return callRepository(ref.watch(fileRepositoryProvider), &FileRepository::cacheSizeBytes);
});

const FutureProviderFamily<std::optional<QString>> cachedFileProvider(
    "cachedFileProvider", [](Ref ref, QString fileId) {
        return callRepository(ref.watch(fileRepositoryProvider), &FileRepository::cachedFile, fileId);
    },
    /*autoDispose=*/true); // one member per file shown: dropped with its last watcher

const FutureProviderFamily<std::optional<QString>> thumbnailProvider(
    "thumbnailProvider", [](Ref ref, QString fileId) {
        return callRepository(ref.watch(fileRepositoryProvider), &FileRepository::thumbnail, fileId);
    },
    /*autoDispose=*/true);

// Dropped with its last watcher, so the chats are asked for afresh the next time a screen shows
// them.
const FutureProvider<QList<ChatTarget>> recentChatsProvider(
    "recentChatsProvider",
    [](Ref ref) { return callRepository(ref.watch(fileRepositoryProvider), &FileRepository::recentChats); },
    /*autoDispose=*/true);

const Provider<bool> canSendToChatsProvider("canSendToChatsProvider", [](Ref ref) {
    return ref.watch(fileRepositoryProvider)->canSendToChats();
});

// Tells only whether a session exists, not whether Telegram can be reached at the moment.
const Provider<bool> isTelegramConnectedProvider("isTelegramConnectedProvider", [](Ref ref) {
    return ref.watch(telegramSessionProvider).has_value();
});

// --- mirrors

SyncState SyncStateNotifier::build(Ref ref) {
    // Watching the repository makes a new one trigger a new build, which subscribes to that one's
    // state.
    RepositoryPtr repository = ref.watch(fileRepositoryProvider);
    auto alive = lifetime();
    auto subscription = repository->syncState().listen([this, alive](const SyncState& next) {
        // An event may still arrive after this build has ended; `this` must not be used then.
        if (!*alive)
            return;
        // Compared before setState, while state() is still the previous value. Syncing followed by
        // synced counts as completed; synced followed by synced does not, and reloads nothing.
        const bool completed = state().status == SyncStatus::syncing && next.status == SyncStatus::synced;
        setState(next);
        if (completed) {
            // The parameter `ref` of build hides the member function of that name, hence `this->`.
            Ref r = this->ref();
            r.invalidate(allFoldersProvider);
            r.invalidate(allFilesProvider);
            r.invalidate(trashProvider);
        }
    });
    // The listener goes with this build; the repository outlives it in the lambda.
    ref.onDispose([subscription, repository]() mutable { subscription.cancel(); });
    // The value at build time is the starting state; the listener brings the later ones.
    return repository->syncState().value();
}

const NotifierProvider<SyncStateNotifier> syncStateProvider("syncStateProvider");

// Mirrors the repository's list in the same way as the sync state, but a change here reloads no
// other provider.
QList<SkippedImport> SkippedImportsNotifier::build(Ref ref) {
    RepositoryPtr repository = ref.watch(fileRepositoryProvider);
    auto alive = lifetime();
    auto subscription = repository->skippedImports().listen([this, alive](const QList<SkippedImport>& next) {
        if (*alive)
            setState(next);
    });
    ref.onDispose([subscription, repository]() mutable { subscription.cancel(); });
    return repository->skippedImports().value();
}

// Does not touch the state itself: the list shown changes when the repository publishes a new one
// to the listener above.
QCoro::Task<> SkippedImportsNotifier::dismiss() {
    RepositoryPtr repository = ref().read(fileRepositoryProvider);
    co_await repository->dismissSkippedImports();
}

const NotifierProvider<SkippedImportsNotifier> skippedImportsProvider("skippedImportsProvider");

const Provider<EncryptionState> encryptionStateProvider("encryptionStateProvider", [](Ref ref) {
    // encryptionState() is a plain getter that announces nothing, so each change of the sync state
    // serves as the cue to read it again.
    ref.watch(syncStateProvider);
    return ref.watch(fileRepositoryProvider)->encryptionState();
});

const Provider<std::shared_ptr<LocalStreamServer>> streamServerProvider("streamServerProvider", [](Ref ref) {
    // A server is bound to one repository, so a change of session makes a new server and closes
    // the old one.
    auto server = std::make_shared<LocalStreamServer>(ref.watch(fileRepositoryProvider));
    // A dispose callback cannot await, so closing runs detached.
    ref.onDispose([server] { detach(closeServer(server), "stream server close"); });
    return server;
});

// --- download progress

void DownloadProgressNotifier::set(const QString& fileId, double fraction) {
    // The map is copied, changed and published whole, since watchers learn of a change only
    // through setState.
    DownloadProgress next = state();
    next.insert(fileId, fraction);
    setState(std::move(next));
}

// Removing the entry is also what makes cacheSizeProvider measure again when a download is over.
void DownloadProgressNotifier::clear(const QString& fileId) {
    DownloadProgress next = state();
    next.remove(fileId);
    setState(std::move(next));
}

const NotifierProvider<DownloadProgressNotifier> downloadProgressProvider("downloadProgressProvider");

// A wait of zero seconds is still stored as an entry; only none removes it. Removing an id that
// has no entry returns early, so watchers are not woken for nothing.
void DownloadWaitsNotifier::set(const QString& fileId, std::optional<std::chrono::seconds> wait) {
    DownloadWaits next = state();
    if (wait)
        next.insert(fileId, *wait);
    else if (next.remove(fileId) == 0)
        return;
    setState(std::move(next));
}

const NotifierProvider<DownloadWaitsNotifier> downloadWaitsProvider("downloadWaitsProvider");

} // namespace kelpbox
