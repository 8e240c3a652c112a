/*
 * Checks when the download cache is trimmed, to what limit and which files are spared. The fake
 * repository records its trim calls with their limit and keep set, and start() builds the
 * container only after a test has put its stored preferences in place, because the controller
 * reads them at start.
 */
#include "state/offline/download_limit.h"

#include "state/offline/offline_folders.h"
#include "state/support/background_fixture.h"

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// Widened before the shift, so that products such as 5 * GiB are computed in 64 bits.
constexpr std::int64_t GiB = std::int64_t(1) << 30;

class DownloadLimitTest : public BackgroundStateTest {
protected:
    // B lies inside A, so keeping A also covers b1. The file r1 is in neither folder and is not
    // cached.
    void SetUp() override {
        repo->folders = QList<Folder>{folderItem("A"), folderItem("B", "A")};
        repo->files = QList<FileItem>{fileItem("r1", "top.txt"), fileItem("a1", "a.txt", "A"),
                                      fileItem("b1", "b.txt", "B")};
        repo->cached = {{"a1", "/c/a1"}, {"b1", "/c/b1"}};
    }
    void start() {
        c = makeContainer(botSession());
        keep = c->observe(downloadLimitProvider, [] {});
        // With a limit, the first trim marks the end of start-up. Without one no trim comes, so
        // the wait also ends when the limit reads as none.
        ASSERT_TRUE(waitUntil([&] { return !repo->trims.empty() || c->read(downloadLimitProvider) == std::nullopt; }));
        settle();
    }
    DownloadLimitController& limit() { return c->notifier(downloadLimitProvider); }

    std::unique_ptr<ProviderContainer> c;
    Subscription keep;
};

} // namespace

TEST_F(DownloadLimitTest, WithNothingStoredTheCacheIsTrimmedToTwoGigabytesAtStart) {
    start();
    EXPECT_EQ(c->read(downloadLimitProvider), 2 * GiB);
    ASSERT_EQ(repo->trims.size(), 1u);
    EXPECT_EQ(repo->trims[0].limit, 2147483648LL);
}

TEST_F(DownloadLimitTest, AStoredZeroMeansNoLimitAndNothingIsTrimmed) {
    prefs->values.insert(kDownloadLimitKey, QVariant::fromValue<qlonglong>(0));
    start();
    EXPECT_EQ(c->read(downloadLimitProvider), std::nullopt);
    // Even an explicit request trims nothing while there is no limit. Setting 5 GiB below both
    // stores the value and trims once.
    runSync(limit().enforce());
    EXPECT_TRUE(repo->trims.empty());

    runSync(limit().set(5 * GiB));
    EXPECT_EQ(prefs->values.value(kDownloadLimitKey).toLongLong(), 5 * GiB);
    ASSERT_EQ(repo->trims.size(), 1u);
    runSync(limit().set(std::nullopt));
    EXPECT_EQ(prefs->values.value(kDownloadLimitKey).toLongLong(), 0) << "no limit is stored as 0";
}

TEST_F(DownloadLimitTest, TheKeptFolderStoredLastRunIsSparedByTheFirstTrim) {
    // Keeping A spares a1 directly and b1 through the nested folder B.
    prefs->values.insert(kOfflineFoldersKey, QStringList{"A"});
    start();
    ASSERT_EQ(repo->trims.size(), 1u);
    EXPECT_EQ(repo->trims[0].keep, (QSet<QString>{"a1", "b1"}));
}

TEST_F(DownloadLimitTest, ADownloadThatEndsTrimsAndSparesKeptAndRunningFiles) {
    prefs->values.insert(kOfflineFoldersKey, QStringList{"B"});
    start();
    const auto trimsAtStart = repo->trims.size();
    // When x1 ends, x2 is still running and is spared along with b1 from the kept folder. The
    // cached a1 is not: keeping B does not keep its parent A.
    auto& progress = c->notifier(downloadProgressProvider);
    progress.set("x1", 0.1);
    progress.set("x2", 0.1);
    progress.set("x1", 0.6);
    settle();
    EXPECT_EQ(repo->trims.size(), trimsAtStart) << "starting or advancing a download trims nothing";
    progress.clear("x1");
    ASSERT_TRUE(waitUntil([&] { return repo->trims.size() == trimsAtStart + 1; }));
    EXPECT_EQ(repo->trims.back().keep, (QSet<QString>{"b1", "x2"}));
}

TEST(DownloadLimitLabelTest, WholeGigabytesByIntegerDivision) {
    EXPECT_EQ(downloadLimitLabel(std::nullopt), "No limit");
    EXPECT_EQ(downloadLimitLabel(2 * GiB), "2 GB");
    // 1.5 GiB is 1610612736 bytes; divided by 1073741824 it gives 1, with the remainder dropped
    // instead of rounded up to 2.
    EXPECT_EQ(downloadLimitLabel(GiB + GiB / 2), "1 GB");
    EXPECT_EQ(downloadLimitLabel(10 * GiB), "10 GB");
}
