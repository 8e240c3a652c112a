// The home screen and its cards on the demo drive and on a drive connected
// over the loopback Bot API server, driven by mouse and keyboard.
#include "home_fixture.h"

#include "data/platform/file_picker.h"
#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/platform/platform_providers.h"
#include "state/search/search_providers.h"
#include "state/session/telegram_connect_provider.h"
#include "support/run_sync.h"

#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Drives the home page with synthetic clicks and keys and checks the outcome twice: in the scene,
// by looking items up by object name, and in the app's state, through the router and the
// providers. A case opens the page on the demo drive, on a `ListsDrive` whose lists it fills by
// hand, or on a drive served by `LoopbackBotDrive`. Because loading, syncing and page changes
// finish later, most steps poll with `waitUntil` first and assert afterwards. The cases share the
// fixture's `run` and `device`; replacing `run` while keeping `device` is how a restart is played
// out.
Q_IMPORT_QML_PLUGIN(KelpboxPlugin)

using namespace kelpbox;
using namespace kelpbox::testing;

namespace {

// The thirteen entries of the page, in their fixed order.
const QStringList kEntries = {"home-top-row", "drive-status",  "home-storage",         "home-paused",
                              "home-too-big", "home-getting-started", "home-demo",     "home-gap",
                              "home-empty",   "home-recent",   "home-folders-loading", "home-folders",
                              "browse-by-type"};

// Takes the names straight from the column's child list, so hidden entries are included, and so is
// any unnamed child, as an empty string. Adding an item to the column therefore changes the result
// even when it never shows.
QStringList entryNames(QQuickItem* column) {
    QStringList out;
    for (QQuickItem* child : column->childItems())
        out.append(child->objectName());
    return out;
}

} // namespace

TEST_F(HomeScreensTest, TheDemoDriveShowsItsEntriesInOrderWithTheHintAndNoStatusLine) {
    open("/home");
    ASSERT_TRUE(waitUntil([&] { return visible("home-folders") && visible("home-recent"); }));
    // Visibility plays no part here: an entry that is hidden on this drive must still exist at its
    // place in the column.
    EXPECT_EQ(entryNames(find("home-entries")), kEntries);
    // Shown entries stand one below the other in that order.
    qreal last = -1;
    // `last` starts at -1 so that a first entry at y = 0 passes the strict comparison.
    for (const QString& name : kEntries) {
        QQuickItem* entry = find(name);
        // Hidden and zero-height entries take no room, so they could share a y with their
        // neighbour and fail the strict "greater than".
        if (!entry->isVisible() || entry->height() == 0)
            continue;
        const qreal y = entry->mapToScene({0, 0}).y();
        EXPECT_GT(y, last) << name.toStdString();
        last = y;
    }
    EXPECT_TRUE(visible("demo-hint"));
    EXPECT_FALSE(visible("drive-status")) << "the demo drive reports no sync status";
    EXPECT_FALSE(visible("getting-started-card"));
    EXPECT_FALSE(visible("empty-drive-card"));
    EXPECT_FALSE(visible("home-avatar-letter")) << "no session: the person icon";

    // The hint goes to the sign-in screen over the shell.
    click("demo-hint");
    ASSERT_TRUE(waitUntil([&] { return app().router().topScreen() == "SignInScreen"; }));
    app().router().pop();
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == "/home"; }));
    // The router reports the new location first; the fixed pause gives the page time to settle
    // before the next click lands on it.
    QTest::qWait(350);

    struct Case {
        const char* control;
        const char* location;
    };
    // Each round goes back to /home before the next click, so every control is tried from the same
    // starting page.
    for (const Case c : {Case{"home-search", "/search"}, Case{"home-avatar", "/settings"},
                         Case{"home-recent-all", "/recent"}, Case{"home-folders-all", "/files"}}) {
        click(c.control);
        ASSERT_TRUE(waitUntil([&] { return app().router().location() == c.location; })) << c.control;
        app().router().go("/home");
        ASSERT_TRUE(waitUntil([&] { return visible("home-search"); }));
        QTest::qWait(350);
    }
    // The keyboard: the search bar takes Enter.
    find("home-search")->forceActiveFocus();
    // Focus was forced onto the bar, so this covers only its handling of the key, not whether Tab
    // can reach it.
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == "/search"; }));
}

TEST_F(HomeScreensTest, FoldersSortByNameAndOpenInTheFilesTab) {
    auto lists = std::make_shared<ListsDrive>();
    // The list is deliberately out of order (beta, Alpha, gamma), so showing it as given would
    // fail the position checks below. The third field is the parent: "nested" lies inside folder
    // "a", the others at the top level.
    lists->folders = QList<Folder>{{"b", "beta", {}, {}, false}, {"a", "Alpha", {}, {}, false},
                                   {"g", "gamma", {}, {}, false}, {"n", "nested", QString("a"), {}, false}};
    lists->files = QList<FileItem>{fileNamed("f1", "notes.txt")};
    open("/home", lists);
    ASSERT_TRUE(waitUntil([&] { return visible("home-folders"); }));
    QStringList cards;
    // `findAll` yields an empty list for a card that doesn't exist, so the missing "n" is harmless
    // here, while a card drawn twice would push the count above 3.
    for (QQuickItem* card : app().findAll("folder-card-a") + app().findAll("folder-card-b") +
                                app().findAll("folder-card-g") + app().findAll("folder-card-n"))
        if (card->isVisible())
            cards.append(card->objectName());
    EXPECT_EQ(cards.size(), 3) << "a folder inside another never shows";
    // Comparing x alone holds only while the three cards stand in one row; if they wrapped, the
    // later ones would start again at the left.
    EXPECT_LT(find("folder-card-a")->mapToScene({0, 0}).x(), find("folder-card-b")->mapToScene({0, 0}).x());
    EXPECT_LT(find("folder-card-b")->mapToScene({0, 0}).x(), find("folder-card-g")->mapToScene({0, 0}).x());
    EXPECT_EQ(textOf("home-folders-all"), "See all");

    click("folder-card-b");
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == "/files"; }));
    // The route is plain /files for any folder; which folder is open lives in this provider, so
    // both have to be checked.
    EXPECT_EQ(container().read(currentFolderIdProvider), QString("b"));
}

TEST_F(HomeScreensTest, BrowseTilesCountTheKindsAndGoWhereEachBelongs) {
    auto lists = std::make_shared<ListsDrive>();
    lists->folders = QList<Folder>{};
    // The upper-case extension of "photo.PNG" makes sure that kinds are matched without regard to
    // case.
    lists->files = QList<FileItem>{fileNamed("p", "photo.PNG"), fileNamed("v1", "a.mp4"), fileNamed("v2", "b.mp4"),
                                   fileNamed("d", "report.pdf")};
    open("/home", lists);
    ASSERT_TRUE(waitUntil([&] { return visible("browse-by-type"); }));
    // One image, two videos and one document give the first three counts. Kinds without files keep
    // their tile, and only a count of one takes the singular "item".
    EXPECT_EQ(visibleTexts("browse-count"), (QStringList{"1 item", "2 items", "1 item", "0 items", "0 items"}));

    // Documents: the Search tab, its field emptied and the chip chosen.
    container().notifier(searchQueryProvider).setState("report");
    click("browse-documents");
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == "/search"; }));
    EXPECT_EQ(container().read(searchQueryProvider), "");
    EXPECT_EQ(container().read(searchCategoryProvider), SearchCategory::documents);
    // The provider and the text field are checked separately: a cleared query with "report" still
    // standing in the field would be wrong too.
    ASSERT_TRUE(waitUntil([&] { return visible("search-field") && textOf("search-field").isEmpty(); }));

    app().router().go("/home");
    QTest::qWait(350);
    click("browse-videos");
    ASSERT_TRUE(waitUntil([&] { return app().router().location() == "/search"; }));
    // The category still held documents from the previous tile, so this also shows that a new tile
    // replaces the old choice.
    EXPECT_EQ(container().read(searchCategoryProvider), SearchCategory::videos);

    // Images and audio open their own screens over the shell.
    for (const auto& [tile, screen] : {std::pair{"browse-images", "PhotosScreen"}, std::pair{"browse-audio", "MusicLibraryScreen"}}) {
        app().router().go("/home");
        QTest::qWait(350);
        click(tile);
        // `screen` is a structured binding, which a lambda can't capture before C++20; the
        // init-capture copies it into an ordinary variable.
        ASSERT_TRUE(waitUntil([&, screen = screen] { return app().router().topScreen() == screen; })) << tile;
        app().router().pop();
        ASSERT_TRUE(waitUntil([&] { return app().router().location() == "/home"; }));
    }
}

TEST_F(HomeScreensTest, AConnectedDriveShowsItsStatusFilesAndFolders) {
    LoopbackBotDrive bot;
    openConnected(bot, "/home");
    // Empty: the empty-drive card alone between the header blocks and the end.
    ASSERT_TRUE(waitUntil([&] { return visible("empty-drive-card"); }));
    // These absences mean something only after the wait for the empty-drive card: on a page still
    // loading, they would hold for the wrong reason.
    for (const char* absent : {"home-recent", "home-folders", "browse-by-type", "demo-hint", "home-folders-loading"})
        EXPECT_FALSE(visible(absent)) << absent;
    ASSERT_TRUE(waitUntil([&] { return textOf("drive-status-text") == "All synced · 0 files · 0 B"; }));
    // This constructor ignores the alpha byte, so the expected colour is the opaque green 2F B3
    // 7C.
    EXPECT_EQ(find("drive-status-dot")->property("color").value<QColor>(), QColor(0xFF2FB37C));
    // A bot session: the avatar shows the bot's first letter, the card its three steps and the tip.
    EXPECT_EQ(textOf("home-avatar-letter"), bot.session().botUsername.left(1).toUpper());
    ASSERT_TRUE(visible("getting-started-card"));
    EXPECT_EQ(visibleTexts("step-label"),
              (QStringList{"Upload your first file", "Turn on encryption", "Lock Kelpbox with your fingerprint"}));
    EXPECT_TRUE(textOf("getting-started-tip-text").contains("@" + bot.session().botUsername));
    EXPECT_EQ(visibleCount("step-strike"), 0);

    // The sizes add up to 1258 KiB, or 1,288,192 bytes. Divided by 1024 twice that is 1.23, shown
    // as "1.2 MB"; with steps of 1000 it would round to 1.3, so the status text also pins the
    // unit.
    storeFile("a.txt", 400 * 1024);
    storeFile("b.txt", 400 * 1024);
    storeFile("c.txt", 458 * 1024);
    ASSERT_TRUE(waitUntil([&] { return textOf("drive-status-text") == "All synced · 3 files · 1.2 MB"; }, 20000))
        << textOf("drive-status-text").toStdString();
    EXPECT_FALSE(visible("empty-drive-card")) << "files but no folders: no empty-drive card";
    EXPECT_TRUE(visible("home-recent"));
    // The first step is done: struck through, and a tap does nothing.
    ASSERT_TRUE(waitUntil([&] { return visibleCount("step-strike") == 1; }));
    EXPECT_FALSE(find("step-upload")->property("interactive").toBool());

    // Eight top-level folders: "See all"; a ninth: "See all 9", still eight cards.
    auto actions = container().read(fileActionsProvider);
    // Created in reverse order and in mixed case, so neither creation order nor plain character
    // order (A, C, E, G, b, d, f, h) gives the expected row. Each call finishes before the next
    // one starts.
    for (const char* name : {"h", "G", "f", "E", "d", "C", "b", "A"})
        runSync(actions->createFolder(QString::fromLatin1(name), std::nullopt), std::chrono::seconds(20));
    ASSERT_TRUE(waitUntil([&] { return visible("home-folders") && textOf("home-folders-all") == "See all"; }));
    QList<QQuickItem*> cards;
    // Collects the names of the folder cards on show by way of their "item-count" labels. Labels
    // above the folders section are left out by their y, and the name is read from the label's
    // third ancestor, so a change in the card's nesting breaks this helper. The order is the one
    // `findAll` returns, which the final comparison relies on.
    auto shownCards = [&] {
        QStringList names;
        for (QQuickItem* item : app().findAll("item-count"))
            if (item->isVisible() && item->mapToScene({0, 0}).y() > find("home-folders")->mapToScene({0, 0}).y())
                names.append(item->parentItem()->parentItem()->parentItem()->property("name").toString());
        return names;
    };
    ASSERT_TRUE(waitUntil([&] { return shownCards().size() == 8; })) << shownCards().join(",").toStdString();
    // A digit sorts before the letters, so the new folder takes the first place and pushes the
    // last one, "h", out of the eight.
    runSync(actions->createFolder(QStringLiteral("0 first"), std::nullopt), std::chrono::seconds(20));
    ASSERT_TRUE(waitUntil([&] { return textOf("home-folders-all") == "See all 9"; }));
    ASSERT_TRUE(waitUntil([&] { return shownCards().size() == 8; }));
    EXPECT_EQ(shownCards(), (QStringList{"0 first", "A", "b", "C", "d", "E", "f", "G"}))
        << "the first eight by lower-case name; \"h\" is left out";
}

TEST_F(HomeScreensTest, ASealedDriveOnASecondDeviceShowsItsLockNotAnEmptyDrive) {
    LoopbackBotDrive bot;
    {
        // The first device seals the drive and stores a file.
        Device first;
        // The first device has stores of its own, and its run ends with this block, before the
        // second device opens the same drive.
        AppRun sealer(first, bot.connect(first));
        ASSERT_TRUE(sealer.mounted());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return sealer.container().read(syncStateProvider).status == SyncStatus::synced; }, 20000));
        auto actions = sealer.container().read(fileActionsProvider);
        // Encryption is turned on before anything is stored, so the folder "Harbour" is created on
        // a drive that is already sealed. That folder is what makes the folders section appear
        // after the unlock at the end.
        runSync(actions->enableEncryption(QStringLiteral("north cove 42")), std::chrono::seconds(30));
        runSync(actions->createFolder(QStringLiteral("Harbour"), std::nullopt), std::chrono::seconds(30));
        // Waits for the sync to finish before the run is destroyed at the end of the block.
        runSync(actions->sync(), std::chrono::seconds(30));
    }

    // This device has no key: while it stays locked Home says so, and
    // offers nothing for a first upload or for turning encryption on.
    run = std::make_unique<AppRun>(device, bot.connect(device));
    ASSERT_TRUE(run->mounted());
    run->resize(1280, 800);
    bool sawEmptyDrive = false;
    // The condition also records: at each poll `|=` keeps any sight of the empty-drive card, so
    // one that shows briefly and goes before the lock is known still fails the check below.
    ASSERT_TRUE(waitUntil([&] {
        sawEmptyDrive |= visible("empty-drive-card");
        return container().read(syncStateProvider).status == SyncStatus::locked;
    }, 20000));
    // Leaves time for a card that would appear only after the state has turned to locked.
    QTest::qWait(500);
    EXPECT_FALSE(sawEmptyDrive) << "it never looked like a new empty drive";
    EXPECT_FALSE(visible("empty-drive-card"));
    EXPECT_FALSE(visible("getting-started-card"));
    EXPECT_FALSE(visible("home-storage")) << "no figures of a drive it cannot read";
    // The lock and its Unlock are said once, in the banner at the top, at every width.
    const QString locked = "Encrypted — enter your passphrase to unlock";
    // Counts the visible places that say the drive is locked, over both the banner and the status
    // line. It matches only the beginning of the text, so either may go on with more words.
    const auto sayings = [&] {
        int count = 0;
        for (const char* name : {"syncBannerText", "drive-status-text"})
            for (QQuickItem* item : app().findAll(name))
                count += item->isVisible() && item->property("text").toString().startsWith(locked);
        return count;
    };
    // Counts the visible Unlock buttons in the same two places.
    const auto unlocks = [&] {
        int count = 0;
        for (QQuickItem* item : app().findAll("syncBannerUnlock"))
            count += item->isVisible();
        for (QQuickItem* item : app().findAll("drive-status-unlock"))
            count += item->isVisible();
        return count;
    };
    // A total of one together with a visible banner button proves that the status line shows no
    // second one.
    for (const int width : {1280, 760, 420}) {
        SCOPED_TRACE(width);
        run->resize(width, 800);
        QTest::qWait(400);
        EXPECT_EQ(sayings(), 1);
        EXPECT_EQ(unlocks(), 1);
        EXPECT_TRUE(visible("syncBannerUnlock"));
    }

    // The banner stands clear of the search bar at every width, either side of each layout's edge.
    for (const int width : {1280, 900, 899, 760, 600, 599, 420}) {
        SCOPED_TRACE(width);
        run->resize(width, 800);
        // Looked up again after each resize, as a change of layout may build a new banner.
        QQuickItem* pill = waitFor("syncBannerPill");
        ASSERT_NE(pill, nullptr);
        QTest::qWait(400);
        // Both rectangles are mapped to scene coordinates, since the two items have different
        // parents. Edges that merely touch don't count as intersecting.
        const QRectF banner = pill->mapRectToScene(QRectF(0, 0, pill->width(), pill->height()));
        QQuickItem* search = find("home-search");
        const QRectF field = search->mapRectToScene(QRectF(0, 0, search->width(), search->height()));
        EXPECT_FALSE(banner.intersects(field)) << "banner " << banner.bottom() << ", search " << field.top();
    }

    // The banner's Unlock, by keys, asks for the passphrase, at every width; then the drive shows.
    for (const int width : {420, 760, 1280}) {
        SCOPED_TRACE(width);
        run->resize(width, 800);
        QTest::qWait(300);
        ASSERT_TRUE(tabTo("syncBannerUnlock")) << focused().toStdString();
        EXPECT_TRUE(ringShown(find("syncBannerUnlock")));
        key(Qt::Key_Return);
        ASSERT_NE(waitFor("unlock-field"), nullptr);
        if (width != 1280) {
            key(Qt::Key_Escape);
            ASSERT_TRUE(gone("unlock-field"));
        }
    }
    // Goes to whatever has the focus, which is the sheet left open by the last round. The phrase
    // must equal the one the first device sealed the drive with.
    type("north cove 42");
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return container().read(encryptionStateProvider) == EncryptionState::on; }, 30000));
    ASSERT_TRUE(waitUntil([&] { return visible("home-folders"); }, 20000));
    EXPECT_FALSE(visible("drive-status-unlock"));
    EXPECT_FALSE(visible("empty-drive-card"));
    EXPECT_TRUE(visible("home-storage"));
}

TEST_F(HomeScreensTest, TheGettingStartedCardStaysDismissedAfterARestart) {
    LoopbackBotDrive bot;
    openConnected(bot, "/home");
    ASSERT_TRUE(waitUntil([&] { return visible("getting-started-card"); }));
    click("getting-started-dismiss");
    ASSERT_TRUE(waitUntil([&] { return !visible("getting-started-card"); }));
    // The first run has to be gone before the next one starts on the same `device`, whose stores
    // carry the session and the dismissal across.
    run.reset();

    // Only the server's endpoint is overridden, so the session must come from what the device
    // kept.
    run = std::make_unique<AppRun>(device, std::vector<Override>{botApiEndpointProvider.overrideWithValue(bot.server().endpoint())});
    ASSERT_TRUE(run->mounted());
    ASSERT_TRUE(waitUntil([&] { return visible("home-top-row"); }));
    // The card's absence is checked only once the drive has synced, plus a pause, so that it isn't
    // missing merely because the page is still loading.
    ASSERT_TRUE(waitUntil([&] { return container().read(syncStateProvider).status == SyncStatus::synced; }, 20000));
    QTest::qWait(500);
    EXPECT_FALSE(visible("getting-started-card"));
}

TEST_F(HomeScreensTest, TheTooBigFilesCardListsThemUntilTheyAreDismissed) {
    LoopbackBotDrive bot;
    openConnected(bot, "/home");
    // A video of 30 MB posted to the storage chat: too big for a bot to fetch.
    const Json doc = {{"file_id", "huge-file"}, {"file_unique_id", "huge-unique"}, {"file_name", "holiday.mp4"},
                      {"mime_type", "video/mp4"}, {"file_size", 30 * 1000 * 1000}};
    bot.server().channelPost(LoopbackBotDrive::kChatId, {{"document", doc}});
    // Asks for a sync at once instead of waiting for the app to notice the post by itself.
    runSync(container().read(fileActionsProvider)->sync(), std::chrono::seconds(20));
    ASSERT_TRUE(waitUntil([&] { return visible("too-big-files-card"); }, 20000));
    EXPECT_EQ(textOf("too-big-title"), "1 file was too big for the bot");

    // Dragged away, the sheet leaves the card in place.
    click("too-big-files-card");
    ASSERT_NE(waitForSheet("too-big-sheet"), nullptr);
    EXPECT_EQ(visibleCount("too-big-row"), 1);
    QQuickItem* handle = find("sheet-handle");
    const QPoint from = centre(handle);
    QTest::mousePress(app().window(), Qt::LeftButton, Qt::NoModifier, from);
    // Twenty moves of 30 pixels take the handle 600 pixels down, to the point where the button is
    // released. The short pauses let the event loop handle each move, so the sheet sees a drag and
    // not one jump.
    for (int i = 1; i <= 20; ++i) {
        QTest::mouseMove(app().window(), from + QPoint(0, 30 * i));
        QTest::qWait(10);
    }
    QTest::mouseRelease(app().window(), Qt::LeftButton, Qt::NoModifier, from + QPoint(0, 600));
    // The sheet must be gone before the card beneath it can be clicked again.
    ASSERT_TRUE(gone("too-big-sheet"));
    EXPECT_TRUE(visible("too-big-files-card"));

    // "Got it" closes the sheet and forgets them.
    click("too-big-files-card");
    ASSERT_NE(waitForSheet("too-big-sheet"), nullptr);
    click("too-big-done");
    ASSERT_TRUE(gone("too-big-sheet"));
    ASSERT_TRUE(waitUntil([&] { return !visible("too-big-files-card"); }));
    // The repository's own list is checked as well, so the card is gone because the entries were
    // dropped and not merely hidden.
    EXPECT_TRUE(container().read(fileRepositoryProvider)->skippedImports().value().isEmpty());
}

// An item the bot gave up for a reason of its own is listed beside the too
// big ones, with why.
TEST_F(HomeScreensTest, AnItemGivenUpIsListedWithWhy) {
    auto lists = std::make_shared<ListsDrive>();
    // The fifth field is the reason. The first item has none and counts as too big; the second is
    // only 1000 bytes and carries its own. The list is set before the page opens, so the card is
    // there from the start.
    lists->skippedImports().setValue(
        {SkippedImport{"1", "big.mov", 30'000'000, {}},
         SkippedImport{"2", "report.pdf", 1000, {}, QStringLiteral("Bad Request: message can't be copied")}});
    open("/home", lists, 1280);
    ASSERT_TRUE(waitUntil([&] { return visible("too-big-files-card"); }));
    // One item with a reason is enough to change the wording, since "too big" would not be true of
    // both.
    EXPECT_EQ(textOf("too-big-title"), "2 files weren't added by the bot");
    click("too-big-files-card");
    ASSERT_NE(waitForSheet("too-big-sheet"), nullptr);
    EXPECT_EQ(visibleCount("too-big-row"), 2);
    // Both items get a row, but only the one with a reason gets the extra line.
    EXPECT_EQ(visibleCount("too-big-reason"), 1);
}

TEST_F(HomeScreensTest, UploadingFromTheTooBigSheetAlsoForgetsThem) {
    auto picker = std::make_shared<FakeFilePicker>();
    auto lists = std::make_shared<ListsDrive>();
    // Neither item has a reason, so the title keeps its "too big" wording, here in the plural.
    lists->skippedImports().setValue({SkippedImport{"1", "big.mov", 30'000'000, {}}, SkippedImport{"2", "b.zip", 25'000'000, {}}});
    // The override takes a pointer to the base class, hence the conversion; the test keeps its own
    // `picker` to count the dialogs afterwards.
    open("/home", lists, 1280, {filePickerProvider.overrideWithValue(std::shared_ptr<FilePicker>(picker))});
    ASSERT_TRUE(waitUntil([&] { return visible("too-big-files-card"); }));
    EXPECT_EQ(textOf("too-big-title"), "2 files were too big for the bot");
    click("too-big-files-card");
    ASSERT_NE(waitForSheet("too-big-sheet"), nullptr);
    click("too-big-upload"); // the pick is cancelled
    ASSERT_TRUE(gone("too-big-sheet"));
    // Exactly one dialog proves that the button really reached the picker and that the sheet
    // didn't just close.
    EXPECT_EQ(picker->dialogsOpened, 1);
    ASSERT_TRUE(waitUntil([&] { return !visible("too-big-files-card"); })) << "a cancelled pick forgets them too";
}
