/*
 * Decides whether an opened file downloads by itself or is held for the user. The policy
 * controller starts from the defaults, lays the stored choices over them, and publishes each
 * change before writing it to the preferences. The hold provider takes the file apart from its key
 * and combines connection, approval, cached copy, policy and network into a hold or none. It
 * watches the policy and the approvals, so changing a setting or approving a file makes it decide
 * again.
 */
#include "state/offline/download_policy.h"

#include "base/async.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"
#include "state/session/onboarding_provider.h"
#include "state/settings/preference_writes.h"

#include <QStringList>

#include <algorithm>

namespace kelpbox {

AutoDownloadKind AutoDownloadKind::of(FileType type) {
    switch (type) {
    case FileType::png:
    case FileType::jpg: return photos;
    case FileType::mp4: return videos;
    case FileType::mp3: return music;
    // Every type without a case of its own counts as a document, so each file falls under some
    // kind.
    default: return documents;
    }
}

// These names are what the preferences hold: renaming one makes fromName miss the choices already
// stored, while a label can change freely.
QString AutoDownloadKind::name() const {
    switch (v_) {
    case photos: return QStringLiteral("photos");
    case videos: return QStringLiteral("videos");
    case music: return QStringLiteral("music");
    case documents: break;
    }
    return QStringLiteral("documents");
}

std::optional<AutoDownloadKind> AutoDownloadKind::fromName(const QString& name) {
    // Searching through name() keeps reading and writing in step; the match is exact, so "Photos"
    // finds nothing.
    for (Value v : all)
        if (AutoDownloadKind(v).name() == name)
            return AutoDownloadKind(v);
    return std::nullopt;
}

QString AutoDownloadKind::label() const {
    switch (v_) {
    case photos: return QStringLiteral("Photos");
    case videos: return QStringLiteral("Videos");
    case music: return QStringLiteral("Music");
    case documents: break;
    }
    return QStringLiteral("Documents");
}

QString AutoDownloadKind::icon() const {
    switch (v_) {
    case photos: return QStringLiteral("image");
    case videos: return QStringLiteral("movie");
    case music: return QStringLiteral("music_note");
    case documents: break;
    }
    return QStringLiteral("description");
}

bool DownloadPolicy::autoDownloads(AutoDownloadKind kind, std::int64_t size, bool onWifi) const {
    // The size limit comes first and holds for both networks: with 10485760, a file of 10485761
    // bytes is held even if its kind is switched on.
    if (size > maxBytes)
        return false;
    return (onWifi ? wifi : mobile).contains(int(kind));
}

namespace {

QStringList namesOf(const AutoDownloadKinds& kinds) {
    QStringList names;
    // Going through `all` rather than the set gives the stored list a fixed order, since a QSet
    // has none.
    for (AutoDownloadKind::Value v : AutoDownloadKind::all)
        if (kinds.contains(int(v)))
            names.append(AutoDownloadKind(v).name());
    return names;
}

AutoDownloadKinds kindsOf(const QStringList& names) {
    AutoDownloadKinds kinds;
    // Unknown names are dropped, and the next change for the same network stores the list without
    // them.
    for (const QString& name : names)
        if (const auto kind = AutoDownloadKind::fromName(name))
            kinds.insert(int(*kind));
    return kinds;
}

// Rounds down: 10485760 gives 10, and 1572864 (one and a half MiB) gives 1.
std::int64_t wholeMiB(std::int64_t bytes) { return bytes / (std::int64_t(1) << 20); }

} // namespace

DownloadPolicy DownloadPolicyController::build(Ref) {
    // Loading runs detached, so watchers first see the defaults, with both sets empty and no kind
    // downloading by itself.
    detach(load(), "loading the download policy");
    return DownloadPolicy{};
}

QCoro::Task<> DownloadPolicyController::load() {
    const auto alive = lifetime();
    auto store = co_await openAfterBuild(alive, ref().read(preferencesProvider));
    if (!store)
        co_return;
    // Starts from the current policy, so a key that was never stored leaves its field as it is.
    // All three fields are then published in one step.
    DownloadPolicy policy = state();
    if (const auto names = store->getStringList(kAutoDownloadMobileKey))
        policy.mobile = kindsOf(*names);
    if (const auto names = store->getStringList(kAutoDownloadWifiKey))
        policy.wifi = kindsOf(*names);
    if (const auto max = store->getInt(kAutoDownloadMaxBytesKey))
        policy.maxBytes = *max;
    setState(policy);
}

QCoro::Task<> DownloadPolicyController::set(AutoDownloadKind kind, bool on, bool forWifi) {
    DownloadPolicy policy = state();
    // A reference into the local copy: the edit below changes `policy` itself, and only the list
    // of the chosen network is written.
    AutoDownloadKinds& kinds = forWifi ? policy.wifi : policy.mobile;
    if (on)
        kinds.insert(int(kind));
    else
        kinds.remove(int(kind));
    const QStringList names = namesOf(kinds);
    setState(policy);
    co_await writePreference(ref().read(preferencesProvider), forWifi ? kAutoDownloadWifiKey : kAutoDownloadMobileKey,
                             names);
}

QCoro::Task<> DownloadPolicyController::setMaxBytes(std::int64_t bytes) {
    DownloadPolicy policy = state();
    policy.maxBytes = bytes;
    setState(policy);
    // The explicit qlonglong fixes the type inside the variant, as std::int64_t is plain long on
    // some platforms.
    co_await writePreference(ref().read(preferencesProvider), kAutoDownloadMaxBytesKey,
                             QVariant::fromValue<qlonglong>(bytes));
}

const NotifierProvider<DownloadPolicyController> downloadPolicyProvider("downloadPolicyProvider");

void ApprovedDownloadsNotifier::approve(const QString& fileId) {
    QSet<QString> next = state();
    next.insert(fileId);
    setState(std::move(next));
}

const NotifierProvider<ApprovedDownloadsNotifier> approvedDownloadsProvider("approvedDownloadsProvider");

QString DownloadHold::message() const {
    // A set limit means size is the only obstacle, so 10485760 reads "Files over 10 MB wait…";
    // otherwise the text names kind and network, as in "Videos don't download automatically on
    // mobile data."
    if (limit)
        return QStringLiteral("Files over %1 MB wait for you to download them.").arg(wholeMiB(*limit));
    return kind.label() + QStringLiteral(" don't download automatically ") +
           (onWifi ? QStringLiteral("on Wi-Fi") : QStringLiteral("on mobile data")) + QLatin1Char('.');
}

QString autoDownloadSizeLabel(std::int64_t bytes) {
    return QStringLiteral("Up to %1 MB").arg(wholeMiB(bytes));
}

QString downloadHoldKey(const QString& id, const QString& name, std::int64_t size) {
    // The name goes last because parseHoldKey splits at the first two line breaks only: a name may
    // contain one, an id must not.
    return id + QLatin1Char('\n') + QString::number(size) + QLatin1Char('\n') + name;
}

namespace {

struct HoldKey {
    QString id;
    QString name;
    std::int64_t size = 0;
};

HoldKey parseHoldKey(const QString& key) {
    const qsizetype a = key.indexOf(QLatin1Char('\n'));
    const qsizetype b = a < 0 ? -1 : key.indexOf(QLatin1Char('\n'), a + 1);
    if (b < 0)
        throw ArgumentError(QStringLiteral("Not a download-hold key"));
    // For "42\n1048576\na.pdf", a is 2 and b is 10: the id is "42", the size is the 7 characters
    // from position 3, and the name is the rest.
    return HoldKey{key.left(a), key.mid(b + 1), key.mid(a + 1, b - a - 1).toLongLong()};
}

QCoro::Task<std::optional<DownloadHold>> decideHold(bool connected, bool approved,
                                                    SharedFuture<std::optional<QString>> cached,
                                                    DownloadPolicy policy, std::shared_ptr<NetworkStatus> network,
                                                    HoldKey file) {
    // Only a connected session and an unapproved file can lead to a hold, so the cache and the
    // network are not consulted otherwise.
    if (!connected || approved)
        co_return std::nullopt;
    const std::optional<QString> cachedCopy = co_await cached;
    if (cachedCopy)
        co_return std::nullopt;
    const AutoDownloadKind kind = AutoDownloadKind::of(FileType::fromFileName(file.name));
    bool onWifi = false;
    try {
        onWifi = co_await network->onUnmeteredNetwork();
    } catch (...) {
        onWifi = false; // an unreadable network counts as metered
    }
    if (policy.autoDownloads(kind, file.size, onWifi))
        co_return std::nullopt;
    DownloadHold hold{kind, onWifi, std::nullopt};
    // The policy has refused the file; if its kind is switched on for this network, only the size
    // can be the reason.
    if ((onWifi ? policy.wifi : policy.mobile).contains(int(kind)))
        hold.limit = policy.maxBytes;
    co_return hold;
}

} // namespace

const FutureProviderFamily<std::optional<DownloadHold>> downloadHoldProvider(
    "downloadHoldProvider",
    [](Ref ref, QString key) {
        HoldKey file = parseHoldKey(key);
        const bool connected = ref.watch(isTelegramConnectedProvider);
        const bool approved = ref.watch(approvedDownloadsProvider).contains(file.id);
        // Watched only to decide again when the cached copy changes; the value itself is awaited
        // through the future below.
        ref.watch(cachedFileProvider(file.id));
        DownloadPolicy policy = ref.watch(downloadPolicyProvider);
        auto cached = ref.container().future(cachedFileProvider(file.id));
        // Everything is gathered here and passed by value, so the coroutine never uses `ref` after
        // it has been suspended.
        return decideHold(connected, approved, std::move(cached), std::move(policy), ref.read(networkStatusProvider),
                          std::move(file));
    },
    /*autoDispose=*/true);

} // namespace kelpbox
