#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace kelpbox {

// A listener registration; the listener is removed when the last copy goes.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel)
        : cancel_(std::make_shared<Cancel>(std::move(cancel))) {}
    void cancel() {
        if (cancel_)
            cancel_->run();
        cancel_.reset();
    }
    explicit operator bool() const { return cancel_ != nullptr; }

private:
    struct Cancel {
        explicit Cancel(std::function<void()> f) : fn(std::move(f)) {}
        ~Cancel() { run(); }
        void run() {
            if (fn)
                std::exchange(fn, nullptr)();
        }
        std::function<void()> fn;
    };
    std::shared_ptr<Cancel> cancel_;
};

// A list of listeners for events carrying `Args`.
template <typename... Args>
class EventSource {
public:
    using Listener = std::function<void(const Args&...)>;

    [[nodiscard]] Subscription listen(Listener listener) {
        const int id = next_++;
        (*listeners_)[id] = std::move(listener);
        std::weak_ptr<std::map<int, Listener>> weak = listeners_;
        return Subscription([weak, id] {
            if (auto l = weak.lock())
                l->erase(id);
        });
    }

    void notify(const Args&... args) {
        // Copy first: a listener may subscribe or cancel while we iterate.
        auto snapshot = *listeners_;
        for (auto& [id, fn] : snapshot)
            if (listeners_->count(id))
                fn(args...);
    }

    void clear() { listeners_->clear(); }
    int listenerCount() const { return int(listeners_->size()); }

private:
    std::shared_ptr<std::map<int, Listener>> listeners_ = std::make_shared<std::map<int, Listener>>();
    int next_ = 0;
};

// A holder of a current value that notifies its listeners whenever the value is replaced.
template <typename T>
class ObservableValue {
public:
    explicit ObservableValue(T initial) : value_(std::move(initial)) {}

    const T& value() const { return value_; }
    void setValue(T v) {
        if (disposed_)
            return;
        value_ = std::move(v);
        changed_.notify(value_);
    }
    [[nodiscard]] Subscription listen(std::function<void(const T&)> listener) {
        return changed_.listen(std::move(listener));
    }
    void dispose() {
        disposed_ = true;
        changed_.clear();
    }
    bool isDisposed() const { return disposed_; }

private:
    T value_;
    EventSource<T> changed_;
    bool disposed_ = false;
};

} // namespace kelpbox
