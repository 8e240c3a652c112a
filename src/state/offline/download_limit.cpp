/*
 * Holds the size limit of the download cache and trims the cache to it after the stored limit
 * loads, after the limit changes and after a download ends. The default applies until the stored
 * value is read. Trims triggered by downloads wait for that read, and files kept offline or still
 * downloading are passed along as ones to keep.
 */
#include "state/offline/download_limit.h"

#include "state/drive/file_providers.h"
#include "state/offline/offline_folders.h"
#include "state/session/onboarding_provider.h"
#include "state/settings/preference_writes.h"

namespace kelpbox {

DownloadLimit DownloadLimitController::build(Ref ref) {
    const auto alive = lifetime();
    ref.listen(downloadProgressProvider, [this, alive](const DownloadProgress& previous, const DownloadProgress& next) {
        if (!*alive)
            return;
        // An id present before and absent now marks an ended download: from {a, b} to {b}, a has
        // ended. One trim serves the whole change, hence the return.
        for (auto it = previous.begin(); it != previous.end(); ++it)
            if (!next.contains(it.key())) {
                // A download ended; its outcome does not matter here.
                detach(enforceAfterLoad(), "cache trim");
                return;
            }
    });
    loaded_ = SharedFuture<>::fromTask(load());
    return kDefaultDownloadLimit;
}

QCoro::Task<> DownloadLimitController::load() {
    const auto alive = lifetime();
    auto store = co_await openAfterBuild(alive, ref().read(preferencesProvider));
    if (!*alive)
        co_return;
    if (store) {
        // A stored value below 1 means no limit, matching the 0 that set writes for none. With
        // nothing stored the default stays.
        if (const auto stored = store->getInt(kDownloadLimitKey))
            setState(*stored < 1 ? DownloadLimit() : DownloadLimit(*stored));
    }
    co_await enforce();
}

QCoro::Task<> DownloadLimitController::enforceAfterLoad() {
    // A trim before the stored limit is read could cut a cache the user let grow.
    const auto alive = lifetime();
    SharedFuture<> loaded = loaded_;
    try {
        co_await loaded;
    } catch (...) {
        // The loader's own trim failed; this trim still runs.
    }
    if (*alive)
        co_await enforce();
}

QCoro::Task<> DownloadLimitController::set(DownloadLimit limit) {
    const auto alive = lifetime();
    // The state changes before the write, so the new limit shows without waiting for storage.
    setState(limit);
    co_await writePreference(ref().read(preferencesProvider), kDownloadLimitKey,
                             QVariant::fromValue<qlonglong>(limit.value_or(0)));
    if (*alive)
        co_await enforce();
}

QCoro::Task<> DownloadLimitController::enforce() {
    const DownloadLimit limit = state();
    if (!limit)
        co_return;
    const auto alive = lifetime();
    ProviderContainer* c = &ref().container();
    // Kept-offline ids from the stored choice and loaded lists, never from
    // a choice or lists still loading.
    co_await ref().notifier(offlineProvider).loaded();
    if (!*alive)
        co_return;
    QSet<QString> keep = co_await c->future(offlineFileIdsProvider);
    if (!*alive)
        co_return;
    // Read after the waits above, so downloads that began meanwhile are kept too.
    const DownloadProgress running = ref().read(downloadProgressProvider);
    for (auto it = running.begin(); it != running.end(); ++it)
        keep.insert(it.key());
    RepositoryPtr repository = ref().read(fileRepositoryProvider);
    co_await repository->trimCache(*limit, keep);
    if (!*alive)
        co_return;
    // The trim may have removed files, so cached paths and the total size must be read anew.
    c->invalidateFamily(cachedFileProvider);
    c->invalidate(cacheSizeProvider);
}

const NotifierProvider<DownloadLimitController> downloadLimitProvider("downloadLimitProvider");

QString downloadLimitLabel(DownloadLimit limit) {
    if (!limit)
        return QStringLiteral("No limit");
    // Whole units of 2^30 bytes, rounded down: 5368709120 gives "5 GB", and one and a half units
    // give "1 GB".
    return QString::number(*limit / (std::int64_t(1) << 30)) + QStringLiteral(" GB");
}

} // namespace kelpbox
