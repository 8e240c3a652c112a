/*
 * Checks when the getting started card is hidden, using the preference store as the only thing
 * that survives between containers. The state starts as dismissed, and the stored choice replaces
 * it once the event loop has turned, so the card does not flash up for someone who dismissed it.
 */
#include "state/settings/getting_started_provider.h"
#include "state/session/onboarding_provider.h"

#include "state/support/fake_drive.h"
#include "support/run_sync.h"

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {
// Returns the value read before the event loop turns, followed by each change. {true, false} means
// hidden first and then shown.
std::vector<bool> firstValues(std::shared_ptr<MemoryPreferenceStore> prefs) {
    ProviderContainer c({preferencesProvider.overrideWithValue(MemoryPreferenceStore::opener(prefs))});
    std::vector<bool> seen{c.read(gettingStartedDismissedProvider)};
    auto sub = c.listen(gettingStartedDismissedProvider, [&](const bool&, const bool& next) { seen.push_back(next); });
    turn();
    return seen;
}
} // namespace

TEST(GettingStarted, HiddenUntilReadThenTheStoredChoice) {
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    EXPECT_EQ(firstValues(prefs), (std::vector<bool>{true, false})) << "first start";

    {
        // This container ends with the block, so the next one sharing the store acts as a restart.
        ProviderContainer c({preferencesProvider.overrideWithValue(MemoryPreferenceStore::opener(prefs))});
        turn();
        runSync(c.notifier(gettingStartedDismissedProvider).dismiss());
        EXPECT_TRUE(c.read(gettingStartedDismissedProvider));
    }
    EXPECT_EQ(prefs->values.value(kGettingStartedDismissedKey), QVariant(true));
    // The stored true equals the starting value, so no change is reported and the list has one
    // entry.
    EXPECT_EQ(firstValues(prefs), (std::vector<bool>{true})) << "after a restart it never shows";

    auto broken = std::make_shared<MemoryPreferenceStore>();
    broken->failOpen = true;
    EXPECT_EQ(firstValues(broken), (std::vector<bool>{true, false})) << "an unreadable store shows the card";
}

TEST(GettingStarted, ADismissBeforeTheReadWinsAndAFailedWriteIsIgnored) {
    auto prefs = std::make_shared<MemoryPreferenceStore>();
    prefs->failWrites = true;
    ProviderContainer c({preferencesProvider.overrideWithValue(MemoryPreferenceStore::opener(prefs))});
    EXPECT_TRUE(c.read(gettingStartedDismissedProvider));
    // Called before the loop turns, so the dismissal has to hold against a pending read as well as
    // a failing write.
    runSync(c.notifier(gettingStartedDismissedProvider).dismiss());
    turn();
    EXPECT_TRUE(c.read(gettingStartedDismissedProvider)) << "the read that follows does not bring the card back";
    EXPECT_TRUE(prefs->values.isEmpty());
}
