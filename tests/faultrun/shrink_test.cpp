/*
 * Checks the shrink and the wording of failures on a made-up run whose result depends only on
 * which step numbers are left, so the answers can be worked out by hand. The same list is shrunk
 * towards each of the two checks, and pairs of messages are compared once wordsOf has reduced
 * them.
 */
#include "shrink.h"

#include <gtest/gtest.h>

using namespace kelpbox::faultrun;

namespace {

// Steps 3 and 7 together fail check A; step 7 alone fails check B.
std::optional<QString> madeUpRun(const QList<int>& steps) {
    // The pair comes first, since a list with both steps would also pass the test for step 7
    // alone.
    if (steps.contains(3) && steps.contains(7))
        return QStringLiteral("A");
    if (steps.contains(7))
        return QStringLiteral("B");
    return std::nullopt;
}

TEST(ShrinkTest, KeepsTheCheckItBeganFromAndDoesNotDriftToAnother) {
    QList<int> all;
    for (int i = 0; i < 20; ++i)
        all << i;
    QList<QList<int>> kept;
    const QList<int> shortest = shrink(all, QStringLiteral("A"), madeUpRun, [&](const QList<int>& s) { kept << s; });
    EXPECT_EQ(shortest, (QList<int>{3, 7}));
    for (const QList<int>& s : kept)
        EXPECT_EQ(madeUpRun(s), QStringLiteral("A"));
    // The full list fails A, not B; B first turns up when 0 to 4 are dropped, which takes 3 away
    // and leaves 7.
    EXPECT_EQ(shrink(all, QStringLiteral("B"), madeUpRun), (QList<int>{7}));
}

TEST(ShrinkTest, TheWordsOfAFailureLeaveOutItsIdsNumbersAndNames) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"device 0 cannot sync with no fault active: \"offline\"", "device 2 cannot sync with no fault active: \"x y\"", true},
        {"file hp5pim43 lists 12 bytes, not 7", "file zz09 lists 0 bytes, not 65537", true},
        {"idle device 1 does not show folder f1 of device 0 after 45001 ms\nmore", "idle device 0 does not show folder abc9 of device 2 after 45003 ms", true},
        {"file f1 lists 12 bytes, not 7", "file f1 does not download byte-exact on device 0: x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wordsOf(QString::fromUtf8(c.a)) == wordsOf(QString::fromUtf8(c.b)), c.same) << c.a << " / " << c.b;
}

} // namespace
