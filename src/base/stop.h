#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace kelpbox {

namespace detail {
struct StopState {
    bool stopped = false;
    std::uint64_t next = 0;
    std::map<std::uint64_t, std::function<void()>> wakers;
};
} // namespace detail

// Whether the owner of a long-lived loop is gone. A loop sleeps through
// `Sleeper::sleepOrStop(duration, token)`, which the stop ends at once, so that
// disposing an owner leaves no frame suspended behind it.
class StopToken {
public:
    StopToken() = default; // never stops
    explicit StopToken(std::shared_ptr<detail::StopState> state) : state_(std::move(state)) {}

    bool stopped() const { return state_ && state_->stopped; }

    // Calls `wake` once when the source stops, unless the returned handle is
    // dropped first. Called at once when already stopped.
    class Waker {
    public:
        Waker() = default;
        Waker(std::weak_ptr<detail::StopState> s, std::uint64_t id) : state_(std::move(s)), id_(id) {}
        Waker(Waker&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}
        Waker(const Waker&) = delete;
        Waker& operator=(const Waker&) = delete;
        ~Waker() {
            if (auto s = state_.lock())
                s->wakers.erase(id_);
        }

    private:
        std::weak_ptr<detail::StopState> state_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Waker onStop(std::function<void()> wake) const {
        if (!state_)
            return {};
        if (state_->stopped) {
            wake();
            return {};
        }
        const auto id = state_->next++;
        state_->wakers.emplace(id, std::move(wake));
        return Waker(state_, id);
    }

private:
    std::shared_ptr<detail::StopState> state_;
};

// Held by the owner: stopping it, or destroying it with the owner, wakes
// every sleep of its tokens.
class StopSource {
public:
    StopSource() = default;
    ~StopSource() { stop(); }
    StopSource(const StopSource&) = delete;
    StopSource& operator=(const StopSource&) = delete;

    StopToken token() const { return StopToken(state_); }
    bool stopped() const { return state_->stopped; }

    void stop() {
        if (state_->stopped)
            return;
        state_->stopped = true;
        // A waker may drop other wakers while it runs: take them all first.
        auto wakers = std::move(state_->wakers);
        state_->wakers.clear();
        for (auto& [id, wake] : wakers)
            wake();
    }

private:
    std::shared_ptr<detail::StopState> state_ = std::make_shared<detail::StopState>();
};

} // namespace kelpbox
