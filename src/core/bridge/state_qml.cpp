/*
 * Forwards calls from QML to the notifiers of the browsing state. The objects hold nothing but a
 * reference to the container, which must outlive them; results come back to QML through the
 * watched providers, not as return values. Names that arrive as text are parsed first, and an
 * unknown one is logged and changes nothing.
 */
#include "core/bridge/state_qml.h"

#include "core/bridge/qml_task.h"
#include "core/bridge/qml_values.h"
#include "state/drive/derived_lists.h"
#include "state/search/search_providers.h"
#include "state/selection/selection_provider.h"
#include "state/settings/getting_started_provider.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcBridge)

namespace kelpbox {

void SelectionQml::enter() { c_.notifier(selectionModeProvider).enter(); }
void SelectionQml::exit() { c_.notifier(selectionModeProvider).exit(); }
void SelectionQml::toggle(const QString& id) { c_.notifier(selectedFileIdsProvider).toggle(id); }
void SelectionQml::clear() { c_.notifier(selectedFileIdsProvider).clear(); }
void SelectionQml::replace(const QStringList& ids) { c_.notifier(selectedFileIdsProvider).setState(OrderedIdSet(ids)); }
// Qualified because the member has the same name and would otherwise hide the free function.
void SelectionQml::exitSelectionMode() { kelpbox::exitSelectionMode(c_); }

void SearchQml::setQuery(const QString& text) { c_.notifier(searchQueryProvider).setState(text); }

void SearchQml::setCategory(const QString& name) {
    if (const auto category = searchCategoryFromName(name))
        c_.notifier(searchCategoryProvider).setState(*category);
    else
        qCWarning(lcBridge).noquote() << "unknown search category" << name;
}

// An empty id becomes nullopt, the form in which the provider holds the top level.
void BrowserQml::openFolder(const QString& folderId) {
    c_.notifier(currentFolderIdProvider)
        .setState(folderId.isEmpty() ? std::nullopt : std::optional<QString>(folderId));
}

void BrowserQml::setSort(const QString& sortBy) {
    if (const auto key = sortByFromName(sortBy))
        c_.notifier(sortSpecProvider).set(*key);
    else
        qCWarning(lcBridge).noquote() << "unknown sort key" << sortBy;
}

void BrowserQml::toggleViewMode() { c_.notifier(viewModeProvider).toggle(); }

// The task goes through settled(), so a failure reaches QML as a map with ok and error and not as
// an exception.
QCoro::QmlTask BrowserQml::dismissGettingStarted() {
    return settled(c_.notifier(gettingStartedDismissedProvider).dismiss());
}

} // namespace kelpbox
