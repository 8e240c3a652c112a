/*
 * Checks the coroutine helpers on a virtual clock, so waits of seconds or an hour cost no real
 * time. Small coroutines do the work and take pointers to the test's locals; a test starts them,
 * wraps the task in a SharedFuture where it needs the outcome, moves the clock and then reads the
 * result through runSyncAwait. QCoro tasks start eagerly and a discarded one runs on detached, so
 * the clock, logs and counters must outlive the last step of the coroutines using them. The order
 * of entries in a log vector is the evidence for ordering.
 */
#include "base/async.h"
#include "base/virtual_clock.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

#include <QCoroAsyncGenerator>
#include <QString>
#include <memory>
#include <vector>

using namespace kelpbox;
using kelpbox::testing::runSync;

// A job body takes its data as parameters: lambda captures die before the frame.
QCoro::Task<int> jobBody(std::vector<int>* order, int id, bool fail, VirtualClock* clock);

namespace {

// Records how the await ended and then passes the outcome on: the rethrow makes the wrapping
// future fail too, which lets a caller check both the log and the error.
QCoro::Task<int> awaitAndRecord(SharedFuture<int> f, std::vector<QString>* log, QString who) {
    try {
        int v = co_await f;
        log->push_back(who + QStringLiteral(":ok"));
        co_return v;
    } catch (const StateError& e) {
        log->push_back(who + QStringLiteral(":") + e.message());
        throw;
    }
}

TEST(SharedFutureTest, ThreeAwaitersAllSeeTheFailure) {
    Completer<int> c;
    std::vector<QString> log;
    auto a = SharedFuture<int>::fromTask(awaitAndRecord(c.future(), &log, QStringLiteral("a")));
    auto b = SharedFuture<int>::fromTask(awaitAndRecord(c.future(), &log, QStringLiteral("b")));
    auto d = SharedFuture<int>::fromTask(awaitAndRecord(c.future(), &log, QStringLiteral("c")));
    c.completeError(StateError(QStringLiteral("boom")));
    for (auto* f : {&a, &b, &d})
        EXPECT_THROW(kelpbox::testing::runSyncAwait(*f), StateError);
    // Three entries mean that each awaiter was resumed exactly once; a lost or doubled resumption
    // would change the count.
    ASSERT_EQ(log.size(), 3u);
    for (const auto& line : log)
        EXPECT_TRUE(line.endsWith(QStringLiteral(":boom"))) << line.toStdString();
}

TEST(SharedFutureTest, ThreeAwaitersShareTheValueAndLateAwaitersGetItAtOnce) {
    Completer<int> c;
    std::vector<QString> log;
    auto a = SharedFuture<int>::fromTask(awaitAndRecord(c.future(), &log, QStringLiteral("a")));
    auto b = SharedFuture<int>::fromTask(awaitAndRecord(c.future(), &log, QStringLiteral("b")));
    // The first completion wins and says so by its return value; the awaiters below must see 7 and
    // not 8.
    EXPECT_TRUE(c.complete(7));
    EXPECT_FALSE(c.complete(8)) << "a second completion is ignored";
    EXPECT_EQ(kelpbox::testing::runSyncAwait(a), 7);
    EXPECT_EQ(kelpbox::testing::runSyncAwait(b), 7);
    EXPECT_EQ(kelpbox::testing::runSyncAwait(c.future()), 7);
}

QCoro::Task<> markAfter(SharedFuture<> f, bool* resumed) {
    co_await f;
    *resumed = true;
}

TEST(SharedFutureTest, CompleteNeverResumesAwaitersReentrantly) {
    Completer<> c;
    bool resumed = false;
    // The task is dropped on purpose: its body has already run up to the co_await, and the
    // detached frame lives on until it is resumed.
    markAfter(c.future(), &resumed);
    c.complete();
    EXPECT_FALSE(resumed) << "the awaiter ran inside complete()";
    // Runs the queued resumption. It must come before the test returns, since the frame writes to
    // a local flag.
    VirtualClock::drain();
    EXPECT_TRUE(resumed);
}

// A generator rather than a task, because destroying a QCoro generator destroys its suspended
// frame, while a dropped task would run on.
QCoro::AsyncGenerator<int> yieldAfter(SharedFuture<> f, bool* resumed) {
    co_await f;
    *resumed = true;
    co_yield 1;
}

TEST(SharedFutureTest, AwaiterInADestroyedFrameIsNotResumed) {
    Completer<> c;
    bool resumed = false;
    {
        // A cancelled generator: its frame is destroyed while it waits on the future.
        auto generator = yieldAfter(c.future(), &resumed);
        auto begin = generator.begin();
        // A generator starts lazily, so it is resumed by hand as far as its co_await. The no-op
        // coroutine takes the place of a consumer to return to.
        begin.await_suspend(std::noop_coroutine()).resume();
    }
    // The waiting frame is gone by now. A future that still held its handle would resume freed
    // memory here or in the drain.
    c.complete();
    VirtualClock::drain();
    EXPECT_FALSE(resumed);
}

QCoro::Task<int> job(SerialChain* chain, std::vector<int>* order, int id, bool fail, VirtualClock* clock) {
    // The lambda is not a coroutine itself: it copies its captures into jobBody's parameters and
    // returns that task, so nothing depends on the lambda living until the job ends.
    co_return co_await chain->run<int>([=]() -> QCoro::Task<int> { return jobBody(order, id, fail, clock); });
}

TEST(SerialChainTest, KeepsOrderWhenAJobThrows) {
    VirtualClock clock;
    SerialChain chain;
    std::vector<int> order;
    auto f1 = SharedFuture<int>::fromTask(job(&chain, &order, 1, false, &clock));
    auto f2 = SharedFuture<int>::fromTask(job(&chain, &order, 2, true, &clock));
    auto f3 = SharedFuture<int>::fromTask(job(&chain, &order, 3, false, &clock));
    // The count includes jobs still queued behind the first one, not just a running one.
    EXPECT_EQ(chain.pending(), 3);
    // The jobs sleep one second each, one after another, so three seconds are needed. Sleeps that
    // begin during the advance must also end within it.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(kelpbox::testing::runSyncAwait(f1), 1);
    // The error goes to the caller of job 2 alone; job 3 still runs and returns its own id.
    EXPECT_THROW(kelpbox::testing::runSyncAwait(f2), ArgumentError);
    EXPECT_EQ(kelpbox::testing::runSyncAwait(f3), 3);
    // Each job starts only after the one before it has finished.
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_EQ(chain.pending(), 0);
}

// A repository disposed mid-job drops its chain while a job still waits on
// I/O; the job and the one queued behind it must still finish, in order.
TEST(SerialChainTest, JobsFinishAfterTheChainIsDestroyed) {
    VirtualClock clock;
    auto chain = std::make_unique<SerialChain>();
    std::vector<int> order;
    auto f1 = SharedFuture<int>::fromTask(job(chain.get(), &order, 1, false, &clock));
    auto f2 = SharedFuture<int>::fromTask(job(chain.get(), &order, 2, false, &clock));
    // Both calls to run() were made when job() started eagerly, so job() does not read its raw
    // chain pointer again after this.
    chain.reset();
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(kelpbox::testing::runSyncAwait(f1), 1);
    EXPECT_EQ(kelpbox::testing::runSyncAwait(f2), 2);
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2}));
}

QCoro::Task<int> countedFetch(int* calls, VirtualClock* clock) {
    // Counted before the first suspension, so the number tells how many runs were started, not how
    // many finished.
    ++*calls;
    co_await clock->sleepFor(std::chrono::seconds(1));
    co_return 42;
}

QCoro::Task<int> joinFlight(SingleFlight<int>* flight, int* calls, VirtualClock* clock) {
    co_return co_await flight->run([=] { return countedFetch(calls, clock); });
}

TEST(SingleFlightTest, ConcurrentCallersJoinOneRun) {
    VirtualClock clock;
    SingleFlight<int> flight;
    int calls = 0;
    auto a = SharedFuture<int>::fromTask(joinFlight(&flight, &calls, &clock));
    auto b = SharedFuture<int>::fromTask(joinFlight(&flight, &calls, &clock));
    auto c = SharedFuture<int>::fromTask(joinFlight(&flight, &calls, &clock));
    EXPECT_TRUE(flight.inFlight());
    clock.advance(std::chrono::seconds(1));
    // Three callers get 42 each, 3 * 42 = 126, from the single run counted below.
    EXPECT_EQ(kelpbox::testing::runSyncAwait(a) + kelpbox::testing::runSyncAwait(b) +
                  kelpbox::testing::runSyncAwait(c),
              126);
    EXPECT_EQ(calls, 1);
    // Once finished, the next caller starts a new run.
    auto d = SharedFuture<int>::fromTask(joinFlight(&flight, &calls, &clock));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(kelpbox::testing::runSyncAwait(d), 42);
    EXPECT_EQ(calls, 2);
}

TEST(SingleFlightTest, CallerReachedFromInsideTheRunJoinsIt) {
    VirtualClock clock;
    SingleFlight<int> flight;
    int calls = 0;
    SharedFuture<int> inner;
    auto outer = SharedFuture<int>::fromTask(flight.run([&]() -> QCoro::Task<int> {
        // Joins from inside the body, before the outer task even exists. If the flight were marked
        // as running only after the body returned, this call would start a second fetch and calls
        // would be 2.
        inner = SharedFuture<int>::fromTask(joinFlight(&flight, &calls, &clock));
        return countedFetch(&calls, &clock);
    }));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(kelpbox::testing::runSyncAwait(outer), 42);
    EXPECT_EQ(kelpbox::testing::runSyncAwait(inner), 42);
    EXPECT_EQ(calls, 1);
}

QCoro::Task<int> slowValue(VirtualClock* clock, std::chrono::seconds d) {
    co_await clock->sleepFor(d);
    co_return 5;
}

TEST(WithTimeoutTest, FiresInVirtualTime) {
    VirtualClock clock;
    auto late = SharedFuture<int>::fromTask(
        withTimeout(slowValue(&clock, std::chrono::seconds(30)), std::chrono::seconds(20), clock,
                    QStringLiteral("Request timed out")));
    // One millisecond short of the limit, so the next step pins the time-out to exactly 20 s.
    clock.advance(std::chrono::milliseconds(19'999));
    EXPECT_FALSE(late.isDone());
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(late.isDone());
    // Caught by hand instead of with EXPECT_THROW, because the message and the duration are
    // checked too.
    try {
        kelpbox::testing::runSyncAwait(late);
        FAIL() << "expected a time-out";
    } catch (const TimeoutError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Request timed out"));
        EXPECT_EQ(e.duration(), std::chrono::seconds(20));
    }

    auto early = SharedFuture<int>::fromTask(
        withTimeout(slowValue(&clock, std::chrono::seconds(1)), std::chrono::seconds(20), clock));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(kelpbox::testing::runSyncAwait(early), 5);
    // The first call's task runs out; its late outcome is dropped.
    clock.advance(std::chrono::seconds(30));
    // The clock stands at 20 + 1 + 30 = 51 s. The abandoned 30 s sleep ended at 30 s, and the
    // second call's limit would have passed at 40 s.
    EXPECT_EQ(clock.pendingSleeps(), 0);
}

QCoro::Task<int> slowFailure(VirtualClock* clock, std::chrono::seconds d) {
    co_await clock->sleepFor(d);
    throw StateError(QStringLiteral("gone"));
}

// A call that finished must not leave its 20 s timer pending: at exit that is
// a frame and everything it holds still alive.
TEST(WithTimeoutTest, ItsTimerEndsWithTheTask) {
    VirtualClock clock;
    auto value = SharedFuture<int>::fromTask(
        withTimeout(slowValue(&clock, std::chrono::seconds(1)), std::chrono::seconds(20), clock));
    auto failure = SharedFuture<int>::fromTask(
        withTimeout(slowFailure(&clock, std::chrono::seconds(1)), std::chrono::seconds(20), clock));
    // Two calls with two sleeps each: the task's own second and the 20 s limit.
    EXPECT_EQ(clock.pendingSleeps(), 4);
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(kelpbox::testing::runSyncAwait(value), 5);
    EXPECT_THROW(kelpbox::testing::runSyncAwait(failure), StateError);
    VirtualClock::drain();
    // Only one second has passed, so the two 20 s timers cannot have expired; a count of zero
    // means they were cancelled, after a value as well as after an error.
    EXPECT_EQ(clock.pendingSleeps(), 0);
}

QCoro::Task<> holdPermit(AsyncSemaphore* sem, std::vector<int>* log, int id, VirtualClock* clock) {
    // The guard lives in the coroutine frame and gives its permit back when the body ends, after
    // -id is logged.
    auto guard = co_await sem->lock();
    log->push_back(id);
    co_await clock->sleepFor(std::chrono::seconds(1));
    log->push_back(-id);
}

TEST(AsyncSemaphoreTest, LimitsConcurrencyAndServesInArrivalOrder) {
    VirtualClock clock;
    AsyncSemaphore sem(2);
    std::vector<int> log;
    for (int i = 1; i <= 4; ++i)
        holdPermit(&sem, &log, i, &clock);
    VirtualClock::drain();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_EQ(sem.waiting(), 2);
    // Holders 1 and 2 are due at the same moment. Entry 3 stands between -1 and -2, so the permit
    // is handed on between the two wake-ups and not after both.
    clock.advance(std::chrono::seconds(1));
    // A permit passes to the next waiter as soon as one is released.
    EXPECT_EQ(log, (std::vector<int>{1, 2, -1, 3, -2, 4}));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(sem.available(), 2);
}

// A guard held across the semaphore's destruction still releases its permit,
// which passes to the caller that was waiting.
TEST(AsyncSemaphoreTest, GuardOutlivesTheSemaphore) {
    VirtualClock clock;
    auto sem = std::make_unique<AsyncSemaphore>(1);
    std::vector<int> log;
    holdPermit(sem.get(), &log, 1, &clock);
    holdPermit(sem.get(), &log, 2, &clock);
    VirtualClock::drain();
    EXPECT_EQ(log, (std::vector<int>{1}));
    // Caller 1 sleeps with the permit and caller 2 is still queued in lock() when the semaphore
    // goes.
    sem.reset();
    // The first second ends caller 1 and lets caller 2 in; the next one ends the sleep that caller
    // 2 has just begun.
    clock.advance(std::chrono::seconds(1));
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(log, (std::vector<int>{1, -1, 2, -2}));
}

TEST(VirtualClockTest, AutoAdvanceFinishesSleepsAtOnce) {
    VirtualClock clock;
    clock.setAutoAdvance(true);
    const auto before = clock.now();
    EXPECT_EQ(runSync(slowValue(&clock, std::chrono::seconds(3600))), 5);
    // The hour must really pass on the virtual clock; returning the value without moving the time
    // would not do.
    EXPECT_EQ(clock.now() - before, std::chrono::seconds(3600));
}

} // namespace

// Logs id at the start and -id at the end, before a failure is thrown, so a failing job leaves a
// full pair too. Jobs that overlapped would show up as 1, 2, -1, -2.
QCoro::Task<int> jobBody(std::vector<int>* order, int id, bool fail, VirtualClock* clock) {
    order->push_back(id);
    co_await clock->sleepFor(std::chrono::seconds(1));
    order->push_back(-id);
    if (fail)
        throw ArgumentError(QStringLiteral("job failed"));
    co_return id;
}
