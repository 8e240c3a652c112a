/*
 * Lets QML reach typed providers by name. A static table maps each name to an entry of three
 * functions, read, observe and invalidate, which take the container and a text argument. The entry
 * helpers build these from two parts: how the argument selects a provider, and how its value
 * becomes a QmlSnapshot, with the plain overloads turning C++ values into QVariants. ProviderWatch
 * gets an entry together with the app's container from boundQmlProvider, reads it, then observes
 * it for changes.
 */
#include "core/bridge/qml_providers.h"

#include "core/bridge/app_bridge.h"
#include "core/bridge/qml_values.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/offline/download_policy.h"
#include "state/search/search_providers.h"
#include "state/selection/selection_provider.h"
#include "state/settings/getting_started_provider.h"
#include "state/storage/storage_provider.h"
#include "state/session/account_sign_in_controller.h"
#include "state/session/onboarding_provider.h"
#include "state/session/telegram_connect_provider.h"
#include "state/session/telegram_providers.h"
#include "state/settings/app_lock_providers.h"

#include <QHash>
#include <QQmlEngine>

namespace kelpbox {

namespace {

// The snapshot templates below pick one of these overloads by the provider's value type. An
// overload for a new type has to stand above those templates: argument-dependent lookup does not
// search this unnamed namespace, so one declared later would not be found.
QVariant plain(bool v) { return v; }
QVariant plain(int v) { return v; }
QVariant plain(const QString& v) { return v; }
QVariant plain(const std::optional<FileItem>& v) { return toQml(v); }
QVariant plain(const std::optional<std::int64_t>& v) {
    // An empty optional becomes an explicit null, since an invalid QVariant would reach QML as
    // undefined. The test is for presence, so a stored 0 stays 0.
    return v ? QVariant::fromValue<qint64>(*v) : QVariant::fromValue(nullptr);
}
QVariant plain(const SearchResults& v) {
    return QVariantMap{{QStringLiteral("folders"), toQml(v.folders)}, {QStringLiteral("files"), toQml(v.files)}};
}
QVariant plain(const OrderedIdSet& v) { return v.ids(); }
// A QSet has no defined order, so neither has this list: QML can test whether an id is in it but
// must not rely on positions.
QVariant plain(const QSet<QString>& v) { return QStringList(v.begin(), v.end()); }
QVariant plain(SearchCategory v) { return searchCategoryName(v); }
QVariant plain(ViewMode v) { return viewModeName(v); }
QVariant plain(const SortSpec& v) {
    return QVariantMap{{QStringLiteral("sortBy"), sortByName(v.sortBy)}, {QStringLiteral("ascending"), v.ascending}};
}
QVariant plain(const std::optional<QString>& v) { return toQml(v); }
QVariant plain(const OptionalSession& v) { return toQml(v); }
QVariant plain(const SyncState& v) { return toQml(v); }
QVariant plain(const AccountSignInState& v) { return toQml(v); }
QVariant plain(const TelegramConnectState& v) { return toQml(v); }
// std::int64_t is long on some platforms while qint64 is long long, so naming the type stores the
// same QVariant type on each of them.
QVariant plain(std::int64_t v) { return QVariant::fromValue<qint64>(v); }
QVariant plain(const DownloadProgress& v) {
    QVariantMap m;
    for (auto it = v.begin(); it != v.end(); ++it)
        m.insert(it.key(), it.value());
    return m;
}
QVariant plain(const EncryptionState& v) {
    // Without a default case, compilers can warn when a new state has no text here.
    switch (v) {
    case EncryptionState::off: return QStringLiteral("off");
    case EncryptionState::on: return QStringLiteral("on");
    case EncryptionState::locked: return QStringLiteral("locked");
    case EncryptionState::unsupported: return QStringLiteral("unsupported");
    }
    // Reached only by a value outside the four states; QML sees undefined.
    return {};
}
// Null when nothing holds the file back.
QVariant plain(const std::optional<DownloadHold>& v) {
    if (!v)
        return QVariant::fromValue(nullptr);
    return QVariantMap{{QStringLiteral("message"), v->message()},
                       {QStringLiteral("kind"), v->kind.name()},
                       {QStringLiteral("onWifi"), v->onWifi}};
}
template <typename T>
QVariant plain(const QList<T>& v) {
    return toQml(v);
}

// A plain value is there as soon as it is read, so the snapshot is never loading and carries no
// error.
QmlSnapshot syncSnapshot(const auto& v) {
    return {plain(v), false, true, {}};
}

// The fields are filled independently, so a snapshot can hold a value together with the loading
// flag or an error if the AsyncValue does. Having a value differs from the value being null: a
// downloadHoldProvider that finished with no hold gives hasValue true and value null, while one
// still on its first load gives hasValue false and leaves value undefined.
template <typename V>
QmlSnapshot asyncSnapshot(const AsyncValue<V>& v) {
    QmlSnapshot s;
    s.loading = v.isLoading();
    s.hasValue = v.hasValue();
    if (v.valueOrNull())
        s.value = plain(*v.valueOrNull());
    if (v.hasError())
        s.error = v.errorText();
    return s;
}

// `select(arg)` gives the provider to use; `snapshot` converts its value.
template <typename Select, typename Snapshot>
QmlProvider entry(Select select, Snapshot snapshot) {
    // Each function keeps its own copy of select and calls it anew, so the entry holds no state
    // for an argument and can serve many watchers at once.
    return {[select, snapshot](ProviderContainer& c, const QString& arg) {
                try {
                    return snapshot(c.read(select(arg)));
                } catch (...) {
                    // Failures in selecting, reading or converting all end here and become the
                    // snapshot's error text, so read does not pass them on to its caller.
                    return QmlSnapshot{{}, false, false, errorText(std::current_exception())};
                }
            },
            [select](ProviderContainer& c, const QString& arg, std::function<void()> fn) {
                // Not guarded like read: an exception goes to the caller. ProviderWatch catches it
                // and shows the error its earlier read returned. The caller must keep the returned
                // subscription for as long as it wants fn to be called.
                return c.observe(select(arg), fn);
            },
            [select](ProviderContainer& c, const QString& arg) { c.invalidate(select(arg)); }};
}

// For a single provider with a plain value; the argument is ignored. The provider is captured by
// reference, so it must live as long as the table, and a temporary must not be passed. The
// explicit return type keeps the lambda from returning a copy.
template <typename P>
QmlProvider syncEntry(const P& p) {
    return entry([&p](const QString&) -> const P& { return p; }, [](const auto& v) { return syncSnapshot(v); });
}

// Selects like syncEntry, but for a provider whose value is an AsyncValue, so loading and failure
// reach QML too.
template <typename P>
QmlProvider futureEntry(const P& p) {
    return entry([&p](const QString&) -> const P& { return p; }, [](const auto& v) { return asyncSnapshot(v); });
}

// The argument picks the family member: reading thumbnailProvider with "a1" reads
// thumbnailProvider("a1") and converts its AsyncValue. The member is returned by value because f
// may build it on the spot.
template <typename F>
QmlProvider familyEntry(const F& f) {
    return entry([&f](const QString& arg) { return f(arg); }, [](const auto& v) { return asyncSnapshot(v); });
}

// A family of plain values; the argument "" stands for none.
template <typename F>
QmlProvider syncFamilyEntry(const F& f) {
    return entry([&f](const QString& arg) { return f(arg); }, [](const auto& v) { return syncSnapshot(v); });
}

// Built on the first lookup and never changed afterwards, which keeps pointers to its entries
// valid. A row's helper must match its provider: futureEntry and familyEntry need an AsyncValue,
// the sync ones a type with a plain overload. If a name is listed twice, the later row replaces
// the earlier.
const QHash<QString, QmlProvider>& table() {
    static const QHash<QString, QmlProvider> t = {
        {QStringLiteral("allFilesProvider"), futureEntry(allFilesProvider)},
        {QStringLiteral("allFoldersProvider"), futureEntry(allFoldersProvider)},
        {QStringLiteral("trashProvider"), futureEntry(trashProvider)},
        {QStringLiteral("pausedUploadsProvider"), futureEntry(pausedUploadsProvider)},
        {QStringLiteral("cacheSizeProvider"), futureEntry(cacheSizeProvider)},
        {QStringLiteral("cachedFileProvider"), familyEntry(cachedFileProvider)},
        {QStringLiteral("thumbnailProvider"), familyEntry(thumbnailProvider)},
        // The argument is downloadHoldKey(id, name, size).
        {QStringLiteral("downloadHoldProvider"), familyEntry(downloadHoldProvider)},
        {QStringLiteral("syncStateProvider"), syncEntry(syncStateProvider)},
        {QStringLiteral("encryptionStateProvider"), syncEntry(encryptionStateProvider)},
        {QStringLiteral("canSendToChatsProvider"), syncEntry(canSendToChatsProvider)},
        {QStringLiteral("isTelegramConnectedProvider"), syncEntry(isTelegramConnectedProvider)},
        {QStringLiteral("downloadProgressProvider"), syncEntry(downloadProgressProvider)},
        {QStringLiteral("telegramSessionProvider"), syncEntry(telegramSessionProvider)},
        {QStringLiteral("hasAppCredentialsProvider"), syncEntry(hasAppCredentialsProvider)},
        {QStringLiteral("forwardTargetProvider"), syncEntry(forwardTargetProvider)},
        {QStringLiteral("onboardingDoneProvider"), syncEntry(onboardingDoneProvider)},
        // Watched while their screen is shown: the watch keeps the attempt alive.
        {QStringLiteral("accountSignInProvider"), syncEntry(accountSignInProvider)},
        {QStringLiteral("telegramConnectProvider"), syncEntry(telegramConnectProvider)},
        {QStringLiteral("appLockEnabledProvider"), syncEntry(appLockEnabledProvider)},
        {QStringLiteral("appLockedProvider"), syncEntry(appLockedProvider)},
        // Browsing state: derived lists, search, selection, storage, getting started.
        {QStringLiteral("currentFolderIdProvider"), syncEntry(currentFolderIdProvider)},
        {QStringLiteral("sortSpecProvider"), syncEntry(sortSpecProvider)},
        {QStringLiteral("viewModeProvider"), syncEntry(viewModeProvider)},
        {QStringLiteral("currentFilesProvider"), futureEntry(currentFilesProvider)},
        {QStringLiteral("currentFoldersProvider"), futureEntry(currentFoldersProvider)},
        {QStringLiteral("folderPathProvider"), familyEntry(folderPathProvider)},
        {QStringLiteral("breadcrumbTrailProvider"), futureEntry(breadcrumbTrailProvider)},
        {QStringLiteral("folderItemCountProvider"), syncFamilyEntry(folderItemCountProvider)},
        {QStringLiteral("recentFilesProvider"), futureEntry(recentFilesProvider)},
        {QStringLiteral("favoriteIdsProvider"), syncEntry(favoriteIdsProvider)},
        {QStringLiteral("isFavoriteProvider"), syncFamilyEntry(isFavoriteProvider)},
        {QStringLiteral("favoritesProvider"), futureEntry(favoritesProvider)},
        {QStringLiteral("fileByIdProvider"), syncFamilyEntry(fileByIdProvider)},
        {QStringLiteral("allPhotosProvider"), syncEntry(allPhotosProvider)},
        {QStringLiteral("allAudioProvider"), syncEntry(allAudioProvider)},
        {QStringLiteral("siblingImagesProvider"), syncFamilyEntry(siblingImagesProvider)},
        {QStringLiteral("siblingAudioProvider"), syncFamilyEntry(siblingAudioProvider)},
        {QStringLiteral("searchQueryProvider"), syncEntry(searchQueryProvider)},
        {QStringLiteral("searchCategoryProvider"), syncEntry(searchCategoryProvider)},
        {QStringLiteral("searchResultsProvider"), futureEntry(searchResultsProvider)},
        {QStringLiteral("selectionModeProvider"), syncEntry(selectionModeProvider)},
        {QStringLiteral("selectedFileIdsProvider"), syncEntry(selectedFileIdsProvider)},
        {QStringLiteral("storageUsedBytesProvider"), syncEntry(storageUsedBytesProvider)},
        {QStringLiteral("storageCapacityBytesProvider"), syncEntry(storageCapacityBytesProvider)},
        {QStringLiteral("gettingStartedDismissedProvider"), syncEntry(gettingStartedDismissedProvider)},
    };
    return t;
}

} // namespace

// Names match exactly, including case; an unknown one gives null. The entry belongs to the table,
// so callers must not delete it.
const QmlProvider* qmlProvider(const QString& name) {
    auto it = table().find(name);
    return it == table().end() ? nullptr : &it.value();
}

// The container comes from the App of the engine that object belongs to, so object has to be one
// that QML knows.
BoundQmlProvider boundQmlProvider(const QObject* object, const QString& name) {
    const QmlProvider* entry = qmlProvider(name);
    App* app = App::instance(qmlEngine(object));
    // An unknown name and an absent App give the same empty result, and ProviderWatch reports both
    // as an unknown provider.
    if (!entry || !app)
        return {};
    // The container is only pointed to and stays the App's own, so the pair is meant for immediate
    // use; ProviderWatch asks for a new one each time.
    return {entry, &app->container()};
}

} // namespace kelpbox
