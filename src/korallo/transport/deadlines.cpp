/*
 * Runs callbacks once their monotonic deadline has passed. add files each one under its time and
 * its id, and starts a detached watch only if no sleep in flight ends by then; the watch sleeps,
 * runs what is due, then sleeps again or ends. The watch holds the shared State weakly while
 * asleep, so a pending sleep does not keep it alive.
 */
#include "korallo/transport/deadlines.h"

#include "base/async.h"

#include <set>

namespace korallo {

using std::chrono::microseconds;

struct DeadlineSet::State {
    State(kelpbox::Clock& c, kelpbox::Sleeper& s) : clock(c), sleeper(s) {}

    kelpbox::Clock& clock;
    kelpbox::Sleeper& sleeper;
    std::multimap<microseconds, DeadlineSet::Id> byTime;
    std::map<DeadlineSet::Id, std::pair<microseconds, std::function<void()>>> entries;
    std::multiset<microseconds> sleeping; // the targets of the sleeps in flight
    DeadlineSet::Id next = 1;
    kelpbox::StopSource stop; // the set's end wakes the watch
};

namespace {

using State = DeadlineSet::State;

QCoro::Task<> watch(std::weak_ptr<State> weak, kelpbox::Sleeper& sleeper, microseconds target) {
    for (;;) {
        std::chrono::milliseconds nap{0};
        kelpbox::StopToken stop;
        {
            auto s = weak.lock();
            if (!s)
                co_return;
            // Rounded up so that the nap does not fall short of the target: 1500 microseconds left
            // give 2 ms.
            nap = std::chrono::ceil<std::chrono::milliseconds>(target - s->clock.monotonic());
            stop = s->stop.token();
        }
        if (!co_await sleeper.sleepOrStop(nap, stop))
            co_return;
        auto s = weak.lock();
        if (!s)
            co_return;
        s->sleeping.erase(s->sleeping.find(target));
        const microseconds now = s->clock.monotonic();
        while (!s->byTime.empty() && s->byTime.begin()->first <= now) {
            const DeadlineSet::Id id = s->byTime.begin()->second;
            s->byTime.erase(s->byTime.begin());
            // The entry leaves both maps before its callback runs, so the callback may call add or
            // remove on this set.
            auto entry = s->entries.extract(id);
            entry.mapped().second();
        }
        // Sleep on only when no other sleep already covers the next deadline.
        if (s->byTime.empty())
            co_return;
        const microseconds earliest = s->byTime.begin()->first;
        if (!s->sleeping.empty() && *s->sleeping.begin() <= earliest)
            co_return;
        target = earliest;
        s->sleeping.insert(target);
    }
}

} // namespace

DeadlineSet::DeadlineSet(kelpbox::Clock& clock, kelpbox::Sleeper& sleeper)
    : state_(std::make_shared<State>(clock, sleeper)) {}

DeadlineSet::~DeadlineSet() = default;

DeadlineSet::Id DeadlineSet::add(std::chrono::milliseconds after, std::function<void()> expire) {
    State& s = *state_;
    const Id id = s.next++;
    const microseconds at = s.clock.monotonic() + after;
    s.byTime.emplace(at, id);
    s.entries.emplace(id, std::make_pair(at, std::move(expire)));
    // With one sleep ending at 10 s, a deadline at 15 s starts nothing, while one at 5 s starts a
    // second watch. That watch ends after its round if the next deadline is the one at 10 s.
    if (s.sleeping.empty() || *s.sleeping.begin() > at) {
        s.sleeping.insert(at);
        kelpbox::detach(watch(state_, s.sleeper, at), "deadlines");
    }
    return id;
}

void DeadlineSet::remove(Id id) {
    State& s = *state_;
    auto it = s.entries.find(id);
    if (it == s.entries.end())
        return;
    // Several entries can share one time, so the id picks the right one. The sleep itself goes on
    // and may find nothing due.
    auto [from, to] = s.byTime.equal_range(it->second.first);
    for (auto t = from; t != to; ++t) {
        if (t->second == id) {
            s.byTime.erase(t);
            break;
        }
    }
    s.entries.erase(it);
}

std::size_t DeadlineSet::size() const { return state_->entries.size(); }

} // namespace korallo
