// The settings page, "On this device" and auto-sort on the demo drive, with
// real mouse and key events.

#include "settings_fixture.h"

#include "state/drive/file_providers.h"
#include "state/offline/download_limit.h"
#include "state/offline/download_policy.h"
#include "state/offline/offline_folders.h"
#include "state/settings/theme_mode_provider.h"

#include <QTest>

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// The id doubles as the name, since the trash row is tested by its count alone.
TrashedItem trashed(const QString& id) {
    TrashedItem t;
    t.id = id;
    t.name = id;
    return t;
}

} // namespace

TEST_F(SettingsUiTest, StorageAndTrashRowsFollowTheDrive) {
    // A kept id whose folder was deleted does not count.
    device.prefs->values[kOfflineFoldersKey] = QStringList{"music", "gone"};
    // The preferences are filled before the app starts, so the first reading of the row already
    // reflects them and needs no wait.
    start();
    EXPECT_EQ(text("device-storage-row-subtitle"), "0 B used · 1 folder kept offline");

    // The first element is spelled out as std::pair to fix the list's type; the braces after it
    // then convert to that type.
    for (const auto& [count, expected] : {std::pair{0, "Empty"}, {1, "1 item"}, {2, "2 items"}}) {
        drive->trash.clear();
        for (int i = 0; i < count; ++i)
            drive->trash.append(trashed(QString("t%1").arg(i)));
        // The trash list was changed behind the app's back, so its provider has to be told to read
        // the drive again. Without this the row would keep the old count.
        container().invalidate(trashProvider);
        // The renamed capture is there because C++17 lambdas can't capture a structured binding
        // directly. Polling is needed as the fresh count arrives through the event loop.
        EXPECT_TRUE(waitUntil([&, expected = expected] { return text("trash-row-subtitle") == expected; })) << expected;
    }

    drive->cacheBytes = 1288490189;
    // The used bytes come from a provider of their own, so refreshing the trash would not update
    // this row.
    container().invalidate(cacheSizeProvider);
    EXPECT_TRUE(waitUntil([&] { return text("device-storage-row-subtitle") == "1.2 GB used · 1 folder kept offline"; }));
    // No camera-backup section on this platform.
    EXPECT_EQ(find("camera-backup"), nullptr);
}

TEST_F(SettingsUiTest, ThemeAppliesAtOnceAndIsNotStored) {
    start();
    // Kept as the reference for the dark check below, which asks for both a changed colour and a
    // low lightness on Qt's scale of 0 to 255.
    const QColor light = app().window()->color();
    click("theme-dark");
    // The provider must hold the new mode right after the click, while the window's colour is
    // given time to follow.
    EXPECT_EQ(container().read(themeModeProvider), ThemeMode::dark);
    EXPECT_TRUE(waitUntil([&] { return app().window()->color() != light && app().window()->color().lightness() < 60; }));
    click("theme-light");
    EXPECT_EQ(container().read(themeModeProvider), ThemeMode::light);
    for (const QString& key : device.prefs->values.keys())
        EXPECT_FALSE(key.contains("theme", Qt::CaseInsensitive)) << key.toStdString();
    // With no stored key, a new run has nothing to restore and falls back to the system mode,
    // although light was the last choice.
    restart();
    EXPECT_EQ(container().read(themeModeProvider), ThemeMode::system);
}

TEST_F(SettingsUiTest, EveryRowLeadsToItsPage) {
    start(420);
    struct Case {
        const char* row;
        const char* location;
        const char* page;
    };
    // Each round starts and ends on /settings, so the cases don't depend on one another.
    for (const Case c : {Case{"device-storage-row", "/device-storage", "DeviceStorageScreen"},
                         Case{"trash-row", "/trash", "TrashScreen"}, Case{"about-row", "/about", "AboutScreen"}}) {
        click(c.row);
        // The route is checked before the page: it shows the row led to the right place, and the
        // wait for the page shows something was built there.
        EXPECT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String(c.location); })) << c.row;
        EXPECT_NE(waitFor(c.page), nullptr) << c.page;
        // Gives the page change time to settle before the next key or click.
        QTest::qWait(350);
        key(Qt::Key_Escape);
        // An assertion rather than an expectation, because the next round clicks a row that exists
        // on the settings page.
        ASSERT_TRUE(waitUntil([&] { return app().router().location() == QLatin1String("/settings"); }));
        QTest::qWait(350);
    }
}

TEST_F(SettingsUiTest, SizeRowsAndClear) {
    // Other downloads are the total less the kept part: 500 MB - 100 MB leaves the 400.0 MB
    // expected below. The LL suffix keeps the product in 64 bits.
    drive->cacheBytes = 500 * 1048576LL;
    drive->keptBytes = 100 * 1048576LL;
    start();
    open("/device-storage", "DeviceStorageScreen");
    EXPECT_TRUE(waitUntil([&] { return text("storage-total") == "500.0 MB"; }));
    EXPECT_EQ(text("kept-offline-size-subtitle"), "100.0 MB");
    // No limit was stored in this test, so the 2 GB is the default one.
    EXPECT_EQ(text("other-downloads-size-subtitle"), "400.0 MB of 2 GB");
    EXPECT_TRUE(find("clear-downloads")->isEnabled());

    // Nothing kept offline: the whole cache goes, and the snack says so.
    click("clear-downloads");
    EXPECT_TRUE(waitUntil([&] { return snackText() == "Downloads cleared"; }));
    // One click must cause one clear. The list recorded with it is empty because no folder is kept
    // in the preferences, even though keptBytes is not 0.
    ASSERT_EQ(drive->clears.size(), 1);
    EXPECT_TRUE(drive->clears[0].isEmpty());
    // The figures are read again: nothing else is left, so Clear goes grey.
    EXPECT_TRUE(waitUntil([&] { return !find("clear-downloads")->isEnabled(); }));
    EXPECT_EQ(text("other-downloads-size-subtitle"), "0 B of 2 GB");

    // Kept bytes above the total (read at different moments): other is 0.
    drive->cacheBytes = 50;
    // 50 - 80 would be -30, so the row has to stop at 0 B. Clear stays disabled as well, since it
    // goes by the other downloads and not by the total.
    drive->keptBytes = 80;
    container().invalidate(deviceStorageProvider);
    EXPECT_TRUE(waitUntil([&] { return text("storage-total") == "50 B"; }));
    EXPECT_EQ(text("other-downloads-size-subtitle"), "0 B of 2 GB");
    EXPECT_FALSE(find("clear-downloads")->isEnabled());

    // A failing clear ends in a generic message, not in the event loop.
    drive->cacheBytes = 5000;
    // Other downloads are now 5000 - 0 bytes, which enables Clear again; the click below needs
    // that.
    drive->keptBytes = 0;
    // The error's own text must not reach the user: the snack expected below says nothing of it.
    drive->failClear = "disk on fire";
    container().invalidate(deviceStorageProvider);
    ASSERT_TRUE(waitUntil([&] { return find("clear-downloads")->isEnabled(); }));
    click("clear-downloads");
    EXPECT_TRUE(waitUntil([&] { return snackText() == "Something went wrong. Try again."; }));
}

TEST_F(SettingsUiTest, LimitAndLargestSizeSheets) {
    // 3000 / 1024 is about 2.9, the "2.9 KB" expected further down once the limit is gone.
    drive->cacheBytes = 3000;
    start();
    open("/device-storage", "DeviceStorageScreen");
    EXPECT_EQ(text("download-limit-subtitle"), "2 GB");

    click("download-limit");
    ASSERT_NE(waitFor("choice-sheet-title"), nullptr);
    EXPECT_EQ(text("choice-sheet-title"), "Download limit");
    // Each choice is named after its value in bytes, from 1 GB at 1073741824 to 10 GB at
    // 10737418240. The value 0 stands for no limit.
    for (const char* value : {"1073741824", "2147483648", "5368709120", "10737418240", "0"})
        EXPECT_NE(find(QString("choice-") + value), nullptr) << value;
    EXPECT_EQ(text("choice-10737418240-title"), "10 GB");
    // Dismissing changes nothing.
    key(Qt::Key_Escape);
    // The sheet has to be gone before the row is clicked again, or the click could land on the
    // sheet.
    ASSERT_TRUE(gone("choice-sheet-title"));
    // The default is shown without being stored: the key stays absent until a choice is made.
    EXPECT_FALSE(device.prefs->values.contains(kDownloadLimitKey));

    click("download-limit");
    click("choice-0");
    EXPECT_TRUE(waitUntil([&] { return text("download-limit-subtitle") == "No limit"; }));
    // "No limit" has two forms: 0 in the preferences and nullopt from the provider. Code that
    // reads the provider must not expect 0.
    EXPECT_EQ(device.prefs->values.value(kDownloadLimitKey).toLongLong(), 0);
    EXPECT_EQ(container().read(downloadLimitProvider), std::nullopt);
    EXPECT_EQ(text("other-downloads-size-subtitle"), "2.9 KB");

    click("download-limit");
    click("choice-5368709120");
    EXPECT_TRUE(waitUntil([&] { return text("download-limit-subtitle") == "5 GB"; }));
    // 5368709120 does not fit in 32 bits, hence the 64-bit conversion.
    EXPECT_EQ(device.prefs->values.value(kDownloadLimitKey).toLongLong(), 5368709120);

    // The largest size, from the keyboard: down twice from nothing highlighted picks the second.
    EXPECT_EQ(text("auto-max-size-subtitle"), "Up to 10 MB");
    click("auto-max-size");
    ASSERT_NE(waitFor("choice-sheet-title"), nullptr);
    EXPECT_EQ(text("choice-sheet-title"), "Auto-download files up to");
    // The first press highlights the first choice and the second press moves on to the next, which
    // Return then takes.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return text("auto-max-size-subtitle") == "Up to 5 MB"; }));
    // 5 MB is 5 * 1048576 = 5242880 bytes, so the policy holds the exact figure and not the
    // rounded label.
    EXPECT_EQ(container().read(downloadPolicyProvider).maxBytes, 5242880);
}

TEST_F(SettingsUiTest, AutoDownloadSheetsPerNetworkAndKind) {
    start();
    open("/device-storage", "DeviceStorageScreen");
    EXPECT_EQ(text("auto-mobile-subtitle"), "Nothing");
    EXPECT_EQ(text("auto-wifi-subtitle"), "Nothing");

    click("auto-wifi");
    ASSERT_NE(waitFor("auto-sheet-title"), nullptr);
    EXPECT_EQ(text("auto-sheet-title"), "Auto-download on Wi-Fi");
    // Documents are switched on before photos on purpose: the row must still read "Photos,
    // Documents". Both clicks work in the same sheet, so a choice does not close it.
    click("auto-wifi-documents");
    click("auto-wifi-photos");
    EXPECT_TRUE(waitUntil([&] { return find("auto-wifi-photos")->property("checked").toBool(); }));
    // The row behind the sheet follows at once, in the fixed order.
    EXPECT_TRUE(waitUntil([&] { return text("auto-wifi-subtitle") == "Photos, Documents"; }));
    // A second click on the same kind switches it off and leaves the other one alone.
    click("auto-wifi-documents");
    EXPECT_TRUE(waitUntil([&] { return text("auto-wifi-subtitle") == "Photos"; }));
    key(Qt::Key_Escape);
    // The mobile row lies on the page behind, so the sheet must have closed before it can be
    // clicked.
    ASSERT_TRUE(gone("auto-sheet-title"));

    click("auto-mobile");
    ASSERT_NE(waitFor("auto-sheet-title"), nullptr);
    EXPECT_EQ(text("auto-sheet-title"), "Auto-download on mobile data");
    // Photos are on for Wi-Fi at this point, so this shows that the two networks keep separate
    // sets.
    EXPECT_FALSE(find("auto-mobile-photos")->property("checked").toBool());
    click("auto-mobile-music");
    EXPECT_TRUE(waitUntil([&] { return text("auto-mobile-subtitle") == "Music"; }));
    key(Qt::Key_Escape);

    // Read after both sheets were used, so a change to one network that overwrote the other would
    // show up here.
    const DownloadPolicy policy = container().read(downloadPolicyProvider);
    EXPECT_EQ(policy.wifi, AutoDownloadKinds({AutoDownloadKind::photos}));
    EXPECT_EQ(policy.mobile, AutoDownloadKinds({AutoDownloadKind::music}));
    // The kinds are stored as a list of names under one key per network.
    EXPECT_EQ(device.prefs->values.value(kAutoDownloadWifiKey).toStringList(), QStringList{"photos"});
    EXPECT_EQ(device.prefs->values.value(kAutoDownloadMobileKey).toStringList(), QStringList{"music"});
}

TEST_F(SettingsUiTest, KeptFoldersStatusLineAndWifiOnly) {
    // The ids are out of name order, and one of them has no folder, so sorting and skipping are
    // both put to work.
    device.prefs->values[kOfflineFoldersKey] = QStringList{"work", "gone", "music", "archives"};
    start();
    open("/device-storage", "DeviceStorageScreen");
    // Waits for one row before looking up the others; find gives null for a row that isn't there,
    // and the lines below use its result directly.
    ASSERT_TRUE(waitUntil([&] { return find("kept-folder-work") != nullptr; }));
    EXPECT_EQ(find("kept-folder-gone"), nullptr);
    EXPECT_FALSE(find("kept-offline-hint")->isVisible());
    // Sorted by name ignoring case: Archives, Music, Work.
    const qreal a = find("kept-folder-archives")->y(), m = find("kept-folder-music")->y(),
                w = find("kept-folder-work")->y();
    EXPECT_LT(a, m);
    EXPECT_LT(m, w);
    const auto folders = container().read(allFoldersProvider);
    const auto files = container().read(allFilesProvider);
    // The expected count is worked out from the drive's own lists with filesKeptOffline, so the
    // demo content can change without breaking this test.
    const int archived = int(filesKeptOffline({"archives"}, *folders.valueOrNull(), *files.valueOrNull()).size());
    // The plural "files" is written into the text below, which would be wrong for a count of 1.
    ASSERT_GT(archived, 1);
    EXPECT_EQ(text("kept-folder-archives-subtitle"), QString("%1 files").arg(archived));

    // States are put straight into the notifier, so each line can be tested without a real
    // download or a change of network.
    auto& offline = container().notifier(offlineProvider);
    struct Case {
        int remaining;
        bool paused, waiting;
        const char* line;
    };
    for (const Case c : {Case{1, false, false, "Downloading 1 file…"},
                         Case{1, true, false, "Paused, 1 left. It continues when you're back online."},
                         Case{2, false, true, "Waiting for Wi-Fi, 2 files left."}, Case{0, false, false, ""}}) {
        // Starts from the current state and replaces three fields, so whatever else the state
        // holds stays as it was.
        OfflineState s = offline.state();
        s.remaining = c.remaining;
        s.paused = c.paused;
        s.waitingForWifi = c.waiting;
        offline.setState(s);
        EXPECT_TRUE(waitUntil([&] { return text("offline-status") == QString::fromUtf8(c.line); })) << c.line;
        // The line is hidden as well as empty when nothing remains, as in the last case.
        EXPECT_EQ(find("offline-status")->isVisible(), c.remaining > 0);
    }

    // Wi-Fi only is on before anything was stored, so the first click switches it off.
    EXPECT_TRUE(find("offline-wifi-only")->property("checked").toBool());
    click("offline-wifi-only");
    EXPECT_TRUE(waitUntil([&] { return !find("offline-wifi-only")->property("checked").toBool(); }));
    EXPECT_EQ(device.prefs->values.value(kOfflineWifiOnlyKey).toBool(), false);

    // Waiting for each row to go before the next click matters because the rows below move up when
    // one disappears.
    for (const char* id : {"work", "music", "archives"}) {
        click(QString("stop-keeping-") + id);
        EXPECT_TRUE(waitUntil([&] { return find(QString("kept-folder-") + id) == nullptr; })) << id;
    }
    // The hint comes back once no folder has a row. The deleted id never had one and must not hold
    // the hint back.
    EXPECT_TRUE(waitFor("kept-offline-hint") != nullptr);
}

TEST_F(SettingsUiTest, SortRulesOnTheDemoDrive) {
    start();
    open("/sort-rules", "SortRulesScreen");
    EXPECT_TRUE(text("sort-intro").startsWith("Files you forward to Kelpbox in Telegram"));
    EXPECT_TRUE(find("quick-setup-card")->isVisible());
    // With no rule there is nowhere to sort to, so the button stays disabled until the set-up
    // below.
    EXPECT_FALSE(find("sort-now")->isEnabled());
    // These kind names are part of the object names of each row and its stop button, so renaming a
    // kind in the interface breaks these lookups.
    for (const char* kind : {"photos", "videos", "documents", "audio", "archives"}) {
        EXPECT_EQ(text(QString("sort-rule-%1-subtitle").arg(kind)), "From Telegram (not sorted)") << kind;
        EXPECT_FALSE(find(QString("stop-sorting-") + kind)->isVisible());
    }

    // Set up twice in a row: each folder exists once, the demo's own folders reused.
    QQuickItem* setUp = waitFor("set-up-sorting");
    ASSERT_NE(setUp, nullptr);
    // The point is worked out once, before the first click, because the card goes away afterwards
    // and the button can't be asked for its place again.
    const QPoint at = setUp->mapToScene(QPointF(setUp->width() / 2, setUp->height() / 2)).toPoint();
    QTest::mouseClick(app().window(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseClick(app().window(), Qt::LeftButton, Qt::NoModifier, at);
    EXPECT_TRUE(gone("quick-setup-card"));
    // The second click may fall on whatever took the card's place. The pause gives a picker opened
    // that way time to appear, so that the check for null means something.
    QTest::qWait(300);
    EXPECT_EQ(find("move-picker"), nullptr);
    EXPECT_TRUE(waitUntil([&] { return text("sort-rule-audio-subtitle") == "Audio"; }));
    // The first filter counts every folder creation and the second the one for Audio. Both being 1
    // means that Audio was the one folder made, and made once despite the two clicks.
    EXPECT_EQ(drive->calls.filter("createFolder").size(), 1) << drive->calls.join(", ").toStdString();
    EXPECT_EQ(drive->calls.filter("createFolder Audio").size(), 1);
    EXPECT_EQ(text("sort-rule-photos-subtitle"), "Photos");
    EXPECT_TRUE(find("sort-now")->isEnabled());

    // Stop sorting a kind; its tooltip names it.
    EXPECT_EQ(find("stop-sorting-videos")->property("tooltip").toString(), "Stop sorting videos");
    click("stop-sorting-videos");
    EXPECT_TRUE(waitUntil([&] { return text("sort-rule-videos-subtitle") == "From Telegram (not sorted)"; }));

    // Sort now: the count in the snack; a failure is a generic snack.
    for (const auto& [moves, snack] : {std::pair{0, "Nothing to sort in From Telegram"}, {1, "Sorted 1 file"},
                                       {2, "Sorted 2 files"}}) {
        // The number of moves is dictated to the drive. Each round expects a different text, so a
        // snack left from the round before can't satisfy the wait.
        drive->sortNowMoves = moves;
        click("sort-now");
        EXPECT_TRUE(waitUntil([&, snack = snack] { return snackText() == snack; })) << snack;
    }
    // As with a failed clear, the reason given here stays out of the snack.
    drive->failSortNow = "chat gone";
    click("sort-now");
    EXPECT_TRUE(waitUntil([&] { return snackText() == "Something went wrong. Try again."; }));
}

TEST_F(SettingsUiTest, SortRuleToHomeThroughThePicker) {
    start();
    open("/sort-rules", "SortRulesScreen");
    click("sort-rule-documents");
    ASSERT_NE(waitFor("move-picker-home"), nullptr);
    click("move-picker-home");
    EXPECT_TRUE(waitUntil([&] { return text("sort-rule-documents-subtitle") == "Home"; }));
    EXPECT_TRUE(find("stop-sorting-documents")->isVisible());
    const SortRules rules = container().read(sortRulesProvider).value.value();
    // A rule for Home is a key with an empty value, while a missing key means "not sorted". The
    // key is therefore checked first; at() would throw without it.
    ASSERT_EQ(rules.count(FileKind::documents), 1u);
    EXPECT_EQ(rules.at(FileKind::documents), std::nullopt);

    // Cancelling the picker changes nothing.
    click("sort-rule-photos");
    ASSERT_NE(waitFor("move-picker-home"), nullptr);
    key(Qt::Key_Escape);
    // Nothing visible marks a change that did not happen, so a fixed pause gives a wrong one time
    // to show before the subtitle is read.
    QTest::qWait(300);
    EXPECT_EQ(text("sort-rule-photos-subtitle"), "From Telegram (not sorted)");
}

TEST_F(SettingsUiTest, TheLastRowScrollsClearOfTheMiniPlayer) {
    // The three widths let the page be checked in differently sized layouts, each in a run of its
    // own.
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        start(width, {quietPlayer()});
        // The mini player needs a song that is playing, and the rest of the test measures against
        // it.
        ASSERT_TRUE(waitUntil([&] { return playSong(app(), "album-cover.mp3"); }));
        QQuickItem* mini = waitFor("mini-player");
        ASSERT_NE(mini, nullptr);
        QQuickItem* scroller = waitFor("settings-page-scroller");
        ASSERT_NE(scroller, nullptr);
        // Scrolls to the very end: content 900 high in a view of 700 gives 200. The max keeps the
        // position at 0 when the page is shorter than its view.
        scroller->setProperty("contentY", std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height()));
        QTest::qWait(100);
        QQuickItem* about = find("about-row");
        ASSERT_NE(about, nullptr);
        // Row and mini player have different parents, so their edges can be compared just after
        // both are mapped to scene coordinates.
        const qreal aboutBottom = about->mapToScene(QPointF(0, about->height())).y();
        // At least 16 units must stay free between the row's foot and the player's top; the 0.5
        // allows for rounding.
        EXPECT_LE(aboutBottom + 16, mini->mapToScene(QPointF(0, 0)).y() + 0.5);
        // Ends this run before the next width starts a new one.
        run.reset();
    }
}

TEST_F(SettingsUiTest, TabScrollsEachFocusedControlAndItsRingIntoView) {
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        start(width);
        // A low window makes the page taller than its view, so focus has to scroll it.
        app().resize(width, 560);
        QQuickItem* scroller = waitFor("settings-page-scroller");
        ASSERT_NE(scroller, nullptr);
        // Scrolled by the mouse to the foot first, so the top stops start off screen.
        scroller->setProperty("contentY", std::max<qreal>(0, scroller->property("contentHeight").toReal() - scroller->height()));
        QTest::qWait(100);
        // What floats over the page's foot hides what is under it.
        qreal clearBottom = scroller->mapToScene(QPointF(0, scroller->height())).y();
        // Which of these exist or show depends on the layout, so a missing or hidden one is passed
        // over. The highest top edge wins: a view ending at 560 with a bar from 480 leaves 480.
        for (const char* over : {"bottomBar", "bottomNavFab"}) {
            QQuickItem* item = find(over);
            if (item && item->isVisible())
                clearBottom = std::min(clearBottom, item->mapToScene(QPointF(0, 0)).y());
        }
        const qreal clearTop = scroller->mapToScene(QPointF(0, 0)).y();

        QStringList seen;
        // Forty steps forward, then forty back, so controls are brought into view from above as
        // well as from below.
        for (const int step : {int(Qt::Key_Tab), int(Qt::Key_Backtab)}) {
            for (int i = 0; i < 40; ++i) {
                key(step);
                // Lets the scrolling that follows a focus change finish before positions are
                // measured.
                QTest::qWait(60);
                QQuickItem* item = app().window()->activeFocusItem();
                // Focus also passes through controls outside the page, such as navigation, which
                // this scroller can't move.
                if (!item || !scroller->isAncestorOf(item))
                    continue;
                seen << item->objectName();
                // The ring where there is one, else the control itself.
                QQuickItem* shown = item;
                // The ring is drawn by a child and can reach past the control's own edges, so it
                // is the shape that must fit.
                for (QQuickItem* child : item->childItems())
                    if (child->objectName() == QLatin1String("focus-ring") && child->isVisible())
                        shown = child;
                const QRectF r = shown->mapRectToScene(QRectF(0, 0, shown->width(), shown->height()));
                EXPECT_GE(r.top(), clearTop - 0.5) << item->objectName().toStdString();
                EXPECT_LE(r.bottom(), clearBottom + 0.5) << item->objectName().toStdString();
            }
        }
        // Without this, a focus that never entered the page would skip every measurement above and
        // the test would pass. The list spans both directions.
        for (const char* name : {"theme-system", "theme-light", "theme-dark", "trash-row", "about-row"})
            EXPECT_TRUE(seen.contains(name)) << name << " in " << seen.join(' ').toStdString();
        run.reset();
    }
}

TEST_F(SettingsUiTest, SyncNowAndDisconnectStandOneHeightOnOneLine) {
    // Declared outside the loop, so one server serves all three widths and outlives each run that
    // connects to it.
    LoopbackBotDrive bot;
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        start(width, bot.connect(device));
        // The longer limit leaves time for the app to connect to the loopback server before its
        // storage controls appear.
        QQuickItem* sync = waitFor("storage-sync-now", 20000);
        QQuickItem* disconnect = waitFor("storage-disconnect");
        ASSERT_TRUE(sync && disconnect);
        const QRectF a = sync->mapRectToScene(QRectF(0, 0, sync->width(), sync->height()));
        const QRectF b = disconnect->mapRectToScene(QRectF(0, 0, disconnect->width(), disconnect->height()));
        EXPECT_LT(a.right(), b.left()) << "side by side";
        EXPECT_NEAR(a.height(), b.height(), 0.5);
        EXPECT_NEAR(a.top(), b.top(), 0.5);
        // So their rings line up too.
        QStringList rings;
        for (QQuickItem* button : {sync, disconnect}) {
            // Moves focus by keyboard as a user would, stopping as soon as the button has it. The
            // cap of 60 keeps an unreachable button from hanging the test; the ring check then
            // fails.
            for (int i = 0; i < 60 && !button->hasActiveFocus(); ++i)
                key(Qt::Key_Tab);
            QQuickItem* ring = childNamed(button, "focus-ring");
            ASSERT_TRUE(ring && ring->isVisible()) << button->objectName().toStdString();
            const QRectF r = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
            // Top and bottom are joined into one text, such as "100..140", so a single comparison
            // covers both and a failure prints the two spans.
            rings << QStringLiteral("%1..%2").arg(r.top()).arg(r.bottom());
        }
        EXPECT_EQ(rings.value(0), rings.value(1));
        run.reset();
    }
}
