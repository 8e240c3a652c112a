/*
 * Times writing a fixed timestamp with microseconds as ISO 8601 text and parsing it back, both
 * steps in each round.
 */
#include "base/datetime.h"
#include "base/json.h"

#include <benchmark/benchmark.h>

namespace {

void BM_IsoDateRoundTrip(benchmark::State& state) {
    const kelpbox::DateTime t = kelpbox::fromEpochMicros(1'717'171'717'123'456);
    for (auto _ : state) {
        auto text = kelpbox::toIso8601(t);
        benchmark::DoNotOptimize(kelpbox::parseIso8601(text));
    }
}
BENCHMARK(BM_IsoDateRoundTrip);

} // namespace
