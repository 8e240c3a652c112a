/*
 * Gathers the drive's lists, session, sync, encryption and settings into the properties the home
 * screen binds to. componentComplete() finds the container, observes each provider and runs the
 * first refresh(); later changes run it again through refreshLater_. refresh() recomputes
 * everything from the providers and then emits a single changed(). Without a container the
 * properties keep their defaults and the two task methods finish without doing anything.
 */
#include "features/home/home_model.h"

#include "core/bridge/drive_items_model.h"
#include "core/bridge/qml_task.h"
#include "features/files/browser_state.h"
#include "features/share/chat_list.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/drive/sync_status_info.h"
#include "state/search/search_category.h"
#include "state/settings/app_lock_providers.h"
#include "state/settings/getting_started_provider.h"
#include "state/uploads/upload_actions.h"

#include <algorithm>

namespace kelpbox {

QString driveStatusText(const SyncState& state, const QList<FileItem>& files) {
    std::int64_t total = 0;
    for (const FileItem& f : files)
        total += f.size;
    const qsizetype count = files.size();
    // Only the middle literal goes through arg(), so a percent sign in the status's words is left
    // alone. The singular is used for exactly 1: "0 files", "1 file", "2 files".
    return syncStatusInfo(state).text + QStringLiteral(" · %1 %2 · ").arg(count).arg(count == 1 ? "file" : "files") +
           formatBytes(total);
}

QString avatarLetter(const std::optional<QString>& accountName, const QString& botUsername) {
    const QString name = accountName.value_or(botUsername);
    return name.isEmpty() ? QString() : chatInitial(name);
}

namespace {

template <typename T>
const T* valueOf(const AsyncValue<T>& v) {
    return v.valueOrNull();
}

constexpr int kHomeFolders = 8;
// Typed qsizetype to match QList::size(), as std::min needs both arguments of one type.
constexpr qsizetype kRecentStrip = 12;

} // namespace

// The folder model is created once and owned by this object, which lets its property be CONSTANT;
// refresh() replaces its rows, not the model.
HomeModel::HomeModel(QObject* parent) : QObject(parent), folders_(new DriveItemsModel(this)) {}

HomeModel::~HomeModel() {
    // The observers capture this, so they are cancelled before the members go.
    for (auto& s : subscriptions_)
        s.cancel();
}

QObject* HomeModel::folders() const { return folders_; }

void HomeModel::componentComplete() {
    container_ = containerOf(this);
    // Without a container refresh() must not run, as it dereferences container_ unchecked. It is
    // reached only from below this check or from the observers registered here.
    if (!container_)
        return;
    auto& c = *container_;
    // Each provider that refresh() reads is observed here. One read there but not observed would
    // show a stale value until some other provider changed.
    auto on = [this] { refreshLater_.request(); };
    subscriptions_.push_back(c.observe(allFoldersProvider, on));
    subscriptions_.push_back(c.observe(allFilesProvider, on));
    subscriptions_.push_back(c.observe(recentFilesProvider, on));
    subscriptions_.push_back(c.observe(telegramSessionProvider, on));
    subscriptions_.push_back(c.observe(syncStateProvider, on));
    subscriptions_.push_back(c.observe(encryptionStateProvider, on));
    subscriptions_.push_back(c.observe(gettingStartedDismissedProvider, on));
    subscriptions_.push_back(c.observe(appLockEnabledProvider, on));
    subscriptions_.push_back(c.observe(forwardTargetProvider, on));
    subscriptions_.push_back(c.observe(skippedImportsProvider, on));
    refresh();
}

void HomeModel::refresh() {
    auto& c = *container_;
    // These values stay in locals because valueOf() returns pointers to what they hold.
    const auto foldersValue = c.read(allFoldersProvider);
    const auto filesValue = c.read(allFilesProvider);
    const auto recentValue = c.read(recentFilesProvider);
    const QList<Folder> allFolders = valueOf(foldersValue) ? *valueOf(foldersValue) : QList<Folder>{};
    const QList<FileItem> files = valueOf(filesValue) ? *valueOf(filesValue) : QList<FileItem>{};

    QList<Folder> top;
    for (const Folder& f : allFolders)
        if (!f.parentId)
            top.append(f);
    std::stable_sort(top.begin(), top.end(),
                     [](const Folder& a, const Folder& b) { return a.name.toLower() < b.name.toLower(); });
    std::vector<DriveRow> rows;
    // Only the rows are capped; folderCount_ below counts all top-level folders. With 11 of them,
    // 8 rows are shown and the count is 11.
    for (qsizetype i = 0; i < std::min<qsizetype>(top.size(), kHomeFolders); ++i)
        rows.push_back(DriveRow::of(top[i]));
    folders_->setRows(std::move(rows));

    folderCount_ = int(top.size());
    // The loaded flags tell an empty list from one that has not arrived. emptyDrive() needs both,
    // so the drive is not called empty while loading.
    foldersLoaded_ = valueOf(foldersValue) != nullptr;
    recentLoaded_ = valueOf(recentValue) != nullptr;
    // The count is what the strip can show: 30 recent files give 12, and 5 give 5.
    recentCount_ = recentLoaded_ ? int(std::min(valueOf(recentValue)->size(), kRecentStrip)) : 0;

    const OptionalSession session = c.read(telegramSessionProvider);
    connected_ = session.has_value();
    // The qualifier is needed because the member avatarLetter() hides the free function of the
    // same name.
    avatarLetter_ = session ? kelpbox::avatarLetter(session->accountName, session->botUsername) : QString();
    chatTitle_ = session ? session->chatTitle : QString();
    forwardTarget_ = c.read(forwardTargetProvider).value_or(QString());

    const SyncState sync = c.read(syncStateProvider);
    const EncryptionState encryption = c.read(encryptionStateProvider);
    // Either source is enough to lock, but only with a session. If encryption says locked while
    // the sync status says something else, `shown` still becomes locked, so colour and text agree
    // with locked_.
    locked_ = connected_ && (encryption == EncryptionState::locked || sync.status == SyncStatus::locked);
    // Locked, the lists are empty for want of the key: no count to show.
    const SyncState shown = locked_ ? SyncState{SyncStatus::locked} : sync;
    // A locked sync shows in the shell's banner, with its Unlock: said once, there.
    statusShown_ = shown.status != SyncStatus::local && sync.status != SyncStatus::locked;
    statusColor_ = syncStatusInfo(shown).color;
    statusText_ = locked_ ? syncStatusInfo(shown).text : driveStatusText(shown, files);
    encrypted_ = encryption == EncryptionState::on;

    fileCount_ = int(files.size());
    // The order is the one QML reads categoryCounts by. Adding a category means changing this
    // array, the initial counts and the loop's bound together.
    static const SearchCategory categories[] = {SearchCategory::images, SearchCategory::videos,
                                                SearchCategory::documents, SearchCategory::audio,
                                                SearchCategory::archives};
    QList<int> counts{0, 0, 0, 0, 0};
    // A file that matches no category adds to fileCount_ alone, so the counts need not sum to it.
    // The inner loop does not stop at a match, so a type matching two categories would count in
    // both.
    for (const FileItem& f : files) {
        const FileType type = f.type();
        for (int i = 0; i < 5; ++i)
            if (SearchCategoryMatch::matches(categories[i], type))
                ++counts[i];
    }
    categoryCounts_ = counts;

    dismissed_ = c.read(gettingStartedDismissedProvider);
    appLockOn_ = c.read(appLockEnabledProvider);
    QVariantList skipped;
    for (const SkippedImport& s : c.read(skippedImportsProvider))
        skipped.append(QVariantMap{{QStringLiteral("name"), s.name},
                                   {QStringLiteral("sizeLabel"), formatBytes(s.size)},
                                   {QStringLiteral("fileType"), int(FileType::fromFileName(s.name))},
                                   // Why it was given up; empty for a file too big for the bot.
                                   {QStringLiteral("reason"), s.reason.value_or(QString())}});
    skipped_ = skipped;
    // Emitted last, since the notifying properties share this signal and bindings must read values
    // from the same refresh.
    Q_EMIT changed();
}

QCoro::QmlTask HomeModel::pickAndUploadFiles() {
    // An already finished task is returned, so the QML caller gets something to wait on in either
    // case.
    if (!container_)
        return settled([]() -> QCoro::Task<> { co_return; }());
    return settled(kelpbox::pickAndUploadFiles(*container_));
}

QCoro::QmlTask HomeModel::dismissSkippedImports() {
    if (!container_)
        return settled([]() -> QCoro::Task<> { co_return; }());
    // skipped_ is not touched here; the next refresh() rewrites it from the provider.
    return settled(container_->notifier(skippedImportsProvider).dismiss());
}

} // namespace kelpbox
