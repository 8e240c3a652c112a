/*
 * Schedules the rebuilding and dropping of the elements that the header's templates create. Both
 * kinds of work collect in a set and run from one queued call on the event loop, so many changes
 * in a turn cost one pass. Disposal of the container ends both and empties the element map.
 */
#include "providers/container.h"

#include <QMetaObject>

#include <algorithm>

namespace kelpbox {

// When a definition is overridden twice, the later replacement wins.
ProviderContainer::ProviderContainer(std::vector<Override> overrides, QObject* parent) : QObject(parent) {
    for (auto& o : overrides)
        overrides_[o.definition] = std::move(o.replacement);
}

ProviderContainer::~ProviderContainer() {
    dispose();
}

const std::any* ProviderContainer::overrideFor(const void* definition) const {
    auto it = overrides_.find(definition);
    return it == overrides_.end() ? nullptr : &it->second;
}

std::shared_ptr<ElementBase> ProviderContainer::find(const ProviderKey& key) const {
    auto it = elements_.find(key);
    return it == elements_.end() ? nullptr : it->second;
}

void ProviderContainer::markDirty(ElementBase* el) {
    if (disposed_ || el->disposed_)
        return;
    el->dirty_ = true;
    dirty_.insert(el);
    scheduleFlush();
}

void ProviderContainer::scheduleFlush() {
    if (flushScheduled_)
        return;
    // Further marks before the flush join the same pass.
    flushScheduled_ = true;
    QMetaObject::invokeMethod(this, &ProviderContainer::flush, Qt::QueuedConnection);
}

void ProviderContainer::flush() {
    flushScheduled_ = false;
    while (!dirty_.empty() && !disposed_) {
        // Shallowest first: what an element watches is rebuilt before it.
        auto it = std::min_element(dirty_.begin(), dirty_.end(), [](ElementBase* a, ElementBase* b) {
            return a->depth_ != b->depth_ ? a->depth_ < b->depth_ : a->order_ < b->order_;
        });
        // Keeps the element alive for this round, even if it is dropped from the map meanwhile.
        auto el = (*it)->shared_from_this();
        // Taken out before the rebuild, so a mark made during it is kept for another round.
        dirty_.erase(it);
        if (el->disposed_ || !el->dirty_)
            continue;
        if (!el->hasObservers()) {
            // Nobody looks: release what it holds now, build again on next use.
            el->dirty_ = false;
            el->runDisposers();
            el->clearDependencies();
            *el->alive_ = false;
            el->built_ = false;
            scheduleDisposeCheck(el.get());
            continue;
        }
        el->rebuild();
    }
}

// The check waits for a later turn because element() asks for it right after the first build,
// before its caller can have attached an observer.
void ProviderContainer::scheduleDisposeCheck(ElementBase* el) {
    if (disposed_ || el->disposed_ || !el->autoDispose_)
        return;
    disposeCandidates_.insert(el);
    if (disposeScheduled_)
        return;
    disposeScheduled_ = true;
    QMetaObject::invokeMethod(this, &ProviderContainer::runDisposeChecks, Qt::QueuedConnection);
}

void ProviderContainer::runDisposeChecks() {
    disposeScheduled_ = false;
    while (!disposeCandidates_.empty() && !disposed_) {
        // The set is emptied before the loop, so candidates added by a drop land in a fresh set
        // and get their own round.
        auto candidates = std::move(disposeCandidates_);
        disposeCandidates_.clear();
        for (ElementBase* raw : candidates) {
            if (!elements_.count(raw->key_) || elements_.at(raw->key_).get() != raw)
                continue;
            if (!raw->disposed_ && !raw->hasObservers())
                drop(raw);
        }
    }
}

void ProviderContainer::drop(ElementBase* raw) {
    // This reference outlasts the erase from the map, whose key is read from the element itself.
    auto el = raw->shared_from_this();
    dirty_.erase(raw);
    disposeCandidates_.erase(raw);
    el->dispose();
    elements_.erase(el->key_);
}

void ProviderContainer::dispose() {
    if (disposed_)
        return;
    // Set first, so a disposal hook that asks for a provider gets a StateError instead of a new
    // element.
    disposed_ = true;
    // Drop dependents before what they watch, newest first among equals,
    // so a disposal hook still finds its dependencies alive.
    while (!elements_.empty()) {
        ElementBase* next = nullptr;
        // If B watches A, A has a dependent and is passed over until B is gone. Of two unwatched
        // elements with orders 3 and 5, 5 goes first.
        for (auto& [key, el] : elements_)
            if (el->dependents_.empty() && (!next || el->order_ > next->order_))
                next = el.get();
        if (!next) // a cycle; cannot happen through watch, but never loop forever
            for (auto& [key, el] : elements_)
                if (!next || el->order_ > next->order_)
                    next = el.get();
        drop(next);
    }
    dirty_.clear();
    disposeCandidates_.clear();
}

} // namespace kelpbox
