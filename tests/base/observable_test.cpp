/*
 * Checks that listeners hear changes until their subscription ends, even when it ends during a
 * notification.
 */
#include "base/observable.h"

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {

TEST(ObservableValueTest, NotifiesUntilCancelledOrDisposed) {
    ObservableValue<int> v(1);
    std::vector<int> seen;
    auto sub = v.listen([&](const int& x) { seen.push_back(x); });
    v.setValue(2);
    {
        auto other = v.listen([&](const int& x) { seen.push_back(100 + x); });
        v.setValue(3);
    } // the second listener is gone with its subscription
    v.setValue(4);
    sub.cancel();
    v.setValue(5);
    // The value 3 reaches both listeners in the order they subscribed, the second adding 100.
    EXPECT_EQ(seen, (std::vector<int>{2, 3, 103, 4}));
    v.dispose();
    v.setValue(6);
    EXPECT_EQ(v.value(), 5);
}

TEST(EventSourceTest, ListenerMayCancelItselfWhileEmitting) {
    EventSource<> source;
    int calls = 0;
    // Declared before listen() so that the callback can cancel it by reference.
    Subscription sub;
    sub = source.listen([&] {
        ++calls;
        sub.cancel();
    });
    source.notify();
    source.notify();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(source.listenerCount(), 0);
}

} // namespace
