/*
 * Keeps a provider's element in step with what it watches. A change marks the dependents dirty;
 * ensureFresh() then brings the dependencies up to date and calls rebuild(), which runs the
 * dispose hooks, drops the old dependency links, retires the old handles and runs the body. Each
 * rebuild gives the element a new alive flag, so a Ref from the previous build fails even though
 * the element lives on.
 */
#include "providers/element.h"

#include "providers/container.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcProviders, "kelpbox.providers")

namespace kelpbox {

namespace {
// A hook or listener that fails must not stop its siblings, nor reach the event loop.
template <typename Fn>
void guarded(const QString& where, Fn&& fn) {
    try {
        fn();
    } catch (...) {
        qCWarning(lcProviders).noquote() << where << "failed:" << errorText(std::current_exception());
    }
}
} // namespace

// ---------------------------------------------------------------------------
// Ref

ElementBase* Ref::check() const {
    // element_ is a raw pointer and may dangle, so the shared flag is tested before anything
    // touches it.
    if (!mounted())
        throw StateError(QStringLiteral("Provider used after it was rebuilt or dropped"));
    return element_;
}

ElementBase* Ref::checkBuilding() const {
    ElementBase* el = check();
    if (!el->building_)
        throw StateError(QStringLiteral("%1 may watch only while it builds").arg(el->name()));
    return el;
}

void Ref::onDispose(std::function<void()> fn) const {
    check()->disposers_.push_back(std::move(fn));
}

void Ref::invalidateSelf() const {
    ElementBase* el = check();
    el->container_.markDirty(el);
}

ProviderContainer& Ref::container() const {
    return check()->container_;
}

// ---------------------------------------------------------------------------
// ElementBase

ElementBase::ElementBase(ProviderContainer& container, ProviderKey key, QString name, bool autoDispose)
    : container_(container), key_(std::move(key)), name_(std::move(name)), autoDispose_(autoDispose) {}

ElementBase::~ElementBase() {
    *alive_ = false;
}

Subscription ElementBase::observe(std::function<void()> onChange) {
    auto listener = observers_.listen(
        [where = name_ + QStringLiteral(" listener"), fn = std::move(onChange)] { guarded(where, fn); });
    // Held weakly, so a subscription neither keeps the element alive nor fails when it outlives
    // it. The listener is cancelled first, because removeObserver() looks at those that remain.
    std::weak_ptr<ElementBase> weak = shared_from_this();
    return Subscription([weak, listener]() mutable {
        listener.cancel();
        if (auto self = weak.lock())
            self->removeObserver();
    });
}

void ElementBase::removeObserver() {
    if (!hasObservers())
        container_.scheduleDisposeCheck(this);
}

void ElementBase::notifyChanged() {
    // Loops over a copy, so a change to dependents_ on the way cannot break the loop. Marking
    // comes before notify(): a listener that reads a dependent then gets it rebuilt, not its old
    // value.
    for (ElementBase* dependent : std::vector<ElementBase*>(dependents_.begin(), dependents_.end()))
        container_.markDirty(dependent);
    observers_.notify();
}

void ElementBase::ensureFresh() {
    if (disposed_)
        throw StateError(QStringLiteral("Provider %1 is disposed").arg(name_));
    if (building_)
        throw StateError(QStringLiteral("Cyclic dependency on %1").arg(name_));
    if (built_ && !container_.dirty_.empty()) {
        // Bring what we watch up to date first: a change there marks us
        // dirty, and one rebuild then sees it all.
        std::vector<std::shared_ptr<ElementBase>> deps;
        // Shared pointers, because refreshing one dependency may drop another or change
        // dependencies_.
        for (ElementBase* d : dependencies_)
            deps.push_back(d->shared_from_this());
        for (auto& d : deps)
            if (!d->disposed_)
                d->ensureFresh();
    }
    if (!built_ || dirty_)
        rebuild();
}

void ElementBase::rebuild() {
    if (building_)
        throw StateError(QStringLiteral("Cyclic dependency on %1").arg(name_));
    auto keep = shared_from_this();
    // Unmarked before the body runs, so that a mark made during the build is not wiped.
    container_.dirty_.erase(this);
    dirty_ = false;
    runDisposers();
    clearDependencies();
    *alive_ = false;
    alive_ = std::make_shared<bool>(true);
    ++generation_;
    building_ = true;
    runBuild();
    building_ = false;
    built_ = true;
    depth_ = 0;
    // One more than the deepest dependency: with dependencies at depth 0 and 2 this becomes 3,
    // with none it stays 0.
    for (ElementBase* d : dependencies_)
        depth_ = std::max(depth_, d->depth_ + 1);
}

void ElementBase::runDisposers() {
    auto listens = std::move(ownedListens_);
    ownedListens_.clear();
    for (auto& s : listens)
        s.cancel();
    // Moved out first, so a hook that registers another one adds to the emptied list, not to the
    // one being walked.
    auto hooks = std::move(disposers_);
    disposers_.clear();
    for (auto& fn : hooks)
        guarded(name_ + QStringLiteral(" dispose hook"), fn);
}

void ElementBase::clearDependencies() {
    auto deps = std::move(dependencies_);
    dependencies_.clear();
    for (ElementBase* d : deps) {
        d->dependents_.erase(this);
        if (!d->hasObservers())
            container_.scheduleDisposeCheck(d);
    }
}

void ElementBase::dispose() {
    if (disposed_)
        return;
    // Hooks run while the handle is still mounted, so they can use their Ref.
    runDisposers();
    disposed_ = true;
    clearDependencies();
    *alive_ = false;
}

} // namespace kelpbox
