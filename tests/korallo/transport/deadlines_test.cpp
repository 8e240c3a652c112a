#include "korallo/transport/deadlines.h"

#include "base/virtual_clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace korallo {
namespace {

using namespace std::chrono_literals;

// Deadlines fire once, in time order, even when a later one was added first
// or one is added from inside another's callback; removed ones never fire.
TEST(DeadlineSet, FiresDueEntriesInOrderAndForgetsRemovedOnes) {
    kelpbox::VirtualClock clock;
    DeadlineSet set(clock, clock);
    std::vector<int> fired;
    set.add(200ms, [&] { fired.push_back(200); });
    set.add(50ms, [&] { fired.push_back(50); });
    const auto gone = set.add(100ms, [&] { fired.push_back(100); });
    set.add(150ms, [&] {
        fired.push_back(150);
        set.add(10ms, [&] { fired.push_back(160); });
    });
    set.remove(gone);
    set.remove(gone); // twice is harmless
    EXPECT_EQ(set.size(), 3u);
    clock.advance(49ms);
    EXPECT_TRUE(fired.empty());
    clock.advance(1ms);
    EXPECT_EQ(fired, std::vector<int>{50});
    clock.advance(200ms);
    EXPECT_EQ(fired, (std::vector<int>{50, 150, 160, 200}));
    EXPECT_EQ(set.size(), 0u);
}

// Thousands of operations that finish in time leave nothing to fire.
TEST(DeadlineSet, EntriesRemovedInTimeNeverFire) {
    kelpbox::VirtualClock clock;
    DeadlineSet set(clock, clock);
    int fired = 0;
    for (int i = 0; i < 5000; ++i) {
        const auto id = set.add(1s, [&] { ++fired; });
        clock.advance(1ms);
        set.remove(id);
    }
    clock.advance(10s);
    EXPECT_EQ(fired, 0);
}

} // namespace
} // namespace korallo
