#pragma once

// The container that builds, caches, rebuilds and drops provider elements.

#include "providers/element.h"

#include <QObject>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace kelpbox {

// A QObject only so that flushes can be queued on the event loop.
class ProviderContainer : public QObject {
public:
    explicit ProviderContainer(std::vector<Override> overrides = {}, QObject* parent = nullptr);
    ~ProviderContainer() override;

    template <typename P>
    auto read(const P& provider) -> typename P::Value {
        return P::valueOf(element(provider));
    }
    template <typename P>
    auto notifier(const P& provider) -> typename P::NotifierType& {
        return P::notifierOf(element(provider));
    }
    // The current load of a future provider, shared by every caller.
    template <typename P>
    auto future(const P& provider) {
        return P::futureOf(element(provider));
    }
    // `onChange(previous, next)` on each change until the subscription goes;
    // keeps the provider built meanwhile.
    template <typename P>
    [[nodiscard]] Subscription listen(
        const P& provider, std::function<void(const typename P::State&, const typename P::State&)> onChange) {
        auto el = element(provider);
        return static_cast<ValueElement<typename P::State>&>(*el).listenTyped(std::move(onChange));
    }
    // Untyped: `onChange()` on each change. Keeps the provider built meanwhile.
    template <typename P>
    [[nodiscard]] Subscription observe(const P& provider, std::function<void()> onChange) {
        return element(provider)->observe(std::move(onChange));
    }
    template <typename P>
    void invalidate(const P& provider) {
        if (auto el = find(provider.key()))
            markDirty(el.get());
    }
    // Invalidates every member of a family.
    template <typename F>
    void invalidateFamily(const F& family) {
        for (auto& [key, el] : elements_)
            if (key.definition == static_cast<const void*>(&family))
                markDirty(el.get());
    }
    template <typename P>
    bool exists(const P& provider) const {
        return elements_.count(provider.key()) > 0;
    }

    // Runs pending rebuilds and disposals now instead of on the next turn.
    void flush();
    // Drops every element, dependents before the providers they watch.
    void dispose();
    bool isDisposed() const { return disposed_; }

    // The replacement body given for a definition, if any.
    const std::any* overrideFor(const void* definition) const;

    template <typename P>
    std::shared_ptr<ElementBase> element(const P& provider) {
        if (disposed_)
            throw StateError(QStringLiteral("The provider container is disposed"));
        const ProviderKey key = provider.key();
        auto it = elements_.find(key);
        if (it == elements_.end()) {
            std::shared_ptr<ElementBase> el = provider.createElement(*this);
            el->order_ = ++creationCounter_;
            it = elements_.emplace(key, el).first;
            el->rebuild();
            scheduleDisposeCheck(el.get());
        }
        auto el = it->second;
        el->ensureFresh();
        return el;
    }

private:
    friend class ElementBase;
    friend class Ref;

    std::shared_ptr<ElementBase> find(const ProviderKey& key) const;
    void markDirty(ElementBase* el);
    void scheduleFlush();
    void scheduleDisposeCheck(ElementBase* el);
    void runDisposeChecks();
    void drop(ElementBase* el);

    std::map<const void*, std::any> overrides_;
    std::map<ProviderKey, std::shared_ptr<ElementBase>> elements_;
    std::set<ElementBase*> dirty_;
    std::set<ElementBase*> disposeCandidates_;
    bool flushScheduled_ = false;
    bool disposeScheduled_ = false;
    bool disposed_ = false;
    std::uint64_t creationCounter_ = 0;
};

// ---------------------------------------------------------------------------
// Ref, defined once the container is complete

template <typename P>
auto Ref::watch(const P& provider) const -> typename P::Value {
    ElementBase* self = checkBuilding();
    auto el = self->container_.element(provider);
    if (el.get() == self)
        throw StateError(QStringLiteral("Provider %1 watches itself").arg(self->name()));
    if (self->dependencies_.insert(el.get()).second)
        el->dependents_.insert(self);
    return P::valueOf(el);
}

template <typename P>
auto Ref::read(const P& provider) const -> typename P::Value {
    return P::valueOf(check()->container_.element(provider));
}

template <typename P>
auto Ref::notifier(const P& provider) const -> typename P::NotifierType& {
    return P::notifierOf(check()->container_.element(provider));
}

template <typename P>
void Ref::listen(const P& provider,
                 std::function<void(const typename P::State&, const typename P::State&)> onChange) const {
    ElementBase* self = check();
    self->ownedListens_.push_back(self->container_.listen(provider, std::move(onChange)));
}

template <typename P>
void Ref::invalidate(const P& provider) const {
    check()->container_.invalidate(provider);
}

} // namespace kelpbox
