/*
 * Keeps the files of chosen folders in the local cache and reports how much space they take. A
 * change of the file list, the stored choice being loaded, a newly kept folder, the Wi-Fi setting
 * and, while waiting, a network change all lead to fill(), which lets one run work at a time. A
 * run lists the kept files that have no cached copy, checks the network if required, and downloads
 * them one after another, publishing its progress in OfflineState. Since the controller can go
 * away during an await, its coroutines check the lifetime flag before touching members again.
 */
#include "state/offline/offline_folders.h"

#include "base/async.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"
#include "state/session/onboarding_provider.h"
#include "state/session/telegram_providers.h"
#include "state/settings/preference_writes.h"

#include <QHash>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcOffline, "kelpbox.offline")

namespace kelpbox {

namespace {

// The kept files in file-list order.
QStringList keptFilesInOrder(const QStringList& keptFolderIds, const QList<Folder>& folders,
                             const QList<FileItem>& files) {
    if (keptFolderIds.isEmpty())
        return {};
    QHash<QString, QStringList> children; // parent id ("" for the top level) -> child folder ids
    for (const Folder& f : folders)
        children[f.parentId.value_or(QString())].append(f.id);
    // A folder is expanded once, which ends cycles and covers overlaps: with A and its child B
    // both kept, B is popped first, and skipped when A brings it up again.
    QSet<QString> reached;
    QStringList stack = keptFolderIds;
    while (!stack.isEmpty()) {
        const QString id = stack.takeLast();
        if (reached.contains(id))
            continue;
        reached.insert(id);
        stack.append(children.value(id));
    }
    QStringList out;
    // Looping over the files, not the folders, gives the file-list order that the downloads
    // follow.
    for (const FileItem& file : files)
        if (file.folderId && reached.contains(*file.folderId))
            out.append(file.id);
    return out;
}

QCoro::Task<QSet<QString>> keptIdsOf(QStringList kept, SharedFuture<QList<Folder>> folders,
                                     SharedFuture<QList<FileItem>> files) {
    // With nothing kept the answer is empty at once, without waiting for either list or failing
    // with it.
    if (kept.isEmpty())
        co_return QSet<QString>{};
    const QList<Folder> allFolders = co_await folders;
    const QList<FileItem> allFiles = co_await files;
    co_return filesKeptOffline(kept, allFolders, allFiles);
}

QCoro::Task<DeviceStorage> deviceStorageOf(RepositoryPtr repository, SharedFuture<QSet<QString>> keptIds) {
    const QSet<QString> ids = co_await keptIds;
    DeviceStorage storage;
    storage.cacheBytes = co_await repository->cacheSizeBytes();
    storage.offlineBytes = co_await repository->cachedBytesOf(ids);
    co_return storage;
}

// Shows the file as downloading for as long as the repository works on it. The two notifiers can
// go away separately during the download, so each has its own flag, which the callbacks check
// before using the raw pointer.
QCoro::Task<> downloadIntoCache(Ref ref, QString fileId) {
    RepositoryPtr repository = ref.read(fileRepositoryProvider);
    DownloadProgressNotifier* progress = &ref.notifier(downloadProgressProvider);
    DownloadWaitsNotifier* waits = &ref.notifier(downloadWaitsProvider);
    const std::shared_ptr<bool> alive = progress->lifetime();
    const std::shared_ptr<bool> waitsAlive = waits->lifetime();
    const ProgressCallback onProgress = [progress, alive, fileId](double p) {
        if (*alive)
            progress->set(fileId, p);
    };
    const WaitCallback onWait = [waits, waitsAlive, fileId](std::optional<std::chrono::seconds> wait) {
        if (*waitsAlive)
            waits->set(fileId, wait);
    };
    progress->set(fileId, 0);
    // The failure is held back so that the progress and wait entries are removed on either
    // outcome; the caller gets it afterwards.
    std::exception_ptr failure;
    try {
        co_await repository->downloadFile(fileId, onProgress, onWait);
    } catch (...) {
        failure = std::current_exception();
    }
    if (*alive)
        progress->clear(fileId);
    if (*waitsAlive)
        waits->set(fileId, std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace

// For membership tests; the fill loop calls keptFilesInOrder directly, as a set would lose the
// order.
QSet<QString> filesKeptOffline(const QStringList& keptFolderIds, const QList<Folder>& folders,
                               const QList<FileItem>& files) {
    const QStringList ids = keptFilesInOrder(keptFolderIds, folders, files);
    return QSet<QString>(ids.begin(), ids.end());
}

OfflineState OfflineController::build(Ref ref) {
    const auto alive = lifetime();
    ref.listen(allFilesProvider, [this, alive](const auto&, const auto&) {
        if (*alive)
            detach(fill(), "offline fill");
    });
    ref.onDispose([this] { networkChanges_.cancel(); });
    ref.listen(telegramSessionProvider, [this, alive](const OptionalSession& previous, const OptionalSession& next) {
        // Only going from a session to none is a sign-out. A start without a session has no
        // previous one and must not erase the stored folders.
        if (*alive && previous && !next)
            detach(forget(), "forgetting offline folders");
    });
    detach(load(), "loading offline folders");
    return OfflineState{};
}

// Edits a copy and publishes it once, so watchers never see a half-made change of several fields.
void OfflineController::update(const std::function<void(OfflineState&)>& change) {
    OfflineState next = state();
    change(next);
    setState(std::move(next));
}

QCoro::Task<> OfflineController::load() {
    const auto alive = lifetime();
    auto store = co_await openAfterBuild(alive, ref().read(preferencesProvider));
    if (!*alive)
        co_return;
    if (store) {
        const QStringList folders = store->getStringList(kOfflineFoldersKey).value_or(QStringList{});
        // Until the user has chosen otherwise, downloads wait for an unmetered network.
        const bool wifiOnly = store->getBool(kOfflineWifiOnlyKey).value_or(true);
        update([&](OfflineState& s) {
            s.folderIds = folders;
            s.folderIds.removeDuplicates();
            s.wifiOnly = wifiOnly;
        });
    }
    // Completed even when no store could be opened, and before the fill, so that waiting for the
    // choice doesn't mean waiting for the downloads.
    loaded_.complete();
    co_await fill();
}

QCoro::Task<> OfflineController::forget() {
    // The state is emptied before the stored keys are removed: a run in progress sees no folders
    // before its next file and stops.
    setState(OfflineState{});
    const QStringList keys{kOfflineFoldersKey, kOfflineWifiOnlyKey};
    co_await removePreferences(ref().read(preferencesProvider), keys);
}

QCoro::Task<> OfflineController::setKept(QString folderId, bool kept) {
    const auto alive = lifetime();
    update([&](OfflineState& s) {
        if (kept && !s.folderIds.contains(folderId))
            s.folderIds.append(folderId);
        else if (!kept)
            s.folderIds.removeAll(folderId);
    });
    co_await writePreference(ref().read(preferencesProvider), kOfflineFoldersKey, state().folderIds);
    if (!*alive)
        co_return;
    // Marking waits for the fill, unless a run is already going on: fill() then only notes the
    // request and returns.
    if (kept)
        co_await fill();
    if (*alive)
        ref().invalidate(deviceStorageProvider);
}

QCoro::Task<> OfflineController::setWifiOnly(bool value) {
    const auto alive = lifetime();
    update([&](OfflineState& s) { s.wifiOnly = value; });
    co_await writePreference(ref().read(preferencesProvider), kOfflineWifiOnlyKey, value);
    // Needed for both values: switching the setting off releases a run that was waiting for Wi-Fi.
    if (*alive)
        co_await fill();
}

QCoro::Task<> OfflineController::fill() {
    // Three requests during a run only set the flag three times and cause one further run. Their
    // callers return before that run has happened.
    if (filling_) {
        fillAgain_ = true;
        co_return;
    }
    const auto alive = lifetime();
    filling_ = true;
    try {
        do {
            // Cleared before the run, not after it, or a request made meanwhile would be lost.
            fillAgain_ = false;
            ++fillRuns_;
            co_await fillOnce();
        } while (*alive && fillAgain_);
    } catch (...) {
        // Left set, the flag would turn every later request into a note that no run picks up.
        if (*alive)
            filling_ = false;
        throw;
    }
    if (*alive)
        filling_ = false;
}

QCoro::Task<> OfflineController::fillOnce() {
    const auto alive = lifetime();
    if (state().folderIds.isEmpty() || !ref().read(telegramSessionProvider))
        co_return;
    // Both futures are taken before the first await, so nothing of this object is needed between
    // the two and one lifetime check after them is enough.
    auto foldersLoad = ref().container().future(allFoldersProvider);
    auto filesLoad = ref().container().future(allFilesProvider);
    const QList<Folder> folders = co_await foldersLoad;
    const QList<FileItem> files = co_await filesLoad;
    if (!*alive)
        co_return;
    RepositoryPtr repository = ref().read(fileRepositoryProvider);
    QStringList missing;
    // The list is fixed for this run; folders marked meanwhile are picked up by the further run
    // that setKept asks for.
    for (const QString& id : keptFilesInOrder(state().folderIds, folders, files)) {
        const std::optional<QString> cached = co_await repository->cachedFile(id);
        if (!*alive)
            co_return;
        if (!cached)
            missing.append(id);
    }

    // The network matters only if something is missing, and it is asked once per run, before the
    // first download.
    if (!missing.isEmpty() && state().wifiOnly) {
        auto network = ref().read(networkStatusProvider);
        const bool unmetered = co_await network->onUnmeteredNetwork();
        if (!*alive)
            co_return;
        if (!unmetered) {
            update([&](OfflineState& s) {
                s.remaining = int(missing.size());
                s.waitingForWifi = true;
            });
            // The run ends here; the subscription starts a new one when the network changes, and
            // that run checks the network again.
            waitForNetwork(true);
            co_return;
        }
    }
    waitForNetwork(false);
    update([&](OfflineState& s) {
        s.remaining = int(missing.size());
        s.paused = false;
        s.waitingForWifi = false;
    });

    const KeptFileDownloader download = ref().read(keptFileDownloaderProvider);
    for (const QString& id : missing) {
        // Checked before each file, since a sign-out or unmarking the last folder can empty the
        // list during a download.
        if (!*alive || state().folderIds.isEmpty())
            co_return;
        try {
            co_await download(id);
        } catch (...) {
            // A failed download pauses the fill; the next event retries it.
            qCInfo(lcOffline).noquote() << "download of" << id << "failed:" << errorText(std::current_exception());
            if (*alive)
                update([](OfflineState& s) { s.paused = true; });
            co_return;
        }
        if (!*alive)
            co_return;
        // A sign-out during the download resets the count to 0, and without the lower bound it
        // would become -1.
        update([](OfflineState& s) { s.remaining = std::max(0, s.remaining - 1); });
    }
    ref().invalidate(deviceStorageProvider);
}

// Holds at most one subscription, however many runs in a row find a metered network.
void OfflineController::waitForNetwork(bool wait) {
    if (!wait) {
        networkChanges_.cancel();
        // An empty subscription makes the test below read as not listening, so a later wait can
        // subscribe again.
        networkChanges_ = Subscription();
        return;
    }
    if (networkChanges_)
        return;
    const auto alive = lifetime();
    networkChanges_ = ref().read(networkStatusProvider)->listenChanges([this, alive] {
        if (*alive)
            detach(fill(), "offline fill");
    });
}

const NotifierProvider<OfflineController> offlineProvider("offlineProvider");

const Provider<QStringList> keptFolderIdsProvider("keptFolderIdsProvider",
                                                  [](Ref ref) { return ref.watch(offlineProvider).folderIds; });

const FutureProvider<QSet<QString>> offlineFileIdsProvider("offlineFileIdsProvider", [](Ref ref) {
    QStringList kept = ref.watch(keptFolderIdsProvider);
    // The watches only make this run again when a list changes; the lists themselves come from the
    // futures.
    ref.watch(allFoldersProvider);
    ref.watch(allFilesProvider);
    ProviderContainer& c = ref.container();
    return keptIdsOf(std::move(kept), c.future(allFoldersProvider), c.future(allFilesProvider));
});

const FutureProvider<DeviceStorage> deviceStorageProvider("deviceStorageProvider", [](Ref ref) {
    RepositoryPtr repository = ref.watch(fileRepositoryProvider);
    ref.watch(offlineFileIdsProvider);
    // Here too the value is unused: a new cache size is the signal to measure again.
    ref.watch(cacheSizeProvider);
    return deviceStorageOf(std::move(repository), ref.container().future(offlineFileIdsProvider));
});

const Provider<KeptFileDownloader> keptFileDownloaderProvider("keptFileDownloaderProvider", [](Ref ref) {
    return KeptFileDownloader([ref](QString fileId) { return downloadIntoCache(ref, std::move(fileId)); });
});

} // namespace kelpbox
