// Every schedule of every scenario of the model check, and the reduction of
// its search held to the full search it stands for.

#include "data/repository/sync_model.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <iostream>

namespace kelpbox::testing {
void PrintTo(const ModelScenario& s, std::ostream* out) { *out << s.name; }
} // namespace kelpbox::testing

using namespace kelpbox::testing;

namespace {

class SyncModel : public ::testing::TestWithParam<ModelScenario> {};

TEST_P(SyncModel, EverySchedule) {
    const ModelScenario& s = GetParam();
    QElapsedTimer timer;
    timer.start();
    const ModelSearchResult result = searchEverySchedule(s);
    std::cout << s.name << ": " << result.schedules << " schedules, " << result.states << " states (and "
              << result.passed << " gone through), " << timer.elapsed() << " ms on " << result.threads << " threads"
              << std::endl;
    EXPECT_TRUE(result.failure.isEmpty()) << result.failure.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(result.schedules, 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SyncModel, ::testing::ValuesIn(modelScenarios()),
                         [](const auto& info) { return std::string(info.param.name); });

// Taking one order of the steps that commute must reach every end state that
// every order reaches, and explore fewer states to get there. The scenarios
// are small ones that between them have each kind of step taken alone: a
// clock that jumps under steps that read it, media to scan, encryption turned
// on at the end of a run, three devices, a device that keeps the written keys
// alone, deaths and lost answers, and deletes for good judged by the items
// they saw against that device's restores and renames.
TEST(SyncModelReduction, ReachesEveryEndStateOfTheFullSearch) {
    for (const char* name : {"StalePublishAfterTheClockJumped", "ImportAgainstDeleteForever",
                             "ImportIntoFromTelegramAgainstItsDeleteForever", "EncryptionTurnedOnFromTwoDevices",
                             "ThreeDevicesWhileEncryptionTurnsOn",
                             "PartsDeviceTrashesAndRestoresAgainstADeleteForGood",
                             "PartsDeviceRestoresAndRenamesAgainstAStaleDeleteForGood"}) {
        SCOPED_TRACE(name);
        const ModelScenario& s = modelScenario(name);
        const ModelSearchResult full = searchEverySchedule(s, {.reduce = false, .keepEnds = true});
        const ModelSearchResult reduced = searchEverySchedule(s, {.reduce = true, .keepEnds = true});
        ASSERT_TRUE(full.failure.isEmpty()) << full.failure.join(QLatin1Char('\n')).toStdString();
        ASSERT_TRUE(reduced.failure.isEmpty()) << reduced.failure.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(reduced.schedules, full.schedules);
        EXPECT_TRUE(reduced.ends == full.ends);
        EXPECT_LT(reduced.states + reduced.passed, full.states);
        std::cout << name << ": " << full.states << " states in full, " << reduced.states << " kept and "
                  << reduced.passed << " gone through reduced" << std::endl;
    }
}

} // namespace
