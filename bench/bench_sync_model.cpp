// The model check's search, every schedule of each of its scenarios, as its
// test runs it (BM_SyncModel) and without the reduction of the steps that
// commute (BM_SyncModelFull), which explores every state the same end states
// are reached through. On two cores, beside other work:
//
//   taskset -c 0,1 kelpbox_bench --benchmark_filter=SyncModel
//
// Counters: the end states checked (`schedules`), the states explored
// (`states`: those kept as seen, and those the reduced search goes through
// without keeping, `through`), and each a second of the search's wall time.

#include "data/repository/sync_model.h"

#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void searchModel(benchmark::State& state, const kelpbox::testing::ModelScenario& scenario, bool reduce) {
    kelpbox::testing::prepareModelSearch();
    kelpbox::testing::ModelSearchResult result;
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        result = kelpbox::testing::searchEverySchedule(scenario, {.reduce = reduce});
        seconds += double(timer.nsecsElapsed()) / 1e9;
    }
    if (!result.failure.isEmpty())
        state.SkipWithError(result.failure.join(QLatin1Char('\n')).toStdString().c_str());
    const double runs = double(state.iterations());
    const double explored = double(result.states + result.passed);
    state.counters["schedules"] = double(result.schedules);
    state.counters["states"] = explored;
    state.counters["through"] = double(result.passed);
    state.counters["threads"] = result.threads;
    state.counters["schedules_per_s"] = double(result.schedules) * runs / seconds;
    state.counters["states_per_s"] = explored * runs / seconds;
}

const bool modelSearchesRegistered = [] {
    for (bool reduce : {true, false})
        for (const kelpbox::testing::ModelScenario& s : kelpbox::testing::modelScenarios())
            benchmark::RegisterBenchmark(
                (std::string(reduce ? "BM_SyncModel/" : "BM_SyncModelFull/") + s.name).c_str(),
                [&s, reduce](benchmark::State& state) { searchModel(state, s, reduce); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->Iterations(1);
    return true;
}();

} // namespace
