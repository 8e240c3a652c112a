#pragma once

// Drives a coroutine to completion from a test. Unlike QCoro 0.8's waitFor it
// survives a throwing task (rethrowing here) and has a time-out.

#include <QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

#ifndef KELPBOX_TEST_TIMEOUT_SCALE
#define KELPBOX_TEST_TIMEOUT_SCALE 1
#endif

namespace kelpbox::testing {

// A fixed wait of the test support, stretched in builds whose CTest time-outs
// are (the instrumented builds, which run several times slower).
inline std::chrono::milliseconds scaledWait(std::chrono::milliseconds wait) {
    return wait * KELPBOX_TEST_TIMEOUT_SCALE;
}

template <typename T>
struct RunSyncState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    std::exception_ptr error;
    bool done = false;
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<> driveToEnd(QCoro::Task<T> task, std::shared_ptr<RunSyncState<T>> st) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            st->value = true;
        } else {
            st->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        st->error = std::current_exception();
    }
    st->done = true;
    if (st->loop)
        st->loop->quit();
}

template <typename T>
T runSync(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto st = std::make_shared<RunSyncState<T>>();
    QEventLoop loop;
    st->loop = &loop;
    driveToEnd<T>(std::move(task), st);
    if (!st->done) {
        QTimer::singleShot(scaledWait(timeout), &loop, &QEventLoop::quit);
        loop.exec();
    }
    st->loop = nullptr;
    if (!st->done)
        throw std::runtime_error("runSync: timeout");
    if (st->error)
        std::rethrow_exception(st->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*st->value);
}

// Runs `task` and gives the failure of type E it ends with; none when it
// succeeds. Other failures pass through.
template <typename E, typename T>
std::optional<E> failureOf(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    try {
        runSync(std::move(task), timeout);
    } catch (const E& e) {
        return e;
    }
    return std::nullopt;
}

// Awaits an awaitable (a SharedFuture, say) from a test.
template <typename A>
auto runSyncAwait(A awaitable, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    using R = decltype(std::declval<typename std::remove_reference_t<A>::Awaiter>().await_resume());
    auto wrap = [](A a) -> QCoro::Task<R> { co_return co_await a; };
    return runSync<R>(wrap(std::move(awaitable)), timeout);
}

// Runs the event loop until `pred` holds or the time-out passes; returns pred().
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pred())
            loop.quit();
    });
    QTimer::singleShot(scaledWait(timeout), &loop, &QEventLoop::quit);
    if (pred())
        return true;
    poll.start();
    loop.exec();
    return pred();
}

} // namespace kelpbox::testing
