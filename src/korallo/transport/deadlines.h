#pragma once

#include "base/clock.h"

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace korallo {

// Deadlines on the sleeper seam with one sleep at a time: a sleep cannot be
// cancelled, so a timer per operation would leave thousands of pending
// sleeps behind a busy connection. Entries that end in time are removed and
// cost nothing more; expired ones run their callback once.
class DeadlineSet {
public:
    using Id = std::uint64_t;

    DeadlineSet(kelpbox::Clock& clock, kelpbox::Sleeper& sleeper);
    ~DeadlineSet();
    DeadlineSet(const DeadlineSet&) = delete;
    DeadlineSet& operator=(const DeadlineSet&) = delete;

    Id add(std::chrono::milliseconds after, std::function<void()> expire);
    void remove(Id id);
    std::size_t size() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace korallo
