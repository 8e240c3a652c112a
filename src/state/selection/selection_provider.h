#pragma once

// The one selection of files and folders that every listing screen shares:
// whether selection mode is on, and the ids selected, in the order they were
// added. The two are independent; only exitSelectionMode changes both.

#include "providers/provider_container.h"

#include <QSet>
#include <QStringList>

namespace kelpbox {

// A set of ids that remembers the order in which they were added.
class OrderedIdSet {
public:
    OrderedIdSet() = default;
    explicit OrderedIdSet(const QStringList& ids);

    const QStringList& ids() const { return order_; }
    bool contains(const QString& id) const { return members_.contains(id); }
    qsizetype size() const { return order_.size(); }
    bool isEmpty() const { return order_.isEmpty(); }
    // A copy without `id` when it is there, else with `id` added at the end.
    OrderedIdSet toggled(const QString& id) const;

    bool operator==(const OrderedIdSet& o) const { return order_ == o.order_; }

private:
    QStringList order_;
    QSet<QString> members_;
};

class SelectionModeNotifier : public Notifier<bool> {
public:
    bool build(Ref) override { return false; }
    void enter() { setState(true); }
    // Leaves the selected ids as they are.
    void exit() { setState(false); }
};
extern const NotifierProvider<SelectionModeNotifier> selectionModeProvider;

// Publishes a new set on every change; drag-select replaces it through setState.
class SelectedFileIdsNotifier : public Notifier<OrderedIdSet> {
public:
    OrderedIdSet build(Ref) override { return {}; }
    void toggle(const QString& id) { setState(state().toggled(id)); }
    void clear() { setState({}); }
};
extern const NotifierProvider<SelectedFileIdsNotifier> selectedFileIdsProvider;

// Selection mode off, then the selection cleared.
void exitSelectionMode(ProviderContainer& container);

} // namespace kelpbox
