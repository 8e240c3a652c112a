#pragma once

// Folders kept offline: every file in them or below them is downloaded into
// the local cache by a background loop, and spared when the cache is trimmed.

#include "base/async.h"
#include "base/observable.h"

#include "models/drive_records.h"
#include "providers/provider_container.h"

#include <QCoroTask>
#include <QSet>
#include <QStringList>

#include <functional>

namespace kelpbox {

struct OfflineState {
    QStringList folderIds; // a set, in the order the folders were added
    int remaining = 0;     // files still to download in the current fill
    bool paused = false;   // the last fill stopped on a failed download
    bool wifiOnly = true;
    bool waitingForWifi = false;

    bool operator==(const OfflineState&) const = default;
};

inline const QString kOfflineFoldersKey = QStringLiteral("offline_folders");
inline const QString kOfflineWifiOnlyKey = QStringLiteral("offline_wifi_only");

class OfflineController : public Notifier<OfflineState> {
public:
    OfflineState build(Ref ref) override;

    // Marks or unmarks a folder; marking downloads what it now covers.
    // Unmarking leaves cached files until the cache is trimmed or cleared.
    QCoro::Task<> setKept(QString folderId, bool kept);
    QCoro::Task<> setWifiOnly(bool value);
    // One run at a time: a request during a run folds into one more run.
    QCoro::Task<> fill();

    // How many runs of the fill loop have started; for tests and diagnostics.
    int fillRuns() const { return fillRuns_; }
    // Completes once the stored choice has been read (or found unreadable).
    SharedFuture<> loaded() const { return loaded_.future(); }

private:
    QCoro::Task<> load();
    QCoro::Task<> forget();
    QCoro::Task<> fillOnce();
    void waitForNetwork(bool wait);
    void update(const std::function<void(OfflineState&)>& change);

    Completer<> loaded_;
    bool filling_ = false;
    bool fillAgain_ = false;
    int fillRuns_ = 0;
    Subscription networkChanges_;
};
extern const NotifierProvider<OfflineController> offlineProvider;

// The ids of the files in a kept folder or any folder below it, in file-list
// order. Files of the top level never count; a cycle of parents ends the walk.
QSet<QString> filesKeptOffline(const QStringList& keptFolderIds, const QList<Folder>& folders,
                               const QList<FileItem>& files);

// Only the kept folder ids, so their watchers ignore the loop's counters.
extern const Provider<QStringList> keptFolderIdsProvider;
extern const FutureProvider<QSet<QString>> offlineFileIdsProvider;

struct DeviceStorage {
    std::int64_t cacheBytes = 0;
    // What clearing can free: the cache less its thumbnails.
    std::int64_t clearableBytes = 0;
    std::int64_t offlineBytes = 0;
    // What Clear removes: the clearable bytes that are not kept offline.
    std::int64_t other() const {
        return std::clamp<std::int64_t>(clearableBytes - offlineBytes, 0, clearableBytes);
    }

    bool operator==(const DeviceStorage&) const = default;
};
extern const FutureProvider<DeviceStorage> deviceStorageProvider;

// Downloads one file into the cache, publishing its progress like any other
// download; fails when the download fails.
using KeptFileDownloader = std::function<QCoro::Task<>(QString fileId)>;
extern const Provider<KeptFileDownloader> keptFileDownloaderProvider;

} // namespace kelpbox
