/*
 * Runs an asynchronous body and turns its progress into AsyncValue states. A rebuild publishes
 * loading with the last data, starts the body and leaves drive() to await it; drive() settles that
 * build's future first and then publishes data or failure. Two outputs thus exist side by side:
 * the element's value, which takes results of the current generation only, and the future, which
 * is settled even when its load was overtaken.
 */
#pragma once

#include "providers/container.h"

#include "base/async.h"
#include "providers/async_value.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kelpbox {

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
    // The address is the identity used by key() and by overrides, so a copy would count as a
    // different provider.
    FutureProvider(const FutureProvider&) = delete;

    const QString& name() const { return name_; }
    ProviderKey key() const { return {this, {}}; }

    Override overrideWith(Build build) const { return {this, std::move(build)}; }
    Override overrideWithValue(T value) const {
        // Wrapped in Build by hand: createElement() casts the stored any to exactly that type, and
        // a bare lambda would make the cast throw.
        return {this, Build([value](Ref) -> QCoro::Task<T> { co_return value; })};
    }

    class Element : public ValueElement<AsyncValue<T>> {
    public:
        Element(ProviderContainer& c, ProviderKey key, const QString& name, bool autoDispose, Build build)
            : ValueElement<AsyncValue<T>>(c, std::move(key), name, autoDispose), build_(std::move(build)) {}

        void runBuild() override {
            const int generation = this->generation();
            Completer<T> completer;
            // Set before the loading state goes out, so current() already gives this load's future
            // when that state is announced.
            current_ = completer.future();
            std::optional<T> previous = lastData();
            this->setValue(AsyncValue<T>::loading(previous));
            QCoro::Task<T> task;
            // Catches a body that throws before it returns a task; a coroutine body keeps its
            // exceptions in the task, where drive() meets them.
            try {
                task = build_(this->makeRef());
            } catch (...) {
                completer.completeError(std::current_exception());
                publish(AsyncValue<T>::failure(std::current_exception(), std::move(previous)), generation);
                return;
            }
            // A listener that throws while the result is published must not vanish with the task.
            detach(drive(std::move(task), std::static_pointer_cast<Element>(this->shared_from_this()), generation,
                         completer),
                   "provider load");
        }

        SharedFuture<T> current() const { return current_; }

    private:
        std::optional<T> lastData() const { return this->value_ ? this->value_->value : std::nullopt; }

        void publish(AsyncValue<T> v, int generation) {
            // For example, a load started in generation 3 that ends after a rebuild made it 4 is
            // ignored here.
            if (this->isDisposed() || generation != this->generation())
                return; // overtaken by a rebuild, or dropped
            this->setValue(std::move(v));
        }

        // Static with a weak pointer, so a running load does not keep a dropped element alive.
        [[nodiscard]] static QCoro::Task<> drive(QCoro::Task<T> task, std::weak_ptr<Element> weak,
                                                 int generation, Completer<T> completer) {
            std::optional<T> result;
            std::exception_ptr failure;
            try {
                result.emplace(co_await std::move(task));
            } catch (...) {
                failure = std::current_exception();
            }
            // Outside the try block, so an exception from publishing is not mistaken for a failed
            // load.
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
    // Gives the future as it stands, without the refresh that valueOf() does, so the element must
    // have been built before.
    static SharedFuture<T> futureOf(const std::shared_ptr<ElementBase>& el) {
        return std::static_pointer_cast<Element>(el)->current();
    }

private:
    QString name_;
    Build build_;
    bool autoDispose_;
};

} // namespace kelpbox
