/*
 * Bridges provider state to QML through two objects. BrowserState keeps no copies: its observers
 * only emit a signal, and the getters read the provider each time. ItemFacts stores the facts of
 * one item, and refresh compares them with the providers and signals the differences. Both find
 * their container in componentComplete; without one, getters return fixed fallbacks and actions do
 * nothing.
 */
#include "browser_state.h"

#include "core/bridge/app_bridge.h"
#include "core/bridge/qml_task.h"
#include "core/bridge/qml_values.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/offline/offline_folders.h"
#include "state/selection/selection_provider.h"
#include "state/session/telegram_providers.h"
#include "state/uploads/upload_actions.h"

#include <QQmlEngine>

namespace kelpbox {

namespace {
// Raised by the ItemFacts constructor and lowered by its destructor. It is a plain int without a
// lock, so both have to run on one thread.
int gLiveFacts = 0;

// Gives an empty list while the provider holds no value, so parentOf and folderName then answer as
// they do for an unknown id.
QList<Folder> loadedFolders(ProviderContainer& c) {
    const auto v = c.read(allFoldersProvider);
    return v.valueOrNull() ? *v.valueOrNull() : QList<Folder>{};
}
} // namespace

ProviderContainer* containerOf(const QObject* object) {
    App* app = App::instance(qmlEngine(object));
    return app ? &app->container() : nullptr;
}

BrowserState::BrowserState(QObject* parent) : QObject(parent) {}

// The observers capture this, so they are cancelled before the object goes.
BrowserState::~BrowserState() {
    for (auto& s : subscriptions_)
        s.cancel();
}

void BrowserState::componentComplete() {
    container_ = containerOf(this);
    if (!container_)
        return;
    auto& c = *container_;
    subscriptions_.push_back(c.observe(currentFolderIdProvider, [this] { Q_EMIT currentFolderIdChanged(); }));
    subscriptions_.push_back(c.observe(viewModeProvider, [this] { Q_EMIT viewModeChanged(); }));
    subscriptions_.push_back(c.observe(sortSpecProvider, [this] { Q_EMIT sortChanged(); }));
    subscriptions_.push_back(c.observe(selectionModeProvider, [this] { Q_EMIT selectionModeChanged(); }));
    subscriptions_.push_back(c.observe(selectedFileIdsProvider, [this] { Q_EMIT selectionChanged(); }));
    // Bindings evaluated before this point got the fallbacks, since container_ was still null.
    // Signalling each property once makes them read the real values.
    Q_EMIT currentFolderIdChanged();
    Q_EMIT viewModeChanged();
    Q_EMIT sortChanged();
    Q_EMIT selectionModeChanged();
    Q_EMIT selectionChanged();
}

QString BrowserState::currentFolderId() const {
    return container_ ? folderKey(container_->read(currentFolderIdProvider)) : QString();
}

bool BrowserState::gridView() const {
    // Without a container the answer is grid, just as ascending answers true; the other flags
    // answer false.
    return !container_ || container_->read(viewModeProvider) == ViewMode::grid;
}

int BrowserState::sortBy() const {
    return container_ ? int(container_->read(sortSpecProvider).sortBy) : 0;
}

bool BrowserState::ascending() const {
    return !container_ || container_->read(sortSpecProvider).ascending;
}

bool BrowserState::selectionMode() const {
    return container_ && container_->read(selectionModeProvider);
}

QStringList BrowserState::selectedIds() const {
    return container_ ? container_->read(selectedFileIdsProvider).ids() : QStringList{};
}

bool BrowserState::goBack() {
    if (!container_)
        return false;
    // Selection mode uses up the whole back action and the folder stays open. With folder B open
    // inside A and a selection active, the first call ends the selection, the second opens A, the
    // third opens the top level and a fourth returns false.
    if (selectionMode()) {
        kelpbox::exitSelectionMode(*container_);
        return true;
    }
    const QString current = currentFolderId();
    if (current.isEmpty())
        return false;
    // parentOf also gives "" for a folder that is not in the loaded list, so going back from such
    // a folder leads to the top level.
    container_->notifier(currentFolderIdProvider).setState(folderArg(parentOf(current)));
    return true;
}

QString BrowserState::parentOf(const QString& folderId) const {
    if (!container_)
        return {};
    for (const Folder& f : loadedFolders(*container_))
        if (f.id == folderId)
            return folderKey(f.parentId);
    return {};
}

QString BrowserState::folderName(const QString& folderId) const {
    if (!container_)
        return {};
    for (const Folder& f : loadedFolders(*container_))
        if (f.id == folderId)
            return f.name;
    return {};
}

bool BrowserState::isFavorite(const QString& id) const {
    return container_ && container_->read(isFavoriteProvider(id));
}

bool BrowserState::canSendToChats() const {
    return container_ && container_->read(canSendToChatsProvider);
}

bool BrowserState::isTelegramConnected() const {
    return container_ && container_->read(isTelegramConnectedProvider);
}

bool BrowserState::isKeptOffline(const QString& folderId) const {
    return container_ && container_->read(offlineProvider).folderIds.contains(folderId);
}

QCoro::QmlTask BrowserState::setKeptOffline(const QString& folderId, bool kept) {
    if (!container_)
        return settled([]() -> QCoro::Task<> { co_return; }());
    return settled(container_->notifier(offlineProvider).setKept(folderId, kept));
}

QCoro::QmlTask BrowserState::pickAndUploadFile(const QString& folderId) {
    if (!container_)
        return settled([]() -> QCoro::Task<> { co_return; }());
    return settled(kelpbox::pickAndUploadFile(*container_, folderArg(folderId)));
}

QCoro::QmlTask BrowserState::pickAndUploadFolder(const QString& folderId) {
    if (!container_)
        return settled([]() -> QCoro::Task<> { co_return; }());
    return settled(kelpbox::pickAndUploadFolder(*container_, folderArg(folderId)));
}

ItemFacts::ItemFacts(QObject* parent) : QObject(parent) {
    ++gLiveFacts;
}

ItemFacts::~ItemFacts() {
    --gLiveFacts;
    for (auto& s : subscriptions_)
        s.cancel();
}

int ItemFacts::liveCount() {
    return gLiveFacts;
}

void ItemFacts::setItemId(const QString& id) {
    // Setting the same id again must not tear down and rebuild the subscriptions.
    if (id == itemId_)
        return;
    itemId_ = id;
    Q_EMIT itemIdChanged();
    resubscribe();
}

void ItemFacts::setIsFolder(bool folder) {
    if (folder == isFolder_)
        return;
    isFolder_ = folder;
    // isFolder shares its notify signal with itemId, so this is the signal its bindings listen to.
    Q_EMIT itemIdChanged();
    resubscribe();
}

void ItemFacts::componentComplete() {
    complete_ = true;
    container_ = containerOf(this);
    resubscribe();
}

void ItemFacts::resubscribe() {
    // The setters also run while QML assigns the initial properties. They stop here until
    // componentComplete sets complete_, so the watches are first built from the final id and kind.
    if (!complete_ || !container_)
        return;
    for (auto& s : subscriptions_)
        s.cancel();
    subscriptions_.clear();
    auto& c = *container_;
    // An observer does not say which fact changed; it only requests a refresh, and refresh reads
    // again every fact that applies to the item.
    auto on = [this] { refreshLater_.request(); };
    subscriptions_.push_back(c.observe(selectionModeProvider, on));
    subscriptions_.push_back(c.observe(selectedFileIdsProvider, on));
    if (!itemId_.isEmpty()) {
        subscriptions_.push_back(c.observe(isFavoriteProvider(itemId_), on));
        // This split has to match the one in refresh: a fact read there but not watched here would
        // go stale.
        if (isFolder_) {
            subscriptions_.push_back(c.observe(folderItemCountProvider(itemId_), on));
            subscriptions_.push_back(c.observe(offlineProvider, on));
        }
        else
            subscriptions_.push_back(c.observe(cachedFileProvider(itemId_), on));
    }
    // The fields may still hold the previous item's facts, so they are read now and not at the
    // next change.
    refresh();
}

// Each fact signals only when it changed, so a change elsewhere costs a compare.
void ItemFacts::refresh() {
    if (!container_)
        return;
    auto& c = *container_;
    auto update = [this](auto& field, auto value, void (ItemFacts::*signal)()) {
        if (field == value)
            return;
        // The field is set before the signal goes out, because a binding that runs during the emit
        // calls the getter and has to find the new value.
        field = value;
        Q_EMIT(this->*signal)();
    };
    // These two facts are read even with an empty id, matching the watches that resubscribe sets
    // up in that case.
    update(selectionMode_, c.read(selectionModeProvider), &ItemFacts::selectionModeChanged);
    update(selected_, c.read(selectedFileIdsProvider).contains(itemId_), &ItemFacts::selectedChanged);
    if (itemId_.isEmpty())
        return;
    update(favorite_, c.read(isFavoriteProvider(itemId_)), &ItemFacts::favoriteChanged);
    if (isFolder_) {
        update(itemCount_, c.read(folderItemCountProvider(itemId_)), &ItemFacts::itemCountChanged);
        update(keptOffline_, c.read(offlineProvider).folderIds.contains(itemId_), &ItemFacts::keptOfflineChanged);
    } else {
        const auto copy = c.read(cachedFileProvider(itemId_));
        // Two levels are tested: the pointer is null while the lookup has no value, and the
        // optional behind it is empty when the lookup finished without finding a copy.
        const bool cached = copy.valueOrNull() && copy.valueOrNull()->has_value();
        update(cached_, cached, &ItemFacts::cachedChanged);
    }
}

} // namespace kelpbox
