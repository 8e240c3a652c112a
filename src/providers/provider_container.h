#pragma once

// A small reactive state container: named providers built on first use,
// watched, read and listened to; rebuilt when what they watch changes or when
// somebody invalidates them. Everything runs on the UI thread.
//
// Rebuilds coalesce: invalidations and dependency changes only mark elements
// dirty and post one flush to the event loop, which rebuilds each dirty
// element once, dependencies before dependents. Auto-dispose providers are
// dropped on the turn after their last watcher or listener went, so a watcher
// that comes back within the same turn keeps the element.

// observable.h declares a member named `emit`: it must come before any Qt
// header defines the keyword macro.
#include "base/observable.h"

#include "base/async.h"
#include "base/errors.h"

#include <QObject>
#include <QString>

#include <any>
#include <concepts>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace kelpbox {

class ProviderContainer;
class ElementBase;

// The value of an asynchronous provider: loading, data or error. The last
// data value stays readable while the provider reloads or after it failed.
template <typename T>
struct AsyncValue {
    enum class Status { loading, data, error };

    Status status = Status::loading;
    std::optional<T> value;
    std::exception_ptr error;

    static AsyncValue loading(std::optional<T> previous = std::nullopt) {
        return AsyncValue{Status::loading, std::move(previous), nullptr};
    }
    static AsyncValue data(T v) { return AsyncValue{Status::data, std::move(v), nullptr}; }
    static AsyncValue failure(std::exception_ptr e, std::optional<T> previous = std::nullopt) {
        return AsyncValue{Status::error, std::move(previous), std::move(e)};
    }

    bool isLoading() const { return status == Status::loading; }
    bool hasError() const { return status == Status::error; }
    bool hasValue() const { return value.has_value(); }
    // The data of a finished load; none while loading or after a failure.
    const T* dataOrNull() const { return status == Status::data ? &*value : nullptr; }
    // The last data value, also while reloading.
    const T* valueOrNull() const { return value ? &*value : nullptr; }
    QString errorText() const { return error ? kelpbox::errorText(error) : QString(); }

    bool operator==(const AsyncValue& o) const {
        if (status != o.status || error != o.error || value.has_value() != o.value.has_value())
            return false;
        if constexpr (std::equality_comparable<T>)
            return !value || *value == *o.value;
        else
            return false;
    }
};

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
// Provider kinds

namespace detail {
template <typename T>
std::shared_ptr<ValueElement<T>> asValue(const std::shared_ptr<ElementBase>& el) {
    return std::static_pointer_cast<ValueElement<T>>(el);
}
} // namespace detail

// A plain provider: a value computed synchronously from other providers.
template <typename T>
class Provider {
public:
    using Value = T;
    using State = T;
    using NotifierType = void;
    using Build = std::function<T(Ref)>;

    Provider(const char* name, Build build, bool autoDispose = false)
        : name_(QString::fromLatin1(name)), build_(std::move(build)), autoDispose_(autoDispose) {}
    Provider(const Provider&) = delete;

    const QString& name() const { return name_; }
    ProviderKey key() const { return {this, {}}; }

    Override overrideWithValue(T value) const {
        return {this, Build([value](Ref) { return value; })};
    }
    Override overrideWith(Build build) const { return {this, std::move(build)}; }

    class Element : public ValueElement<T> {
    public:
        Element(ProviderContainer& c, const Provider& def, Build build)
            : ValueElement<T>(c, def.key(), def.name_, def.autoDispose_), build_(std::move(build)) {}
        void runBuild() override {
            try {
                this->setValue(build_(this->makeRef()));
            } catch (...) {
                this->setError(std::current_exception());
            }
        }

    private:
        Build build_;
    };

    std::shared_ptr<ElementBase> createElement(ProviderContainer& c) const {
        const std::any* o = c.overrideFor(this);
        return std::make_shared<Element>(c, *this, o ? std::any_cast<Build>(*o) : build_);
    }
    static T valueOf(const std::shared_ptr<ElementBase>& el) { return detail::asValue<T>(el)->get(); }

private:
    QString name_;
    Build build_;
    bool autoDispose_;
};

// A provider whose body is asynchronous. Watchers see an AsyncValue; a load
// overtaken by a rebuild never publishes.
template <typename T>
class FutureProvider {
public:
    using Value = AsyncValue<T>;
    using State = AsyncValue<T>;
    using NotifierType = void;
    using Build = std::function<QCoro::Task<T>(Ref)>;

    FutureProvider(const char* name, Build build, bool autoDispose = false)
        : name_(QString::fromLatin1(name)), build_(std::move(build)), autoDispose_(autoDispose) {}
    FutureProvider(const FutureProvider&) = delete;

    const QString& name() const { return name_; }
    ProviderKey key() const { return {this, {}}; }

    Override overrideWith(Build build) const { return {this, std::move(build)}; }
    Override overrideWithValue(T value) const {
        return {this, Build([value](Ref) -> QCoro::Task<T> { co_return value; })};
    }

    class Element : public ValueElement<AsyncValue<T>> {
    public:
        Element(ProviderContainer& c, ProviderKey key, const QString& name, bool autoDispose, Build build)
            : ValueElement<AsyncValue<T>>(c, std::move(key), name, autoDispose), build_(std::move(build)) {}

        void runBuild() override {
            const int generation = this->generation();
            Completer<T> completer;
            current_ = completer.future();
            std::optional<T> previous = lastData();
            this->setValue(AsyncValue<T>::loading(previous));
            QCoro::Task<T> task;
            try {
                task = build_(this->makeRef());
            } catch (...) {
                completer.completeError(std::current_exception());
                publish(AsyncValue<T>::failure(std::current_exception(), std::move(previous)), generation);
                return;
            }
            drive(std::move(task), std::static_pointer_cast<Element>(this->shared_from_this()), generation,
                  completer);
        }

        SharedFuture<T> current() const { return current_; }

    private:
        std::optional<T> lastData() const { return this->value_ ? this->value_->value : std::nullopt; }

        void publish(AsyncValue<T> v, int generation) {
            if (this->isDisposed() || generation != this->generation())
                return; // overtaken by a rebuild, or dropped
            this->setValue(std::move(v));
        }

        static QCoro::Task<> drive(QCoro::Task<T> task, std::weak_ptr<Element> weak, int generation,
                                   Completer<T> completer) {
            std::optional<T> result;
            std::exception_ptr failure;
            try {
                result.emplace(co_await std::move(task));
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                completer.completeError(failure);
            else
                completer.complete(*result);
            auto self = weak.lock();
            if (!self)
                co_return;
            if (failure)
                self->publish(AsyncValue<T>::failure(failure, self->lastData()), generation);
            else
                self->publish(AsyncValue<T>::data(std::move(*result)), generation);
        }

        Build build_;
        SharedFuture<T> current_;
    };

    std::shared_ptr<ElementBase> createElement(ProviderContainer& c) const {
        const std::any* o = c.overrideFor(this);
        return std::make_shared<Element>(c, key(), name_, autoDispose_, o ? std::any_cast<Build>(*o) : build_);
    }
    static AsyncValue<T> valueOf(const std::shared_ptr<ElementBase>& el) {
        return detail::asValue<AsyncValue<T>>(el)->get();
    }
    static SharedFuture<T> futureOf(const std::shared_ptr<ElementBase>& el) {
        return std::static_pointer_cast<Element>(el)->current();
    }

private:
    QString name_;
    Build build_;
    bool autoDispose_;
};

// A family of future providers, one member per text key.
template <typename T>
class FutureProviderFamily {
public:
    using Build = std::function<QCoro::Task<T>(Ref, QString)>;

    FutureProviderFamily(const char* name, Build build, bool autoDispose = false)
        : name_(QString::fromLatin1(name)), build_(std::move(build)), autoDispose_(autoDispose) {}
    FutureProviderFamily(const FutureProviderFamily&) = delete;

    const QString& name() const { return name_; }
    Override overrideWith(Build build) const { return {this, std::move(build)}; }

    class Member {
    public:
        using Value = AsyncValue<T>;
        using State = AsyncValue<T>;
        using NotifierType = void;

        Member(const FutureProviderFamily* family, QString arg) : family_(family), arg_(std::move(arg)) {}
        ProviderKey key() const { return {family_, arg_}; }
        std::shared_ptr<ElementBase> createElement(ProviderContainer& c) const {
            const std::any* o = c.overrideFor(family_);
            Build build = o ? std::any_cast<Build>(*o) : family_->build_;
            QString arg = arg_;
            auto bound = [build, arg](Ref ref) { return build(ref, arg); };
            return std::make_shared<typename FutureProvider<T>::Element>(
                c, key(), family_->name_ + QLatin1Char('(') + arg_ + QLatin1Char(')'), family_->autoDispose_,
                typename FutureProvider<T>::Build(bound));
        }
        static AsyncValue<T> valueOf(const std::shared_ptr<ElementBase>& el) {
            return FutureProvider<T>::valueOf(el);
        }
        static SharedFuture<T> futureOf(const std::shared_ptr<ElementBase>& el) {
            return FutureProvider<T>::futureOf(el);
        }

    private:
        const FutureProviderFamily* family_;
        QString arg_;
    };

    Member operator()(QString arg) const { return Member(this, std::move(arg)); }

private:
    QString name_;
    Build build_;
    bool autoDispose_;
};

// The holder of a notifier provider's state. Subclasses give `build` and
// their own operations, which publish through `setState`.
template <typename T>
class Notifier {
public:
    using StateType = T;
    virtual ~Notifier() { *lifetime_ = false; }

    virtual T build(Ref ref) = 0;

    const T& state() const {
        if (!element_ || !element_->peek())
            throw StateError(QStringLiteral("Notifier read before it was built"));
        return *element_->peek();
    }
    void setState(T value) {
        if (element_)
            element_->setValue(std::move(value));
    }
    // The element's current handle (changes when the element is rebuilt).
    Ref ref() const { return currentRef_; }
    // Cleared when the notifier is destroyed; coroutines check it after each co_await.
    std::shared_ptr<bool> lifetime() const { return lifetime_; }

private:
    template <typename N>
    friend class NotifierProvider;
    ValueElement<T>* element_ = nullptr;
    Ref currentRef_;
    std::shared_ptr<bool> lifetime_ = std::make_shared<bool>(true);
};

// A provider whose value is the state of a notifier object. A rebuild (a
// watched provider changed) keeps the same notifier and calls `build` again.
template <typename N>
class NotifierProvider {
public:
    using T = typename N::StateType;
    using Value = T;
    using State = T;
    using NotifierType = N;
    using Factory = std::function<std::unique_ptr<N>()>;

    NotifierProvider(const char* name, Factory factory, bool autoDispose = false)
        : name_(QString::fromLatin1(name)), factory_(std::move(factory)), autoDispose_(autoDispose) {}
    explicit NotifierProvider(const char* name, bool autoDispose = false)
        : NotifierProvider(name, [] { return std::make_unique<N>(); }, autoDispose) {}
    NotifierProvider(const NotifierProvider&) = delete;

    const QString& name() const { return name_; }
    ProviderKey key() const { return {this, {}}; }
    Override overrideWith(Factory factory) const { return {this, std::move(factory)}; }

    class Element : public ValueElement<T> {
    public:
        Element(ProviderContainer& c, const NotifierProvider& def, Factory factory)
            : ValueElement<T>(c, def.key(), def.name_, def.autoDispose_), factory_(std::move(factory)) {}

        void runBuild() override {
            try {
                if (!notifier_) {
                    notifier_ = factory_();
                    notifier_->element_ = this;
                }
                Ref ref = this->makeRef();
                notifier_->currentRef_ = ref;
                this->setValue(notifier_->build(ref));
            } catch (...) {
                this->setError(std::current_exception());
            }
        }
        N& notifier() {
            if (!notifier_)
                throw StateError(QStringLiteral("Notifier of %1 not built").arg(this->name()));
            return *notifier_;
        }
        ~Element() override {
            if (notifier_)
                notifier_->element_ = nullptr;
        }

    private:
        Factory factory_;
        std::unique_ptr<N> notifier_;
    };

    std::shared_ptr<ElementBase> createElement(ProviderContainer& c) const {
        const std::any* o = c.overrideFor(this);
        return std::make_shared<Element>(c, *this, o ? std::any_cast<Factory>(*o) : factory_);
    }
    static T valueOf(const std::shared_ptr<ElementBase>& el) { return detail::asValue<T>(el)->get(); }
    static N& notifierOf(const std::shared_ptr<ElementBase>& el) {
        return std::static_pointer_cast<Element>(el)->notifier();
    }

private:
    QString name_;
    Factory factory_;
    bool autoDispose_;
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
