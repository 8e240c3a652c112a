#pragma once

// Work that may hold a CPU for long (key derivation, decoding a large photo)
// runs on a thread of its own rather than on Qt's shared pool, where a few long
// jobs would keep every other user of the pool waiting.

#include "base/async.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace kelpbox {

namespace detail {

// Starts `body` on a new thread; `finished` runs on the event loop of the
// calling thread once the body has returned, and the thread is then deleted.
void startWorkerThread(std::function<void()> body, std::function<void()> finished);

template <typename T>
struct WorkerOutcome {
    std::optional<T> value;
    std::exception_ptr error;
};

} // namespace detail

// Runs `work` on a short-lived thread that ends with it; the future settles on
// the calling thread with its result or its failure. `work` must not touch
// objects of the calling thread.
template <typename Work>
auto onWorkerThread(Work work) -> SharedFuture<std::invoke_result_t<Work&>> {
    using T = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<T>, "the worker gives a result");
    auto outcome = std::make_shared<detail::WorkerOutcome<T>>();
    Completer<T> done;
    detail::startWorkerThread(
        [outcome, work = std::move(work)]() mutable {
            try {
                outcome->value.emplace(work());
            } catch (...) {
                outcome->error = std::current_exception();
            }
        },
        [outcome, done]() mutable {
            if (outcome->error)
                done.completeError(outcome->error);
            else
                done.complete(std::move(*outcome->value));
        });
    return done.future();
}

} // namespace kelpbox
