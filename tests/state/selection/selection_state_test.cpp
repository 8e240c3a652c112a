/*
 * Tests the set of selected file ids and the selection mode, which are separate providers in one
 * container. Toggling an id adds it at the end or takes it out, and each change is published to
 * listeners. Neither provider changes the other; exitSelectionMode resets both together.
 */
#include "state/selection/selection_provider.h"

#include <gtest/gtest.h>

using namespace kelpbox;

TEST(Selection, TheSetKeepsTheOrderOfAdditionAndEveryChangeIsANewValue) {
    ProviderContainer c;
    int published = 0;
    auto sub = c.listen(selectedFileIdsProvider, [&](const OrderedIdSet&, const OrderedIdSet&) { ++published; });
    auto& ids = c.notifier(selectedFileIdsProvider);
    ids.toggle("c");
    ids.toggle("a");
    ids.toggle("b");
    EXPECT_EQ(c.read(selectedFileIdsProvider).ids(), (QStringList{"c", "a", "b"}));
    ids.toggle("a");
    ids.toggle("a");
    EXPECT_EQ(c.read(selectedFileIdsProvider).ids(), (QStringList{"c", "b", "a"})) << "toggled back in at the end";
    const OrderedIdSet before = c.read(selectedFileIdsProvider);
    ids.toggle("x");
    ids.toggle("x");
    EXPECT_EQ(c.read(selectedFileIdsProvider), before) << "twice leaves it as it was";
    // One publication for each toggle so far: three to fill the set, two for a and two for x.
    EXPECT_EQ(published, 7);

    // Drag-select replaces the whole set.
    ids.setState(OrderedIdSet({"q", "r", "q"}));
    // The repeated q is dropped and its first place counts.
    EXPECT_EQ(c.read(selectedFileIdsProvider).ids(), (QStringList{"q", "r"}));
}

TEST(Selection, ModeAndSetAreIndependentUntilExitSelectionMode) {
    ProviderContainer c;
    auto& mode = c.notifier(selectionModeProvider);
    auto& ids = c.notifier(selectedFileIdsProvider);
    EXPECT_FALSE(c.read(selectionModeProvider));
    ids.toggle("a");
    EXPECT_FALSE(c.read(selectionModeProvider)) << "selecting does not turn the mode on";
    mode.enter();
    EXPECT_EQ(c.read(selectedFileIdsProvider).size(), 1) << "entering selects nothing new";
    mode.exit();
    EXPECT_EQ(c.read(selectedFileIdsProvider).ids(), QStringList{"a"}) << "exit alone keeps the ids";
    mode.enter();
    // Unlike exit on the notifier, this takes the container, because it has to reach the mode and
    // the ids.
    exitSelectionMode(c);
    EXPECT_FALSE(c.read(selectionModeProvider));
    EXPECT_TRUE(c.read(selectedFileIdsProvider).isEmpty());
}
