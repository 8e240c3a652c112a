#pragma once

// The root of the drive state: the one repository chosen by the saved
// session, and the base lists and values read from it. Everything else the
// screens show is derived from these.

#include "base/observable.h"

#include "data/repository/file_repository.h"
#include "data/local/stream/local_stream_server.h"
#include "providers/provider_container.h"
#include "state/session/telegram_providers.h"

#include <QMap>

#include <functional>
#include <memory>

namespace kelpbox {

using RepositoryPtr = std::shared_ptr<FileRepository>;

// Builds the drive of a saved session: the storage back end for its kind and
// the Telegram repository over it. Tests give their own.
using TelegramRepositoryFactory = std::function<RepositoryPtr(
    const TelegramSession& session, const std::optional<QString>& sessionPath, const OptionalCredentials& credentials)>;
extern const Provider<TelegramRepositoryFactory> telegramRepositoryFactoryProvider;
// The demo drive; tests give their own.
extern const Provider<std::function<RepositoryPtr()>> demoRepositoryFactoryProvider;

extern const Provider<RepositoryPtr> fileRepositoryProvider;

extern const FutureProvider<QList<FileItem>> allFilesProvider;
extern const FutureProvider<QList<Folder>> allFoldersProvider;
extern const FutureProvider<QList<TrashedItem>> trashProvider;
extern const FutureProvider<QList<PausedUpload>> pausedUploadsProvider;
extern const FutureProvider<SortRules> sortRulesProvider;
extern const FutureProvider<std::int64_t> cacheSizeProvider;
extern const FutureProviderFamily<std::optional<QString>> cachedFileProvider;
extern const FutureProviderFamily<std::optional<QString>> thumbnailProvider;
extern const FutureProvider<QList<ChatTarget>> recentChatsProvider;
extern const Provider<bool> canSendToChatsProvider;
extern const Provider<bool> isTelegramConnectedProvider;

// Mirrors the repository's sync state; a sync that goes from syncing to
// synced reloads the folders, files and trash.
class SyncStateNotifier : public Notifier<SyncState> {
public:
    SyncState build(Ref ref) override;
};
extern const NotifierProvider<SyncStateNotifier> syncStateProvider;

class SkippedImportsNotifier : public Notifier<QList<SkippedImport>> {
public:
    QList<SkippedImport> build(Ref ref) override;
    QCoro::Task<> dismiss();
};
extern const NotifierProvider<SkippedImportsNotifier> skippedImportsProvider;

extern const Provider<EncryptionState> encryptionStateProvider;
extern const Provider<std::shared_ptr<LocalStreamServer>> streamServerProvider;

using DownloadProgress = QMap<QString, double>;
// Fraction done of each download that runs; a new map on every change.
class DownloadProgressNotifier : public Notifier<DownloadProgress> {
public:
    DownloadProgress build(Ref) override { return {}; }
    void set(const QString& fileId, double fraction);
    void clear(const QString& fileId);
};
extern const NotifierProvider<DownloadProgressNotifier> downloadProgressProvider;

using DownloadWaits = QMap<QString, std::chrono::seconds>;
// The wait Telegram asked of each download that sits one out; a new map on every change.
class DownloadWaitsNotifier : public Notifier<DownloadWaits> {
public:
    DownloadWaits build(Ref) override { return {}; }
    // None: the download goes on.
    void set(const QString& fileId, std::optional<std::chrono::seconds> wait);
};
extern const NotifierProvider<DownloadWaitsNotifier> downloadWaitsProvider;

} // namespace kelpbox
