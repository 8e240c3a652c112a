// What floats over the foot of the pages, at 1280, 760 and 420 wide: the
// Files list at its top after a change, lists and Settings scrolled to their
// end under the mini player, snack bars above the mini player and above the
// preview's actions, and the transfers sheet over the upload cards.

#include "core/shots/shots.h"

#include "navigation/app_router.h"
#include "state/actions/file_actions.h"
#include "state/drive/derived_lists.h"
#include "state/drive/file_providers.h"
#include "state/uploads/upload_queue.h"
#include "support/run_sync.h"

#include <QQuickItem>
#include <QTest>

#include <cstdio>

using namespace kelpbox;
using namespace kelpbox::testing;
using namespace kelpbox::testing::shots;

namespace {

constexpr int kWidths[] = {1280, 760, 420};

void scrollToEnd(AppRun& run, const QString& viewName) {
    QQuickItem* view = run.find(viewName);
    if (!view)
        return;
    for (int i = 0; i < 3; ++i) {
        const qreal origin = view->property("originY").toReal();
        const qreal end = origin + view->property("contentHeight").toReal() - view->height();
        view->setProperty("contentY", std::max(origin, end));
        QTest::qWait(200);
    }
}

// Leaves the page on top with Escape, the app's back action, as a user
// would; false, said on stderr, when the page is still there. The back action
// is a window shortcut, which goes only to the window with the keyboard
// focus: under a display with no window manager nothing gives it that.
bool leave(AppRun& run) {
    const QString page = run.router().location();
    const int depth = run.router().rootStack().size();
    run.window()->requestActivate();
    if (!QTest::qWaitForWindowActive(run.window(), 2000)) {
        std::fprintf(stderr, "floating: the window did not take the keyboard focus\n");
        return false;
    }
    // A page still coming in holds keys back: a few tries.
    for (int i = 0; i < 5 && run.router().rootStack().size() >= depth; ++i)
        escape(run);
    if (run.router().rootStack().size() >= depth) {
        std::fprintf(stderr, "floating: Escape did not leave %s\n", qPrintable(page));
        return false;
    }
    return true;
}

UploadTask uploading(const QString& id, const QString& name) {
    return UploadTask{id, name, 48'000'000, std::nullopt, 0.42, UploadStatus::uploading, std::nullopt, 2'400'000.0,
                      std::nullopt};
}

} // namespace

KELPBOX_SCENE("floating") {
    DemoApp app;
    if (!app.open({quietPlayer()}))
        return false;
    AppRun& run = *app.run;
    bool ok = true;
    auto actions = run.container().read(fileActionsProvider);

    // The top level of Files after a new folder, a preview left with Escape and a resize.
    run.router().goBranch(1);
    int added = 0;
    for (const int width : kWidths) {
        run.resize(width, 760);
        QTest::qWait(300);
        runSync(actions->createFolder(QStringLiteral("New folder %1").arg(++added), std::nullopt));
        QTest::qWait(300);
        run.router().push(AppRouter::previewPath(QStringLiteral("f1")));
        QTest::qWait(500);
        if (!leave(run))
            return false;
        run.resize(width == 420 ? 1280 : 420, 760);
        QTest::qWait(300);
        ok &= shoot(run, dir, QStringLiteral("files-top-after-changes-%1").arg(width), width);
    }

    // A song plays: the mini player floats over the foot of every page.
    playSong(run, QStringLiteral("album-cover.mp3"));
    run.container().notifier(currentFolderIdProvider).setState(QStringLiteral("work"));
    for (const char* view : {"grid", "list"}) {
        for (const int width : kWidths) {
            run.resize(width, 760);
            QTest::qWait(400);
            scrollToEnd(run, QStringLiteral("files-%1").arg(QLatin1String(view)));
            ok &= shoot(run, dir, QStringLiteral("files-%1-end-mini-player-%2").arg(QLatin1String(view)).arg(width), width);
        }
        run.container().notifier(viewModeProvider).toggle();
    }

    // A snack bar over the shell stands above the mini player and the bottom bar.
    run.container().notifier(currentFolderIdProvider).setState(QStringLiteral("personal"));
    for (const int width : kWidths) {
        run.resize(width, 760);
        QTest::qWait(400);
        rightClick(run, QStringLiteral("file-card-f28"));
        QTest::qWait(400);
        run.click(width < 600 ? QStringLiteral("sheet-action-delete") : QStringLiteral("menu-action-delete"));
        QTest::qWait(300);
        ok &= shoot(run, dir, QStringLiteral("snack-over-mini-player-%1").arg(width), width);
        run.click(QStringLiteral("snack-bar-action"));
        QTest::qWait(500);
    }

    run.router().go(QStringLiteral("/settings"));
    for (const int width : kWidths) {
        run.resize(width, 760);
        QTest::qWait(400);
        scrollToEnd(run, QStringLiteral("settings-page-scroller"));
        ok &= shoot(run, dir, QStringLiteral("settings-end-mini-player-%1").arg(width), width);
    }

    // Uploads under the transfers sheet's shade.
    run.router().go(QStringLiteral("/home"));
    run.container().notifier(uploadQueueProvider).setState({uploading(QStringLiteral("u1"), QStringLiteral("holiday-video.mp4"))});
    run.container().notifier(uploadBatchProvider).setState(UploadBatch{1, 0, 0});
    for (const int width : kWidths) {
        run.resize(width, 760);
        QTest::qWait(400);
        run.click(QStringLiteral("upload-cards"));
        ok &= shoot(run, dir, QStringLiteral("transfers-sheet-over-uploads-%1").arg(width), width);
        escape(run);
    }
    run.container().notifier(uploadQueueProvider).setState({});
    run.container().notifier(uploadBatchProvider).setState(UploadBatch{});

    // A snack bar in a preview stands above its actions.
    for (const int width : kWidths) {
        run.resize(width, 760);
        run.router().push(AppRouter::previewPath(QStringLiteral("f2")));
        QTest::qWait(500);
        run.click(QStringLiteral("action-save"));
        QTest::qWait(300);
        ok &= shoot(run, dir, QStringLiteral("preview-snack-%1").arg(width), width);
        if (!leave(run))
            return false;
    }
    run.resize(1280, 760);
    return ok;
}
