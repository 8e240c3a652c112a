#pragma once

#include "base/async.h"

#include <coroutine>
#include <memory>

namespace kelpbox {

// `co_await YieldToEventLoop()` lets the event loop run before the coroutine
// goes on: long loops on the UI thread use it between steps. A frame
// destroyed while waiting is never resumed.
class YieldToEventLoop {
public:
    YieldToEventLoop() = default;
    YieldToEventLoop(YieldToEventLoop&& other) noexcept : alive_(std::move(other.alive_)) {}
    ~YieldToEventLoop() {
        if (alive_)
            *alive_ = false;
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        alive_ = std::make_shared<bool>(true);
        detail::postResume(handle, alive_);
    }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<bool> alive_;
};

} // namespace kelpbox
