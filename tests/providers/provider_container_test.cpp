/*
 * Exercises the provider container on a small graph: a counter at the base, values derived from
 * it, a family of loads and one load that the test finishes by hand. Bodies and dispose hooks
 * write to the fixture's log, which lets the tests count rebuilds and compare their order. A
 * change marks dependents as out of date, and they rebuild when read or when turn() lets the
 * queued flush run. The later tests cover overrides, teardown, overtaken loads, Refs kept too long
 * and listeners that throw.
 */
#include "providers/provider_container.h"

#include "support/run_sync.h"

#include <QCoreApplication>
#include <QCoroTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kelpbox;
using kelpbox::testing::runSync;

namespace {

// The data of a finished load, by value: a read gives a temporary.
template <typename T>
std::optional<T> dataOf(const AsyncValue<T>& v) {
    return v.hasData() ? v.value : std::nullopt;
}

// Lets queued flushes and disposal checks run.
void turn() {
    // The second pass picks up work that is still queued after the first, such as a disposal check
    // that follows a flush.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

class Counter : public Notifier<int> {
public:
    int build(Ref) override { return 0; }
    // Setting the state notifies listeners at once, while dependent providers wait for a read or
    // the flush.
    void bump() { setState(state() + 1); }
};

struct Log {
    std::vector<QString> entries;
    int count(const QString& what) const { return int(std::count(entries.begin(), entries.end(), what)); }
};
// The providers are globals and can't capture a test's log, so they reach it through this pointer.
// The fixture sets it for the length of one test; while it is null, note() does nothing.
Log* gLog = nullptr;
void note(const QString& s) {
    if (gLog)
        gLog->entries.push_back(s);
}

const NotifierProvider<Counter> counterProvider("counterProvider");
// This provider and plusOneProvider both watch the counter, and sumProvider watches both. That
// makes a diamond, where a careless flush would build the sum twice. For a counter value n the sum
// is 2n + n + 1.
const Provider<int> doubledProvider("doubledProvider", [](Ref ref) {
    note("build doubled");
    ref.onDispose([] { note("dispose doubled"); });
    return ref.watch(counterProvider) * 2;
});
const Provider<int> plusOneProvider("plusOneProvider", [](Ref ref) {
    note("build plusOne");
    return ref.watch(counterProvider) + 1;
});
const Provider<int> sumProvider("sumProvider", [](Ref ref) {
    note("build sum");
    ref.onDispose([] { note("dispose sum"); });
    return ref.watch(doubledProvider) + ref.watch(plusOneProvider);
});
// Changes less often than the counter beneath it: 0 and 2 both give 0, so what depends on it
// should not rebuild between them.
const Provider<int> parityProvider("parityProvider", [](Ref ref) {
    note("build parity");
    return ref.watch(counterProvider) % 2;
});
const Provider<QString> parityTextProvider("parityTextProvider", [](Ref ref) {
    note("build parityText");
    return ref.watch(parityProvider) ? QStringLiteral("odd") : QStringLiteral("even");
});

const Provider<int> ephemeralProvider(
    "ephemeralProvider",
    [](Ref ref) {
        note("build ephemeral");
        ref.onDispose([] { note("dispose ephemeral"); });
        return ref.watch(counterProvider);
    },
    /*autoDispose=*/true);

// Each argument gets its own element with its own load. The counter is watched before the
// coroutine first suspends, because watching is allowed only during the build.
const FutureProviderFamily<QString> greetingFamily(
    "greetingFamily",
    [](Ref ref, QString who) -> QCoro::Task<QString> {
        note("build " + who);
        ref.onDispose([who] { note("dispose " + who); });
        const int n = ref.watch(counterProvider);
        co_return QStringLiteral("%1 #%2").arg(who).arg(n);
    },
    /*autoDispose=*/true);

// A load that finishes only when the test says so.
std::vector<Completer<int>>* gLoads = nullptr;
// Each build leaves a copy of its Completer in the list, and completing that copy finishes the
// load waiting here. gLoads must point to a list before this provider is first built, since the
// body doesn't check it.
const FutureProvider<int> slowProvider("slowProvider", [](Ref ref) -> QCoro::Task<int> {
    ref.watch(counterProvider);
    Completer<int> load;
    gLoads->push_back(load);
    co_return co_await load.future();
});

// Has no usable default: a container must override it, or reading it, directly or through
// liveValueProvider, throws.
const Provider<int> startValueProvider("startValueProvider", [](Ref) -> int {
    throw StateError(QStringLiteral("start value not given"));
});
class LiveValue : public Notifier<int> {
public:
    int build(Ref ref) override { return ref.read(startValueProvider); }
};
const NotifierProvider<LiveValue> liveValueProvider("liveValueProvider");

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override { gLog = &log; }
    // A test's local container is destroyed before TearDown runs, so its dispose hooks still find
    // the log.
    void TearDown() override { gLog = nullptr; }
    Log log;
};

} // namespace

TEST_F(ContainerTest, ManyChangesInOneTurnGiveOneRebuildOfEachDependent) {
    ProviderContainer c;
    std::vector<int> seen;
    auto sub = c.listen(sumProvider, [&](const int&, const int& next) { seen.push_back(next); });
    // The first read builds the graph: 0 * 2 + (0 + 1) = 1. The log is then cleared so that only
    // rebuilds are counted.
    ASSERT_EQ(c.read(sumProvider), 1);
    log.entries.clear();

    auto& counter = c.notifier(counterProvider);
    counter.bump();
    counter.bump();
    counter.bump();
    // An explicit invalidation joins the same pending flush and doesn't add a second build.
    c.invalidate(doubledProvider);
    EXPECT_TRUE(log.entries.empty()) << "nothing rebuilds before the flush";

    turn();
    EXPECT_EQ(log.count("build doubled"), 1);
    EXPECT_EQ(log.count("build plusOne"), 1);
    EXPECT_EQ(log.count("build sum"), 1) << "the diamond's bottom rebuilds once";
    // Three bumps make the counter 3, so the sum is 6 + 4 = 10. The listener never sees the values
    // for 1 and 2.
    EXPECT_EQ(seen, std::vector<int>{10});
    // The old build's hook ran before the new build.
    auto disposeAt = std::find(log.entries.begin(), log.entries.end(), "dispose sum");
    auto buildAt = std::find(log.entries.begin(), log.entries.end(), "build sum");
    EXPECT_LT(disposeAt, buildAt);
}

// The parity itself has to be built again to find out that it is still 0. The text above it is
// then left alone, because the value it watches didn't change.
TEST_F(ContainerTest, AnUnchangedValueDoesNotRebuildItsDependents) {
    ProviderContainer c;
    auto sub = c.observe(parityTextProvider, [] {});
    EXPECT_EQ(c.read(parityTextProvider), "even");
    log.entries.clear();
    c.notifier(counterProvider).bump();
    c.notifier(counterProvider).bump(); // back to even before anyone looks
    turn();
    EXPECT_EQ(log.count("build parity"), 1);
    EXPECT_EQ(log.count("build parityText"), 0);
}

TEST_F(ContainerTest, ReadingADirtyProviderRebuildsItAtOnce) {
    ProviderContainer c;
    auto sub = c.observe(sumProvider, [] {});
    c.notifier(counterProvider).bump();
    // No turn has passed, so the read itself must bring the graph up to date: 1 * 2 + (1 + 1) = 4.
    EXPECT_EQ(c.read(sumProvider), 4);
    log.entries.clear();
    turn();
    EXPECT_EQ(log.count("build sum"), 0) << "the flush finds nothing left to do";
}

TEST_F(ContainerTest, AutoDisposeWaitsOneTurnAfterTheLastWatcher) {
    ProviderContainer c;
    auto sub = c.observe(ephemeralProvider, [] {});
    // Cancelling the last watcher only schedules a check, which leaves time for another watcher to
    // take over without a rebuild.
    sub.cancel();
    EXPECT_TRUE(c.exists(ephemeralProvider)) << "not dropped in the same turn";

    // A watcher that comes back within the turn keeps the element.
    auto again = c.observe(ephemeralProvider, [] {});
    turn();
    EXPECT_TRUE(c.exists(ephemeralProvider));
    EXPECT_EQ(log.count("build ephemeral"), 1);

    again.cancel();
    turn();
    EXPECT_FALSE(c.exists(ephemeralProvider));
    EXPECT_EQ(log.count("dispose ephemeral"), 1);
    EXPECT_TRUE(c.exists(counterProvider)) << "a kept-alive dependency stays";

    // Read without a watcher: built, then dropped on the next turn.
    EXPECT_EQ(c.read(ephemeralProvider), 0);
    turn();
    EXPECT_FALSE(c.exists(ephemeralProvider));
    EXPECT_EQ(log.count("build ephemeral"), 2);
}

TEST_F(ContainerTest, AutoDisposeDependentKeepsItsDependencyOnlyWhileWatched) {
    // Declared before the container, so the provider outlives the elements built from it.
    const Provider<int> outer("outer", [](Ref ref) { return ref.watch(ephemeralProvider) + 100; }, true);
    ProviderContainer c;
    auto sub = c.observe(outer, [] {});
    EXPECT_EQ(c.read(outer), 100);
    turn();
    EXPECT_TRUE(c.exists(ephemeralProvider)) << "watched by outer";
    sub.cancel();
    // Dropping outer removes the last watcher of ephemeralProvider, so a second disposal follows
    // from the first. One call of turn() has to cover both.
    turn();
    EXPECT_FALSE(c.exists(outer));
    EXPECT_FALSE(c.exists(ephemeralProvider)) << "dropped along with its last watcher";
}

TEST_F(ContainerTest, FamilyMembersAreSeparateAndInvalidatedTogether) {
    ProviderContainer c;
    auto a = c.observe(greetingFamily("ann"), [] {});
    auto b = c.observe(greetingFamily("bob"), [] {});
    turn();
    EXPECT_EQ(dataOf(c.read(greetingFamily("ann"))), "ann #0");
    EXPECT_EQ(dataOf(c.read(greetingFamily("bob"))), "bob #0");

    // Takes the family and not a member, and so reaches every argument in use.
    c.invalidateFamily(greetingFamily);
    turn();
    EXPECT_EQ(log.count("build ann"), 2);
    EXPECT_EQ(log.count("build bob"), 2);

    // Each member goes on its own once nobody watches it.
    a.cancel();
    turn();
    EXPECT_FALSE(c.exists(greetingFamily("ann")));
    EXPECT_TRUE(c.exists(greetingFamily("bob")));
    // Ann was disposed once for the rebuild and once when her last watcher left; Bob only for the
    // rebuild.
    EXPECT_EQ(log.count("dispose ann"), 2);
    EXPECT_EQ(log.count("dispose bob"), 1);

    // A change of what the family watches reloads the members still watched.
    c.notifier(counterProvider).bump();
    turn();
    EXPECT_EQ(dataOf(c.read(greetingFamily("bob"))), "bob #1");
}

TEST_F(ContainerTest, OverridesReplaceStartValuesAndNotifiers) {
    class FakeCounter : public Counter {
    public:
        int build(Ref) override { return 41; }
    };
    // An override can give a fixed value or a factory for another notifier. The fake starts at 41
    // and inherits bump(), so the doubled value goes from 82 to 84.
    ProviderContainer c({startValueProvider.overrideWithValue(7),
                         counterProvider.overrideWith([] { return std::make_unique<FakeCounter>(); })});
    EXPECT_EQ(c.read(liveValueProvider), 7);
    EXPECT_EQ(c.read(doubledProvider), 82);
    c.notifier(counterProvider).bump();
    EXPECT_EQ(c.read(doubledProvider), 84);

    // Overrides belong to one container, so this second one runs the default body and fails.
    ProviderContainer plain;
    EXPECT_THROW(plain.read(liveValueProvider), StateError) << "without the override the default body fails";
}

TEST_F(ContainerTest, DisposingTheContainerDropsDependentsFirst) {
    auto c = std::make_unique<ProviderContainer>();
    const Provider<int> top("top", [](Ref ref) {
        ref.onDispose([] { note("dispose top"); });
        return ref.watch(sumProvider);
    });
    EXPECT_EQ(c->read(top), 1);
    log.entries.clear();
    c.reset();
    // Dependents go before what they watch, so a hook can still rely on its dependencies.
    // plusOneProvider was built too, but it registers no hook and leaves no entry.
    EXPECT_EQ(log.entries, (std::vector<QString>{"dispose top", "dispose sum", "dispose doubled"}));
}

TEST_F(ContainerTest, AStaleLoadNeverPublishes) {
    std::vector<Completer<int>> loads;
    // Set before the listener below, which starts the first load. The list is declared ahead of
    // the container and therefore outlives it.
    gLoads = &loads;
    ProviderContainer c;
    std::vector<AsyncValue<int>> seen;
    auto sub = c.listen(slowProvider, [&](const auto&, const auto& next) { seen.push_back(next); });
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_TRUE(c.read(slowProvider).isLoading());

    // The counter is watched by the load, so a bump starts a second one while the first is still
    // open.
    c.notifier(counterProvider).bump();
    turn();
    ASSERT_EQ(loads.size(), 2u);

    loads[1].complete(2);
    turn();
    EXPECT_EQ(dataOf(c.read(slowProvider)), 2);
    loads[0].complete(1); // the overtaken load finishes late
    turn();
    EXPECT_EQ(dataOf(c.read(slowProvider)), 2);
    // Checks every state the listener was given, not just the final one, so even a brief
    // appearance of the stale 1 would fail.
    for (auto& v : seen)
        EXPECT_FALSE(v.dataOrNull() && *v.dataOrNull() == 1);

    // A reload keeps the last data readable, and a failure keeps it too.
    c.invalidate(slowProvider);
    turn();
    auto reloading = c.read(slowProvider);
    EXPECT_TRUE(reloading.isLoading());
    // valueOrNull still gives the earlier 2 while the state is loading, and again below once it is
    // an error. A screen can go on showing old data in both cases.
    EXPECT_EQ(*reloading.valueOrNull(), 2);
    loads.back().completeError(ArgumentError(QStringLiteral("boom")));
    turn();
    auto failed = c.read(slowProvider);
    EXPECT_TRUE(failed.hasError());
    EXPECT_EQ(failed.errorText(), "boom");
    EXPECT_EQ(*failed.valueOrNull(), 2);
    // The list is local to this test, so the global pointer must not outlast it.
    gLoads = nullptr;
}

TEST_F(ContainerTest, EveryCallerSharesOneLoad) {
    std::vector<Completer<int>> loads;
    gLoads = &loads;
    ProviderContainer c;
    // Asking for the future starts the load even though nobody watches the provider. The second
    // call joins the load in progress.
    auto first = c.future(slowProvider);
    auto second = c.future(slowProvider);
    EXPECT_EQ(loads.size(), 1u);
    loads[0].complete(5);
    EXPECT_EQ(kelpbox::testing::runSyncAwait(first), 5);
    EXPECT_EQ(kelpbox::testing::runSyncAwait(second), 5);
    gLoads = nullptr;
}

TEST_F(ContainerTest, WatchingAfterTheFirstAwaitFailsTheLoadNotTheProcess) {
    const FutureProvider<int> late("late", [](Ref ref) -> QCoro::Task<int> {
        // The body is suspended here, which ends the build. The watch that follows throws inside
        // the coroutine, so the failure lands in the provider's state as an error.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return ref.watch(counterProvider);
    });
    ProviderContainer c;
    auto sub = c.observe(late, [] {});
    ASSERT_TRUE(kelpbox::testing::waitUntil([&] { return !c.read(late).isLoading(); }));
    EXPECT_TRUE(c.read(late).hasError());
    EXPECT_TRUE(c.read(late).errorText().contains("may watch only while it builds"))
        << c.read(late).errorText().toStdString();
}

TEST_F(ContainerTest, ARefHeldPastItsElementReportsUnmounted) {
    Ref kept;
    const Provider<int> keeper("keeper", [&kept](Ref ref) {
        // Each build overwrites kept with its own Ref, so after a rebuild it holds the newest one.
        kept = ref;
        return ref.watch(counterProvider);
    });
    ProviderContainer c;
    auto sub = c.observe(keeper, [] {});
    EXPECT_TRUE(kept.mounted());
    // A copy keeps the first build's Ref, which kept loses at the rebuild.
    Ref first = kept;
    c.notifier(counterProvider).bump();
    turn();
    // A Ref belongs to one build: the provider still exists, yet the Ref of its earlier build is
    // unmounted, and reading through it throws.
    EXPECT_FALSE(first.mounted());
    EXPECT_TRUE(kept.mounted());
    EXPECT_THROW(first.read(counterProvider), StateError);
}

TEST_F(ContainerTest, AFailingListenerDoesNotStopTheOthers) {
    ProviderContainer c;
    int calls = 0;
    // Registered first so that its exception comes before the other listener's turn. The bump must
    // neither pass the exception on nor skip the second listener.
    auto bad = c.observe(counterProvider, [] { throw ArgumentError(QStringLiteral("listener fault")); });
    auto good = c.observe(counterProvider, [&] { ++calls; });
    c.notifier(counterProvider).bump();
    // Checked without a turn, because listeners of the counter are called inside bump() itself.
    EXPECT_EQ(calls, 1);
}
