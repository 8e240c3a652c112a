#pragma once

// The parts every provider kind builds on: the element that holds a
// provider's value, and the handle its body gets.

#include "base/errors.h"
#include "base/observable.h"

#include <QString>

#include <any>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kelpbox {

class ProviderContainer;
class ElementBase;

// A handle on one element, given to a provider's body. It stays safe to hold
// after the element is rebuilt or dropped: `mounted()` then turns false and
// every other call fails with a StateError.
class Ref {
public:
    Ref() = default;

    // Reads the provider's value and rebuilds this element when it changes.
    // Only while this element's body runs (before its first co_await).
    template <typename P>
    auto watch(const P& provider) const -> typename P::Value;
    // Reads the provider's current value once, without a dependency.
    template <typename P>
    auto read(const P& provider) const -> typename P::Value;
    // The notifier object of a notifier provider.
    template <typename P>
    auto notifier(const P& provider) const -> typename P::NotifierType&;
    // Calls `onChange(previous, next)` on every change of the provider's value
    // until this element is rebuilt or dropped; keeps the provider alive.
    template <typename P>
    void listen(const P& provider,
                std::function<void(const typename P::State&, const typename P::State&)> onChange) const;
    template <typename P>
    void invalidate(const P& provider) const;
    // Runs `fn` before this element is rebuilt or dropped, in registration order.
    void onDispose(std::function<void()> fn) const;
    // Marks this element for rebuilding.
    void invalidateSelf() const;

    bool mounted() const { return alive_ && *alive_; }
    ProviderContainer& container() const;

private:
    friend class ElementBase;
    Ref(ElementBase* element, std::shared_ptr<bool> alive) : element_(element), alive_(std::move(alive)) {}
    ElementBase* check() const;
    ElementBase* checkBuilding() const;

    ElementBase* element_ = nullptr;
    std::shared_ptr<bool> alive_;
};

// Identity of a provider, or of one member of a family.
struct ProviderKey {
    const void* definition = nullptr;
    QString arg;
    bool operator<(const ProviderKey& o) const {
        return definition != o.definition ? std::less<const void*>()(definition, o.definition) : arg < o.arg;
    }
};

// A replacement body for a provider, given to the container when it is made.
struct Override {
    const void* definition;
    std::any replacement;
};

class ElementBase : public std::enable_shared_from_this<ElementBase> {
public:
    ElementBase(ProviderContainer& container, ProviderKey key, QString name, bool autoDispose);
    virtual ~ElementBase();

    const QString& name() const { return name_; }
    const ProviderKey& key() const { return key_; }
    bool autoDispose() const { return autoDispose_; }
    bool isDisposed() const { return disposed_; }
    int generation() const { return generation_; }
    bool hasObservers() const { return !dependents_.empty() || observers_.listenerCount() > 0; }

    // Untyped change notification, for bridges that convert the value themselves.
    [[nodiscard]] Subscription observe(std::function<void()> onChange);

protected:
    friend class Ref;
    friend class ProviderContainer;

    // Runs the provider's body and publishes the result.
    virtual void runBuild() = 0;
    // Called by typed elements after their value changed.
    void notifyChanged();
    Ref makeRef() const { return Ref(const_cast<ElementBase*>(this), alive_); }
    void ensureFresh();

    ProviderContainer& container_;

private:
    void rebuild();
    void runDisposers();
    void clearDependencies();
    void dispose();
    void removeObserver();

    ProviderKey key_;
    QString name_;
    bool autoDispose_;
    std::set<ElementBase*> dependencies_;
    std::set<ElementBase*> dependents_;
    EventSource<> observers_; // typed listeners hold one of these too
    std::vector<std::function<void()>> disposers_;
    std::vector<Subscription> ownedListens_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int generation_ = 0;
    int depth_ = 0;
    bool building_ = false;
    bool dirty_ = false;
    bool built_ = false;
    bool disposed_ = false;
    std::uint64_t order_ = 0;
};

// An element that holds one value of type T, or the failure of its body.
template <typename T>
class ValueElement : public ElementBase {
public:
    using ElementBase::ElementBase;
    using Listener = std::function<void(const T&, const T&)>;

    const T& get() {
        ensureFresh();
        if (error_)
            std::rethrow_exception(error_);
        if (!value_)
            throw StateError(QStringLiteral("Provider %1 has no value").arg(name()));
        return *value_;
    }
    const std::optional<T>& peek() const { return value_; }

    void setValue(T v) {
        if (isDisposed())
            return;
        std::optional<T> previous = std::move(value_);
        const bool hadError = error_ != nullptr;
        value_ = std::move(v);
        error_ = nullptr;
        bool same = false;
        if constexpr (std::equality_comparable<T>)
            same = previous && !hadError && *previous == *value_;
        if (same)
            return;
        if (previous)
            changes_.notify(*previous, T(*value_)); // a copy: a listener may publish again
        notifyChanged();
    }

    void setError(std::exception_ptr e) {
        if (isDisposed())
            return;
        error_ = std::move(e);
        notifyChanged();
    }

    [[nodiscard]] Subscription listenTyped(Listener fn) {
        auto listener = changes_.listen(std::move(fn));
        auto observer = observe([] {});
        return Subscription([listener, observer]() mutable {
            listener.cancel();
            observer.cancel();
        });
    }

protected:
    std::optional<T> value_;
    std::exception_ptr error_;
    EventSource<T, T> changes_;
};

namespace detail {
template <typename T>
std::shared_ptr<ValueElement<T>> asValue(const std::shared_ptr<ElementBase>& el) {
    return std::static_pointer_cast<ValueElement<T>>(el);
}
} // namespace detail

} // namespace kelpbox
