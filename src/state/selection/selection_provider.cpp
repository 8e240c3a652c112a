/*
 * Keeps an ordered selection in two containers that must hold the same ids: a list for the order
 * and a hash set for the lookup.
 */
#include "state/selection/selection_provider.h"

namespace kelpbox {

OrderedIdSet::OrderedIdSet(const QStringList& ids) {
    // A repeated id keeps its first place: b, a, b becomes b, a.
    for (const QString& id : ids)
        if (!members_.contains(id)) {
            members_.insert(id);
            order_.append(id);
        }
}

OrderedIdSet OrderedIdSet::toggled(const QString& id) const {
    OrderedIdSet next = *this;
    // remove() tells whether the id was there. Toggling a twice in a, b gives b, then b, a.
    if (next.members_.remove(id))
        next.order_.removeOne(id);
    else {
        next.members_.insert(id);
        next.order_.append(id);
    }
    return next;
}

const NotifierProvider<SelectionModeNotifier> selectionModeProvider("selectionModeProvider");
const NotifierProvider<SelectedFileIdsNotifier> selectedFileIdsProvider("selectedFileIdsProvider");

void exitSelectionMode(ProviderContainer& container) {
    container.notifier(selectionModeProvider).exit();
    container.notifier(selectedFileIdsProvider).clear();
}

} // namespace kelpbox
