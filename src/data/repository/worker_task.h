#pragma once

// Runs a blocking step on the shared thread pool and resumes the awaiting
// coroutine on the UI thread. The step's own exception reaches the awaiter
// with its type intact (the pool would otherwise wrap it).

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelpbox {

template <typename F>
QCoro::Task<std::invoke_result_t<F>> onWorker(F step) {
    using R = std::invoke_result_t<F>;
    using Value = std::conditional_t<std::is_void_v<R>, bool, R>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };
    // Named steps, not temporaries inside the co_await: g++ 12 destroys some
    // of those twice.
    auto work = [step = std::move(step)]() mutable {
        Outcome o;
        try {
            if constexpr (std::is_void_v<R>) {
                step();
                o.value = true;
            } else {
                o.value.emplace(step());
            }
        } catch (...) {
            o.error = std::current_exception();
        }
        return o;
    };
    QFuture<Outcome> future = QtConcurrent::run(std::move(work));
    Outcome outcome = co_await future;
    if (outcome.error)
        std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>)
        co_return std::move(*outcome.value);
}

} // namespace kelpbox
