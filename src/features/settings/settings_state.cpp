/*
 * Connects the settings pages to the providers. Each state object subscribes in bind() and copies
 * what it needs into plain members in refresh(), so the property getters never touch the
 * container. Changes go the other way: a setter checks its input, starts a task on a notifier or
 * action and returns it to QML, and the page is updated by the provider it watches, not by the
 * setter.
 */
#include "features/settings/settings_state.h"

#include "core/bridge/qml_task.h"
#include "features/settings/settings_texts.h"
#include "state/actions/file_actions.h"
#include "state/drive/file_providers.h"
#include "state/offline/download_limit.h"
#include "state/offline/download_policy.h"
#include "state/offline/offline_folders.h"
#include "base/errors.h"
#include "state/session/telegram_providers.h"

namespace kelpbox {

namespace {

// A value still loading or failed without data becomes the fallback, by default an empty one, so
// refresh() can go on with the other figures.
template <typename T>
T valueOr(const AsyncValue<T>& v, T fallback = {}) {
    return v.valueOrNull() ? *v.valueOrNull() : fallback;
}

// Walks the fixed list of kinds, so the names come in the same order whatever the order of the
// set.
QStringList kindNames(const AutoDownloadKinds& kinds) {
    QStringList names;
    for (AutoDownloadKind::Value kind : AutoDownloadKind::all)
        if (kinds.contains(kind))
            names.append(AutoDownloadKind(kind).name());
    return names;
}

// The settings use 0 for "no limit" while the provider uses an empty optional. A negative number
// also counts as no limit.
DownloadLimit limitOf(qint64 bytes) {
    return bytes > 0 ? DownloadLimit(bytes) : std::nullopt;
}

// The helpers here take the container and not the page object, so a page closed while one of them
// waits is not touched afterwards.
QCoro::Task<> setLimitIn(ProviderContainer* c, DownloadLimit limit) {
    co_await c->notifier(downloadLimitProvider).set(limit);
    // Only after the new limit is set, so that the figures are worked out again under it. The page
    // watches this provider and refreshes in turn.
    c->invalidate(deviceStorageProvider);
}

QCoro::Task<bool> clearIn(ProviderContainer* c) {
    // The ids to spare must be known before anything is deleted. If this wait fails, the exception
    // leaves the coroutine and clearCache() is not reached.
    const QSet<QString> keep = co_await c->future(offlineFileIdsProvider);
    co_await c->read(fileActionsProvider)->clearCache(keep);
    c->invalidate(deviceStorageProvider);
    co_return !keep.isEmpty();
}

// The unreachable co_return is what makes this a coroutine. Without it the throw would hit the
// caller directly instead of being carried by the task, and settled() would never get to report
// it.
QCoro::Task<> refused(QString why) {
    throw ArgumentError(why);
    co_return;
}

} // namespace

// ---- StorageSettings -------------------------------------------------------

void StorageSettings::bind() {
    // Every provider that refresh() reads is listed here. A new read there needs its watch here,
    // or the page would keep showing the old value.
    watch(cacheSizeProvider);
    watch(trashProvider);
    watch(keptFolderIdsProvider);
    watch(allFoldersProvider);
    watch(allFilesProvider);
    watch(deviceStorageProvider);
    watch(downloadLimitProvider);
    watch(downloadPolicyProvider);
    watch(offlineProvider);
}

void StorageSettings::refresh() {
    ProviderContainer& c = *container();
    const QList<Folder> folders = valueOr(c.read(allFoldersProvider));
    const QList<FileItem> files = valueOr(c.read(allFilesProvider));
    const QStringList kept = c.read(keptFolderIdsProvider);
    summary_ = storageSummary(valueOr<std::int64_t>(c.read(cacheSizeProvider), 0), kept, folders);
    // The qualifier is needed: inside the class, the plain name finds the getter of the same name,
    // which takes no argument.
    trashSubtitle_ = kelpbox::trashSubtitle(int(valueOr(c.read(trashProvider)).size()));

    const AsyncValue<DeviceStorage> figures = c.read(deviceStorageProvider);
    const DownloadLimit limit = c.read(downloadLimitProvider);
    // Points into `figures`, which therefore has to stay a named variable until the last use of
    // ds.
    const DeviceStorage* ds = figures.valueOrNull();
    figuresLoaded_ = ds != nullptr;
    // 0 may also mean that the figures are not there yet; figuresLoaded_ tells the two cases
    // apart.
    otherBytes_ = ds ? ds->other() : 0;
    totalText_ = ds ? formatBytes(ds->cacheBytes) : QStringLiteral("…");
    // The kept files are shown without " of <limit>"; only the row for the other files, next, is
    // given the limit.
    keptSubtitle_ = sizeRowSubtitle(ds ? std::optional(ds->offlineBytes) : std::nullopt, std::nullopt);
    otherSubtitle_ = sizeRowSubtitle(ds ? std::optional(ds->other()) : std::nullopt, limit);
    limit_ = limit.value_or(0);
    limitLabel_ = downloadLimitLabel(limit);

    const DownloadPolicy policy = c.read(downloadPolicyProvider);
    mobileKinds_ = kindNames(policy.mobile);
    wifiKinds_ = kindNames(policy.wifi);
    mobileLabel_ = autoDownloadKindsLabel(policy.mobile);
    wifiLabel_ = autoDownloadKindsLabel(policy.wifi);
    maxBytes_ = policy.maxBytes;
    maxLabel_ = autoDownloadSizeLabel(policy.maxBytes);

    const OfflineState offline = c.read(offlineProvider);
    wifiOnly_ = offline.wifiOnly;
    statusLine_ = offlineStatusLine(offline);
    keptFolders_.clear();
    for (const KeptFolderRow& row : keptFolderRows(offline.folderIds, folders, files))
        keptFolders_.append(QVariantMap{{QStringLiteral("id"), row.id},
                                        {QStringLiteral("name"), row.name},
                                        {QStringLiteral("subtitle"), countedNoun(row.files, QStringLiteral("file"))}});
}

// Uses the same conversion as setLimit(), so a choice's label matches the limit that choosing it
// sets.
QString StorageSettings::limitLabelOf(qint64 bytes) const {
    return downloadLimitLabel(limitOf(bytes));
}

QString StorageSettings::sizeLabelOf(qint64 bytes) const {
    return autoDownloadSizeLabel(bytes);
}

// The value is the kind's name, which setAutoDownload() turns back into a kind and which
// mobileKinds and wifiKinds list, so QML can compare them directly.
QVariantList StorageSettings::autoDownloadKinds() const {
    QVariantList out;
    for (AutoDownloadKind::Value v : AutoDownloadKind::all) {
        const AutoDownloadKind kind(v);
        out.append(QVariantMap{{QStringLiteral("value"), kind.name()},
                               {QStringLiteral("label"), kind.label()},
                               {QStringLiteral("icon"), kind.icon()}});
    }
    return out;
}

QCoro::QmlTask StorageSettings::setLimit(qint64 bytes) {
    // Even a call that cannot run returns a task, so QML handles a refusal like any other failed
    // change.
    if (!container())
        return settled(refused(QStringLiteral("Not mounted")));
    return settled(setLimitIn(container(), limitOf(bytes)));
}

QCoro::QmlTask StorageSettings::setAutoDownload(const QString& kind, bool on, bool wifi) {
    const auto k = AutoDownloadKind::fromName(kind);
    if (!container() || !k)
        return settled(refused(QStringLiteral("Unknown kind %1").arg(kind)));
    return settled(container()->notifier(downloadPolicyProvider).set(*k, on, wifi));
}

QCoro::QmlTask StorageSettings::setMaxBytes(qint64 bytes) {
    // Unlike setLimit(), 0 has no special meaning here and is refused along with negative sizes.
    if (!container() || bytes <= 0)
        return settled(refused(QStringLiteral("Not a size")));
    return settled(container()->notifier(downloadPolicyProvider).setMaxBytes(bytes));
}

QCoro::QmlTask StorageSettings::setWifiOnly(bool on) {
    if (!container())
        return settled(refused(QStringLiteral("Not mounted")));
    return settled(container()->notifier(offlineProvider).setWifiOnly(on));
}

QCoro::QmlTask StorageSettings::stopKeeping(const QString& folderId) {
    if (!container())
        return settled(refused(QStringLiteral("Not mounted")));
    return settled(container()->notifier(offlineProvider).setKept(folderId, false));
}

QCoro::QmlTask StorageSettings::clearDownloads() {
    if (!container())
        return settled(refused(QStringLiteral("Not mounted")));
    // The lambda turns the bool from clearIn() into the value QML receives: true when at least one
    // file id was on the list to keep.
    return settled<bool>(clearIn(container()), [](const bool& keptAny) { return QVariant(keptAny); });
}

// ---- SortRulesState --------------------------------------------------------

void SortRulesState::bind() {
    watch(sortRulesProvider);
    watch(allFoldersProvider);
    watch(forwardTargetProvider);
}

void SortRulesState::refresh() {
    ProviderContainer& c = *container();
    const SortRules rules = valueOr(c.read(sortRulesProvider));
    const QList<Folder> folders = valueOr(c.read(allFoldersProvider));
    // Means that no kind has a rule. The rows below are still filled, one for each kind.
    empty_ = rules.empty();
    intro_ = sortRulesIntro(c.read(forwardTargetProvider));
    rows_.clear();
    // Relies on the kinds being numbered from 0 to count - 1 without gaps; that numbering is also
    // the order of the page.
    for (int i = 0; i < FileKind::count; ++i) {
        const FileKind kind{FileKind::Value(i)};
        rows_.append(QVariantMap{{QStringLiteral("kind"), i},
                                 {QStringLiteral("name"), kind.name()},
                                 {QStringLiteral("label"), fileKindLabel(kind)},
                                 {QStringLiteral("icon"), fileKindIcon(kind)},
                                 {QStringLiteral("destination"), sortDestinationText(rules, kind, folders)},
                                 {QStringLiteral("hasRule"), rules.count(FileKind::Value(kind)) > 0}});
    }
}

QString SortRulesState::sortedText(int moved) const {
    return sortedSnackText(moved);
}

// ---- OfflineKeeper ---------------------------------------------------------

void OfflineKeeper::bind() {
    // Observing is the whole purpose here: refresh() reads nothing, and the subscriptions last as
    // long as this object does.
    watch(offlineProvider);
    watch(downloadLimitProvider);
}

} // namespace kelpbox
