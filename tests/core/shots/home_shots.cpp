// Home on the demo drive and on connected drives, the Recent, Favorites,
// Search and Trash tabs, the transfers overlay and sheet, and the
// send-to-chat sheet.

#include "core/shots/shots.h"

#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/search/search_providers.h"
#include "state/settings/theme_mode_provider.h"
#include "state/uploads/upload_queue.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTest>

#include <cstdio>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace kelpbox::testing::shots;

namespace {

// Waits for the drive's first sync over the loopback server.
bool synced(AppRun& run) {
    // The status is read afresh on each check while qWaitFor keeps the event loop turning, so the
    // sync can go on meanwhile. After 20 seconds without it the answer is false, and the scenes
    // here give up on that.
    return QTest::qWaitFor([&] { return run.container().read(syncStateProvider).status == SyncStatus::synced; }, 20000);
}

// A picture is painted; anything else is `size` bytes of filler.
void store(AppRun& run, const QString& folder, const QString& name, int size) {
    // The local copy is written under the name it will have on the drive, in a folder that must
    // already exist and be writable.
    const QString path = folder + "/" + name;
    if (name.endsWith(QLatin1String(".png"))) {
        // `size` plays no part for a picture, which is why team-photo.png is stored with 0.
        PictureDrive::paintScene(name, 800, path);
    } else {
        // The file object lives only in this branch, so it is closed and its bytes flushed before
        // the upload below reads the same path.
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return;
        // The filler is one repeated letter: 12'000 gives a text file of exactly 12,000 bytes, and
        // the name alone decides which kind of file it passes for.
        f.write(QByteArray(size, 'k'));
    }
    // Blocks until the upload has ended or 30 seconds are up, so files stored one after another
    // arrive in that order.
    runSync(run.container().read(fileRepositoryProvider)->uploadFile(UploadSource::fromFile(path, name), std::nullopt, {}),
            std::chrono::seconds(30));
    // The upload went straight to the repository and not through the file actions, so the list of
    // files is told here to load again.
    run.container().invalidate(allFilesProvider);
}

// Makes an upload as the queue would hold it, with no transfer behind it. Progress is a fraction,
// so 0.42 stands for 42 percent, and rate is in bytes a second. Both optional values may be left
// out, as for a finished upload.
UploadTask task(const char* id, const char* name, std::int64_t size, double progress, UploadStatus status,
                std::optional<double> rate = std::nullopt, std::optional<QString> error = std::nullopt) {
    // The struct takes the error before the rate, the reverse of this function's parameters. Keep
    // the two orders apart when adding a field, since the values are matched by position.
    return UploadTask{QString::fromLatin1(id), QString::fromLatin1(name), size, std::nullopt, progress, status,
                      std::move(error), rate, std::nullopt};
}

// The demo drive as an account drive would answer the send sheet.
class ChatsDrive : public PictureDrive {
public:
    // The picture drive is kept for everything else; these three overrides are all that differs
    // for the send sheet.
    bool canSendToChats() const override { return true; }
    // An empty optional means that nothing stands in the way of sending, whichever file is asked
    // about.
    QCoro::Task<std::optional<QString>> sendToChatBlocker(QString) override { co_return std::nullopt; }
    // Saved messages come first, then each of the three kinds, person, group and channel, with a
    // second person at the end. The five rows give the keyboard something to walk down.
    QCoro::Task<QList<ChatTarget>> recentChats() override {
        co_return QList<ChatTarget>{ChatTarget::savedMessages(),
                                    {QStringLiteral("u:1:1"), QStringLiteral("Mom"), ChatKind::person},
                                    {QStringLiteral("c:2"), QStringLiteral("Design team"), ChatKind::group},
                                    {QStringLiteral("h:3:3"), QStringLiteral("Weekend trips"), ChatKind::channel},
                                    {QStringLiteral("u:4:4"), QStringLiteral("Jonas Berg"), ChatKind::person}};
    }
};

} // namespace

// Each part has its own block, so its app and drive are gone before the next one starts. An app
// that fails to start ends the scene at once, while a failed shot only clears `ok`: `&=` does not
// short-circuit, so the shots after it are still taken.
KELPBOX_SCENE("home") {
    bool ok = true;
    {
        DemoApp app;
        if (!app.open())
            return false;
        ok &= shootAll(*app.run, dir, "home-demo", 900);
        // The folders and the browse-by-type tiles at the end of the page.
        if (QQuickItem* page = firstScroller(app.run->find("HomeScreen"))) {
            // The page is scrolled anew for each width, because a narrower window changes the
            // height of its content and so where the end lies.
            for (int width : {1280, 420}) {
                app.run->resize(width, 900);
                QTest::qWait(300);
                // The largest scroll offset is the content's height less the visible height: 1500
                // of content in a view of 700 ends at 800. It is worked out after the wait, once
                // the new width has been laid out.
                page->setProperty("contentY", page->property("contentHeight").toReal() - page->height());
                ok &= shoot(*app.run, dir, QStringLiteral("home-demo-end-%1-light").arg(width), width, 900);
            }
        }
        // The keyboard alone: Tab from the top of the page.
        if (QQuickItem* page = firstScroller(app.run->find("HomeScreen"))) {
            app.run->resize(1280, 900);
            // The shots before this left the page at its end.
            page->setProperty("contentY", 0);
            QTest::qWait(300);
            // Focus is put on the search field by hand, so the three Tabs count from a known place
            // whatever had the focus before.
            app.run->find("home-search")->forceActiveFocus();
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(app.run->window(), Qt::Key_Tab);
            ok &= shoot(*app.run, dir, "home-demo-keyboard-1280-light", 1280, 900);
        }
    }
    // The first Tab after the start: its ring shows at once.
    for (const int width : {1280, 420}) {
        // A new app for each width, since only one Tab can be the first after a start. Reusing the
        // app would shoot the second one at 420.
        DemoApp app;
        if (!app.open())
            return false;
        app.run->resize(width, 900);
        QTest::qWait(300);
        QTest::keyClick(app.run->window(), Qt::Key_Tab);
        ok &= shoot(*app.run, dir, QStringLiteral("home-demo-first-tab-%1-light").arg(width), width, 900);
    }
    {
        // A connected drive with files, folders and a paused upload's card.
        LoopbackBotDrive bot;
        // Declared before the app that runs on it, and so destroyed after it; the same holds for
        // the bot drive above.
        Device device;
        // Preferences are filled in before AppRun is built, so the app finds them when it starts.
        device.prefs->values.insert("onboarding_done", true);
        AppRun run(device, bot.connect(device));
        if (!run.mounted() || !synced(run))
            return false;
        // Has to come before the folders and files below, while the drive is still empty.
        ok &= shootAll(run, dir, "home-empty-connected", 900);
        for (const char* name : {"Invoices", "Photos", "Projects", "Taxes 2025", "Travel"})
            runSync(run.container().read(fileActionsProvider)->createFolder(QString::fromLatin1(name), std::nullopt),
                    std::chrono::seconds(20));
        // The device's own folder holds the local copies.
        const QString local = device.dir.path();
        store(run, local, "quarterly-report.pdf", 240'000);
        store(run, local, "team-photo.png", 0);
        store(run, local, "meeting-notes.txt", 12'000);
        ok &= shootAll(run, dir, "home-connected", 900);
    }
    {
        // A sealed drive on a second device, before its passphrase is given.
        LoopbackBotDrive bot;
        {
            Device first;
            // The first device only seals the drive. It lives in an inner block and is closed
            // before the second starts, while the bot drive outside the block keeps what was
            // written to it.
            AppRun sealer(first, bot.connect(first));
            if (!sealer.mounted() || !synced(sealer))
                return false;
            auto actions = sealer.container().read(fileActionsProvider);
            runSync(actions->enableEncryption(QStringLiteral("north cove 42")), std::chrono::seconds(30));
            // The two devices share nothing but the bot drive, so the sealing is synced there
            // before this one goes away.
            runSync(actions->sync(), std::chrono::seconds(30));
        }
        Device device;
        device.prefs->values.insert("onboarding_done", true);
        AppRun run(device, bot.connect(device));
        // synced() would not do here: without the passphrase the status to wait for is locked, and
        // waiting for synced would run into its time limit.
        if (!run.mounted() || !QTest::qWaitFor([&] {
                return run.container().read(syncStateProvider).status == SyncStatus::locked;
            }, 20000))
            return false;
        ok &= shootAll(run, dir, "home-locked", 900);
        // Between the two, where the navigation turns into a rail.
        ok &= shoot(run, dir, "home-locked-760-light", 760, 900);
        // The lock said once, in the banner, whose Unlock the keyboard reaches
        // (once the window has the keyboard: no window manager hands it over here).
        run.window()->requestActivate();
        (void)QTest::qWaitForWindowActive(run.window(), 2000);
        for (const int width : {1280, 760, 420}) {
            run.resize(width, 900);
            QTest::qWait(300);
            // Tab is pressed until the button has the focus, so the shot does not depend on how
            // many stops come before it at each width. The limit of 40 ends the loop if the button
            // is never reached, and at a later width no press is needed if the focus is still
            // there.
            for (int i = 0; i < 40 && focusedName(run.window()) != QLatin1String("syncBannerUnlock"); ++i)
                QTest::keyClick(run.window(), Qt::Key_Tab);
            if (focusedName(run.window()) != QLatin1String("syncBannerUnlock"))
                std::fprintf(stderr, "Tab did not reach the banner's Unlock: %s\n", qPrintable(focusedName(run.window())));
            ok &= shoot(run, dir, QStringLiteral("home-locked-unlock-focused-%1").arg(width), width, 900);
        }
    }
    return ok;
}

// One app goes through all the tabs, so what a step changes is carried into the next. View mode
// and theme are put back after their shots for that reason.
KELPBOX_SCENE("tabs") {
    DemoApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    bool ok = true;
    run.router().go("/recent");
    ok &= shoot(run, dir, "recent-1280-light", 1280);
    ok &= shoot(run, dir, "recent-420-light", 420);
    run.container().notifier(viewModeProvider).toggle();
    ok &= shoot(run, dir, "recent-list-1280-light", 1280);
    // The second toggle undoes the first, so Favorites and the later tabs are shot in the view
    // mode the app started with.
    run.container().notifier(viewModeProvider).toggle();

    auto actions = run.container().read(fileActionsProvider);
    for (const char* id : {"music", "photos_travel", "f1", "f5", "f16", "f40"})
        actions->toggleFavorite(QString::fromLatin1(id));
    run.router().go("/favorites");
    ok &= shoot(run, dir, "favorites-1280-light", 1280);
    ok &= shoot(run, dir, "favorites-420-light", 420);

    run.router().go("/search");
    ok &= shoot(run, dir, "search-hint-1280-light", 1280);
    // The query is set in the state and not typed, so the results follow without any key presses.
    run.container().notifier(searchQueryProvider).setState("report");
    ok &= shoot(run, dir, "search-results-1280-light", 1280);
    // The query is emptied before a category is chosen; otherwise the chip would narrow the
    // results for "report" and not show every picture.
    run.container().notifier(searchQueryProvider).setState("");
    run.container().notifier(searchCategoryProvider).setState(SearchCategory::images);
    ok &= shoot(run, dir, "search-images-chip-1280-light", 1280);
    ok &= shoot(run, dir, "search-images-chip-420-light", 420);
    // The keyboard alone: from the field to the second chip.
    run.find("search-field")->forceActiveFocus();
    QTest::keyClick(run.window(), Qt::Key_Tab);
    QTest::keyClick(run.window(), Qt::Key_Tab);
    ok &= shoot(run, dir, "search-keyboard-chip-1280-light", 1280);
    run.container().notifier(searchCategoryProvider).setState(SearchCategory::audio);
    run.container().notifier(themeModeProvider).set(ThemeMode::dark);
    ok &= shoot(run, dir, "search-audio-chip-1280-dark", 1280);
    run.container().notifier(themeModeProvider).set(ThemeMode::light);

    // Each deletion is waited for, so the Trash page opened below already has the three files and
    // the folder.
    for (const char* id : {"f3", "f12", "f27"})
        runSync(actions->deleteFile(QString::fromLatin1(id)));
    runSync(actions->deleteFolder(QStringLiteral("archives")));
    // Pushed on top of Search, not gone to, so that the pop after the shots has a page to return
    // to.
    run.router().push("/trash");
    ok &= shoot(run, dir, "trash-1280-light", 1280);
    ok &= shoot(run, dir, "trash-420-light", 420);
    run.router().pop();

    // The end of the narrow list clears the bottom bar.
    run.router().go("/recent");
    run.resize(420);
    QTest::qWait(400);
    if (QQuickItem* list = run.find("recent-list")) {
        // A list view knows its height only once its last rows are built.
        for (int i = 0; i < 3; ++i) {
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            QTest::qWait(200);
        }
        ok &= shoot(run, dir, "recent-end-420-light", 420);
    }
    return ok;
}

KELPBOX_SCENE("transfers") {
    DemoApp app;
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    bool ok = true;
    // Both are references to the app's own notifiers; a state set through them is what the overlay
    // and the sheet show, with no upload running.
    auto& queue = run.container().notifier(uploadQueueProvider);
    auto& batch = run.container().notifier(uploadBatchProvider);

    // One upload with its rate.
    queue.setState({task("u1", "holiday-video.mp4", 48'000'000, 0.42, UploadStatus::uploading, 2'400'000)});
    batch.setState(UploadBatch{1, 0, 0});
    ok &= shoot(run, dir, "upload-overlay-single-1280-light", 1280);
    ok &= shoot(run, dir, "upload-overlay-single-420-light", 420);

    // A batch: one done, one failed, one running, one waiting.
    queue.setState({task("u1", "holiday-video.mp4", 48'000'000, 1, UploadStatus::complete),
                    task("u2", "scan-0001.pdf", 2'000'000, 0.3, UploadStatus::failed, std::nullopt,
                         QStringLiteral("You're offline. Paused; resume it from Home.")),
                    task("u3", "budget-2026.xlsx", 840'000, 0.66, UploadStatus::uploading, 524'288),
                    task("u4", "notes.txt", 12'000, 0, UploadStatus::uploading)});
    // The numbers agree with the queue above: four tasks, one of them complete and one failed.
    // Change the two together, or the overlay's summary and its rows would tell different stories.
    batch.setState(UploadBatch{4, 1, 1});
    // A download at 35 percent runs beside the uploads. It is kept by file id and so is cleared by
    // the same id at the end.
    run.container().notifier(downloadProgressProvider).set(QStringLiteral("f4"), 0.35);
    ok &= shoot(run, dir, "upload-overlay-batch-1280-light", 1280);
    ok &= shoot(run, dir, "upload-overlay-batch-420-light", 420);

    run.resize(1280, 760);
    QTest::qWait(300);
    run.click("upload-cards");
    ok &= shoot(run, dir, "transfers-sheet-1280-light", 1280);
    run.container().notifier(themeModeProvider).set(ThemeMode::dark);
    ok &= shoot(run, dir, "transfers-sheet-1280-dark", 1280);
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    // The sheet is closed before the resize and opened again by a click, so the narrow shot has it
    // as opened at that width.
    escape(run);
    run.resize(420, 760);
    QTest::qWait(300);
    run.click("upload-cards");
    ok &= shoot(run, dir, "transfers-sheet-420-light", 420);
    escape(run);

    queue.setState({});
    batch.setState(UploadBatch{});
    run.container().notifier(downloadProgressProvider).clear(QStringLiteral("f4"));
    return ok;
}

KELPBOX_SCENE("send") {
    DemoApp app;
    // The drive has to be swapped before open(), which starts the app on it.
    app.drive = std::make_shared<ChatsDrive>();
    if (!app.open())
        return false;
    AppRun& run = *app.run;
    bool ok = true;
    run.router().goBranch(1);
    // The card for f39 is looked for in this folder, so it has to be the one on show before the
    // right click.
    run.container().notifier(currentFolderIdProvider).setState(QStringLiteral("work"));
    // The width comes before the right click because it decides what opens: a menu here, but a
    // sheet with other item names on a narrow window.
    run.resize(1280);
    QTest::qWait(500);
    rightClick(run, "file-card-f39");
    QTest::qWait(300);
    run.click("menu-action-send");
    ok &= shoot(run, dir, "send-to-chat-1280-light", 1280);
    run.container().notifier(themeModeProvider).set(ThemeMode::dark);
    ok &= shoot(run, dir, "send-to-chat-1280-dark", 1280);
    run.container().notifier(themeModeProvider).set(ThemeMode::light);
    // The sheet is still open from the wide shots and is only laid out again at 420.
    ok &= shoot(run, dir, "send-to-chat-420-light", 420);
    // The keyboard alone: from the search field down the list.
    run.find("send-search")->forceActiveFocus();
    QTest::keyClick(run.window(), Qt::Key_Down);
    QTest::keyClick(run.window(), Qt::Key_Down);
    ok &= shoot(run, dir, "send-to-chat-keyboard-420-light", 420);
    escape(run);
    return ok;
}
