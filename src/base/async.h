#pragma once

// The few asynchronous primitives QCoro 0.8 lacks. Everything here lives on
// one thread; completion never resumes an awaiter from inside `complete`, it
// posts the resumption to the event loop.

#include "base/clock.h"
#include "base/errors.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelpbox {

namespace detail {

// Resumes `handle` on a later turn of the event loop, unless the coroutine
// frame that waits has been destroyed by then (`alive` cleared).
void postResume(std::coroutine_handle<> handle, std::shared_ptr<bool> alive);

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// One registered awaiter. The awaiter object lives in the waiting coroutine's
// frame; its destructor unregisters it, so a frame destroyed while waiting
// (a cancelled generator) is never resumed.
struct Waiter {
    std::coroutine_handle<> handle;
    std::shared_ptr<bool> alive;
};

template <typename T>
struct FutureState {
    std::optional<Stored<T>> value;
    std::exception_ptr error;
    std::list<Waiter> waiters;

    bool done() const { return value.has_value() || error != nullptr; }

    // The first outcome wins; later ones are ignored and return false.
    template <typename... V>
    bool complete(V&&... v) {
        if (done())
            return false;
        value.emplace(std::forward<V>(v)...);
        finish();
        return true;
    }

    bool fail(std::exception_ptr e) {
        if (done())
            return false;
        error = std::move(e);
        finish();
        return true;
    }

    void finish() {
        auto pending = std::move(waiters);
        waiters.clear();
        for (auto& w : pending)
            postResume(w.handle, w.alive);
    }
};

// Runs `task` to its end in the background and settles `state` with its outcome.
template <typename T>
QCoro::Task<> settle(QCoro::Task<T> task, std::shared_ptr<FutureState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->complete();
        } else {
            state->complete(co_await std::move(task));
        }
    } catch (...) {
        state->fail(std::current_exception());
    }
}

} // namespace detail

// A future that any number of callers can await, each receiving the value
// (a copy) or the failure.
template <typename T = void>
class SharedFuture {
public:
    using State = detail::FutureState<T>;

    SharedFuture() = default;
    explicit SharedFuture(std::shared_ptr<State> state) : state_(std::move(state)) {}

    bool isValid() const { return state_ != nullptr; }
    bool isDone() const { return state_ && state_->done(); }
    bool hasError() const { return state_ && state_->error; }

    // Runs `task` to completion in the background and exposes its outcome.
    static SharedFuture fromTask(QCoro::Task<T> task) {
        auto state = std::make_shared<State>();
        detail::settle(std::move(task), state);
        return SharedFuture(state);
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        Awaiter(Awaiter&& other) noexcept : state_(std::move(other.state_)) {}
        ~Awaiter() {
            if (alive_) {
                *alive_ = false;
                if (state_)
                    state_->waiters.remove_if([this](const detail::Waiter& w) { return w.alive == alive_; });
            }
        }

        bool await_ready() const noexcept { return state_->done(); }
        void await_suspend(std::coroutine_handle<> handle) {
            alive_ = std::make_shared<bool>(true);
            state_->waiters.push_back({handle, alive_});
        }
        T await_resume() {
            if (state_->error)
                std::rethrow_exception(state_->error);
            if constexpr (!std::is_void_v<T>)
                return *state_->value;
        }

    private:
        std::shared_ptr<State> state_;
        std::shared_ptr<bool> alive_;
    };

    Awaiter operator co_await() const {
        if (!state_)
            throw StateError(QStringLiteral("Awaiting an empty future"));
        return Awaiter(state_);
    }

private:
    std::shared_ptr<State> state_;
};

// The write side of a SharedFuture. Completing twice is ignored, so racing
// producers (a reply and a time-out) can both try.
template <typename T = void>
class Completer {
public:
    Completer() : state_(std::make_shared<detail::FutureState<T>>()) {}

    SharedFuture<T> future() const { return SharedFuture<T>(state_); }
    bool isCompleted() const { return state_->done(); }

    template <typename U = T>
        requires(!std::is_void_v<U>)
    bool complete(U value) {
        return state_->complete(std::move(value));
    }

    template <typename U = T>
        requires std::is_void_v<U>
    bool complete() {
        return state_->complete();
    }

    bool completeError(std::exception_ptr error) { return state_->fail(std::move(error)); }

    template <typename E>
    bool completeError(E error) {
        return completeError(std::make_exception_ptr(std::move(error)));
    }

    // Completes with the outcome of `task`, which runs on in the background.
    void completeFrom(QCoro::Task<T> task) { detail::settle(std::move(task), state_); }

private:
    std::shared_ptr<detail::FutureState<T>> state_;
};

// Fails with TimeoutError(message) when `task` has not finished within
// `timeout` of the sleeper's time. The task itself runs on; its late outcome is
// dropped. The timer ends with this call, so a finished task leaves no sleep behind.
template <typename T>
[[nodiscard]] QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds timeout,
                                         Sleeper& sleeper, QString message = QStringLiteral("Future not completed")) {
    Completer<T> done;
    done.completeFrom(std::move(task));
    StopSource finished;
    auto timer = [](QCoro::Task<bool> sleep, Completer<T> c, QString text,
                    std::chrono::milliseconds d) -> QCoro::Task<> {
        if (co_await std::move(sleep))
            c.completeError(TimeoutError(text, d));
    };
    if (!done.isCompleted())
        timer(sleeper.sleepOrStop(timeout, finished.token()), done, message, timeout);
    co_return co_await done.future();
}

// Runs jobs one after another in the order they were added. A job that fails
// fails only its own caller; the chain goes on with the next. The queue lives
// in a shared block, so jobs still running when the chain's owner is gone
// finish in order without touching the chain itself.
class SerialChain {
public:
    template <typename T>
    [[nodiscard]] QCoro::Task<T> run(std::function<QCoro::Task<T>()> job) {
        // Copied before the first suspension: `this` may be gone after it.
        std::shared_ptr<Shared> shared = shared_;
        Completer<> mine;
        SharedFuture<> previous = shared->tail;
        shared->tail = mine.future();
        ++shared->pending;
        if (previous.isValid())
            co_await previous; // never fails: every link is completed without error
        struct Release {
            Completer<>& c;
            Shared& shared;
            ~Release() {
                --shared.pending;
                c.complete();
            }
        };
        Release release{mine, *shared};
        co_return co_await job();
    }

    int pending() const { return shared_->pending; }

private:
    struct Shared {
        SharedFuture<> tail;
        int pending = 0;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Concurrent callers of `run` while one run is in flight join that run.
template <typename T = void>
class SingleFlight {
public:
    [[nodiscard]] QCoro::Task<T> run(std::function<QCoro::Task<T>()> fn) {
        if (!inFlight()) {
            // Published before fn() runs, so a caller reached from inside fn() joins.
            Completer<T> completer;
            current_ = completer.future();
            completer.completeFrom(fn());
        }
        auto joined = current_;
        co_return co_await joined;
    }

    bool inFlight() const { return current_.isValid() && !current_.isDone(); }

private:
    SharedFuture<T> current_;
};

// A counting semaphore for coroutines; waiters are served in arrival order.
// Permits and waiters live in a shared block: a guard or a waiting caller that
// outlives the semaphore keeps working on it and never touches freed memory.
class AsyncSemaphore {
    struct Shared;

public:
    explicit AsyncSemaphore(int permits) : shared_(std::make_shared<Shared>(permits)) {}

    [[nodiscard]] QCoro::Task<> acquire() { return acquireFrom(shared_); }
    void release() { shared_->release(); }

    int available() const { return shared_->permits; }
    int waiting() const { return int(shared_->waiters.size()); }

    // Holds one permit for the lifetime of the guard.
    class Guard {
    public:
        explicit Guard(AsyncSemaphore* s) : shared_(s ? s->shared_ : nullptr) {}
        Guard(Guard&& o) noexcept : shared_(std::move(o.shared_)) {}
        Guard(const Guard&) = delete;
        ~Guard() {
            if (shared_)
                shared_->release();
        }

    private:
        friend class AsyncSemaphore;
        explicit Guard(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    [[nodiscard]] QCoro::Task<Guard> lock() { return lockFrom(shared_); }

private:
    struct Shared {
        explicit Shared(int p) : permits(p) {}
        int permits;
        std::deque<Completer<>> waiters;

        void release() {
            while (!waiters.empty()) {
                auto next = waiters.front();
                waiters.pop_front();
                if (next.complete())
                    return; // the permit passes straight to the waiter
            }
            ++permits;
        }
    };

    // Static, taking the block by value: the coroutine frames hold it, not `this`.
    [[nodiscard]] static QCoro::Task<> acquireFrom(std::shared_ptr<Shared> shared) {
        if (shared->permits > 0 && shared->waiters.empty()) {
            --shared->permits;
            co_return;
        }
        Completer<> ticket;
        shared->waiters.push_back(ticket);
        co_await ticket.future();
    }

    [[nodiscard]] static QCoro::Task<Guard> lockFrom(std::shared_ptr<Shared> shared) {
        co_await acquireFrom(shared);
        co_return Guard(std::move(shared));
    }

    std::shared_ptr<Shared> shared_;
};

// `co_await nextTurn()` resumes on a later turn of the event loop, so work
// started from a constructor or a build runs after it has returned.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { detail::postResume(handle, std::make_shared<bool>(true)); }
    void await_resume() const noexcept {}
};
inline NextTurn nextTurn() { return {}; }

// Starts a task whose outcome nobody awaits. Its failure is logged, never
// left to reach the event loop.
void detach(QCoro::Task<> task, const char* what = "background task");

} // namespace kelpbox
