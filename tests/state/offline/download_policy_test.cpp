/*
 * Tests the rules that decide whether a file downloads by itself or is held with a message, and
 * that the policy behind them is still there after a restart. The fixture's start builds a
 * container and keeps the policy provider observed; holdFor then asks for the decision on one
 * file. Between such questions the tests change the network, the policy, the approvals or the
 * cached files. A new container over the same preferences plays the part of a restart.
 */
#include "state/offline/download_policy.h"

#include "state/support/background_fixture.h"

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

constexpr std::int64_t MiB = std::int64_t(1) << 20;

class DownloadPolicyTest : public BackgroundStateTest {
protected:
    void start(OptionalSession session = botSession()) {
        c = makeContainer(session);
        keep = c->observe(downloadPolicyProvider, [] {});
        settle();
    }
    // The answer arrives asynchronously, so the subscription stays in scope until the value has
    // been read. An empty result means that the file downloads freely.
    std::optional<DownloadHold> holdFor(const QString& id, const QString& name, std::int64_t size) {
        auto member = downloadHoldProvider(downloadHoldKey(id, name, size));
        auto watch = c->observe(member, [] {});
        settle();
        EXPECT_TRUE(waitUntil([&] { return c->read(member).hasData(); }));
        return c->read(member).value.value();
    }

    std::unique_ptr<ProviderContainer> c;
    Subscription keep;
};

} // namespace

TEST_F(DownloadPolicyTest, TheDecisionTable) {
    struct Case {
        const char* what;
        QSet<int> wifi;
        QSet<int> mobile;
        bool onWifi;
        QString name;
        std::int64_t size;
        std::optional<QString> message; // none: downloads freely
    };
    // The kind is checked before the size: a 12 MiB photo on mobile data gets the message about
    // photos, not the one about 10 MB. The limit is inclusive, so a file of exactly 10 MiB passes.
    const Case cases[] = {
        {"nothing on, photo on Wi-Fi", {}, {}, true, "a.jpg", MiB,
         "Photos don't download automatically on Wi-Fi."},
        {"nothing on, video on mobile", {}, {}, false, "v.mp4", MiB,
         "Videos don't download automatically on mobile data."},
        {"photos on Wi-Fi, 12 MiB jpg", {AutoDownloadKind::photos}, {}, true, "big.jpg", 12 * MiB,
         "Files over 10 MB wait for you to download them."},
        {"photos on Wi-Fi only, on mobile", {AutoDownloadKind::photos}, {}, false, "big.jpg", 12 * MiB,
         "Photos don't download automatically on mobile data."},
        {"exactly the maximum", {AutoDownloadKind::photos}, {}, true, "max.png", 10 * MiB, std::nullopt},
        {"no extension is a document", {AutoDownloadKind::documents}, {}, true, "README", 10, std::nullopt},
        {"no extension held as a document", {AutoDownloadKind::photos}, {}, true, "README", 10,
         "Documents don't download automatically on Wi-Fi."},
        {"music on mobile", {}, {AutoDownloadKind::music}, false, "song.mp3", MiB, std::nullopt},
    };
    start();
    int n = 0;
    for (const Case& k : cases) {
        network->unmetered = k.onWifi;
        // The rows share one container and its policy, so each kind is set on or off for both
        // networks; otherwise a kind switched on by an earlier row would still count.
        for (auto v : AutoDownloadKind::all) {
            runSync(c->notifier(downloadPolicyProvider).set(v, k.wifi.contains(v), true));
            runSync(c->notifier(downloadPolicyProvider).set(v, k.mobile.contains(v), false));
        }
        // A fresh id per row gives each question a key of its own.
        const auto hold = holdFor(QStringLiteral("f%1").arg(n++), k.name, k.size);
        EXPECT_EQ(hold ? std::optional<QString>(hold->message()) : std::nullopt, k.message) << k.what;
    }
}

TEST_F(DownloadPolicyTest, DemoApprovedAndCachedFilesAreNeverHeld) {
    start(std::nullopt);
    EXPECT_FALSE(holdFor("f1", "a.jpg", MiB)) << "the demo drive";
    c.reset();

    repo->cached.insert("cached", "/c/cached");
    start();
    EXPECT_FALSE(holdFor("cached", "a.jpg", MiB));
    // Shows that f2 is held first, so that the empty result below can be put down to the approval.
    ASSERT_TRUE(holdFor("f2", "a.jpg", MiB));
    c->notifier(approvedDownloadsProvider).approve("f2");
    EXPECT_FALSE(holdFor("f2", "a.jpg", MiB)) << "approved for the rest of the run";
}

TEST_F(DownloadPolicyTest, ThePolicyIsStoredAndReadBack) {
    start();
    runSync(c->notifier(downloadPolicyProvider).set(AutoDownloadKind::videos, true, true));
    runSync(c->notifier(downloadPolicyProvider).set(AutoDownloadKind::photos, true, true));
    runSync(c->notifier(downloadPolicyProvider).setMaxBytes(25 * MiB));
    // videos was switched on first, yet photos leads the list: the stored order doesn't follow the
    // order of the calls.
    EXPECT_EQ(prefs->values.value(kAutoDownloadWifiKey).toStringList(), (QStringList{"photos", "videos"}));
    // Written straight to the store, past the notifier, so it is the next container that has to
    // load it.
    prefs->values.insert(kAutoDownloadMobileKey, QStringList{"music", "bogus"});
    c.reset();
    start();
    const DownloadPolicy p = c->read(downloadPolicyProvider);
    EXPECT_EQ(p.wifi, (AutoDownloadKinds{AutoDownloadKind::photos, AutoDownloadKind::videos}));
    EXPECT_EQ(p.mobile, AutoDownloadKinds{AutoDownloadKind::music}) << "unknown names are ignored";
    EXPECT_EQ(p.maxBytes, 25 * MiB);
    EXPECT_EQ(autoDownloadSizeLabel(25 * MiB), "Up to 25 MB");
}
