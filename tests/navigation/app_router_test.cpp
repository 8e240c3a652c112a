/*
 * Checks the router, which holds a root stack of pages and, inside a shell page, one stack for
 * each tab. push adds a page to the root or to its tab, go replaces what is shown, goBranch
 * switches tabs, and pop or handleBack undo the last push. Page keys tell whether a page was kept
 * or built anew. The last tests check the static path matching, without any stack.
 */
#include "navigation/app_router.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kelpbox;

namespace {
// Two pages of the same screen have different keys, so equal lists mean the very same pages in the
// same order, not merely the same screens.
QList<int> keys(const QList<RouteMatch>& stack) {
    QList<int> k;
    for (const auto& m : stack)
        k.append(m.pageKey);
    return k;
}
} // namespace

// A first route that belongs to a tab mounts the shell with that tab alone visited. A route
// outside the tabs, such as /welcome, stands by itself on the root stack.
TEST(AppRouter, FirstRouteDecidesWhetherTheShellShows) {
    AppRouter home(QStringLiteral("/home"));
    EXPECT_TRUE(home.shellMounted());
    EXPECT_EQ(home.branchIndex(), 0);
    EXPECT_EQ(home.location(), "/home");
    EXPECT_EQ(home.topScreen(), "HomeScreen");
    EXPECT_TRUE(home.isBranchVisited(0));
    for (int i = 1; i < AppRouter::kBranchCount; ++i)
        EXPECT_FALSE(home.isBranchVisited(i)) << "no branch is built in advance: " << i;

    AppRouter welcome(QStringLiteral("/welcome"));
    EXPECT_FALSE(welcome.shellMounted());
    EXPECT_EQ(welcome.topScreen(), "WelcomeScreen");
    EXPECT_FALSE(welcome.canPop());
    // False tells the caller that the router had nothing to go back to.
    EXPECT_FALSE(welcome.handleBack());
}

TEST(AppRouter, PushedRootPageCoversTheShellAndPopsBackToTheSameTabState) {
    AppRouter r(QStringLiteral("/home"));
    r.goBranch(2);
    r.push(QStringLiteral("/recent")); // a second page on the Recent tab's own stack
    // Both stacks are noted before the root page arrives, so that the checks after the pop can
    // show that neither tab was rebuilt.
    const auto recentBefore = keys(r.branchStack(2));
    const auto homeBefore = keys(r.branchStack(0));
    // Attached after the tab's own push, so the count covers the root page alone.
    QSignalSpy pushed(&r, &AppRouter::rootPushed);

    r.push(QStringLiteral("/trash"));
    EXPECT_EQ(pushed.count(), 1);
    // The two entries are the shell and the trash page on top of it.
    EXPECT_EQ(r.rootDepth(), 2);
    EXPECT_EQ(r.rootStack().first().screen, AppRouter::kShellScreen) << "the shell stays mounted beneath";
    EXPECT_EQ(r.location(), "/trash");
    EXPECT_EQ(r.topScreen(), "TrashScreen");

    EXPECT_TRUE(r.pop());
    EXPECT_EQ(r.rootDepth(), 1);
    EXPECT_EQ(r.branchIndex(), 2);
    EXPECT_EQ(r.location(), "/recent");
    EXPECT_EQ(keys(r.branchStack(2)), recentBefore);
    EXPECT_EQ(keys(r.branchStack(0)), homeBefore);
    EXPECT_TRUE(r.isBranchVisited(0));
    EXPECT_TRUE(r.isBranchVisited(2));
}

TEST(AppRouter, TabsKeepTheirStacksAndReTappingResetsOnlyThatTab) {
    AppRouter r(QStringLiteral("/home"));
    // Pushing another tab's route switches to that tab and puts the page above its first one,
    // which gives the two entries checked below.
    r.push(QStringLiteral("/files"));
    ASSERT_EQ(r.branchIndex(), 1);
    const auto filesStack = keys(r.branchStack(1));
    ASSERT_EQ(filesStack.size(), 2);

    r.goBranch(0);
    r.goBranch(1); // another tab and back: as it was left
    EXPECT_EQ(keys(r.branchStack(1)), filesStack);

    QSignalSpy reset(&r, &AppRouter::branchReset);
    // With the flag set, the tab drops everything above its first page and announces its index,
    // here 1. Without it, as above, switching leaves the stack alone.
    r.goBranch(1, /*initialLocation=*/true);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(reset.first().first().toInt(), 1);
    EXPECT_EQ(r.branchStack(1).size(), 1);
    EXPECT_EQ(r.branchStack(1).first().pageKey, filesStack.first()) << "the first route's page is kept";
    EXPECT_EQ(r.location(), "/files");

    // Re-tapping a tab already at its first route changes nothing.
    r.goBranch(1, true);
    EXPECT_EQ(reset.count(), 1);
}

TEST(AppRouter, BackPopsTheCurrentTabWhenNothingCoversTheShell) {
    AppRouter r(QStringLiteral("/home"));
    EXPECT_FALSE(r.canPop());
    // Pushing the route already shown still adds a second page, which gives the back action
    // something to remove. With one page left, handleBack returns false and the stack stays as it
    // is.
    r.push(QStringLiteral("/home"));
    EXPECT_TRUE(r.handleBack());
    EXPECT_EQ(r.branchStack(0).size(), 1);
    EXPECT_FALSE(r.handleBack());
}

TEST(AppRouter, GoToATabUncoversTheShellAndGoElsewhereUnmountsIt) {
    AppRouter r(QStringLiteral("/home"));
    r.goBranch(3);
    r.push(QStringLiteral("/photos"));
    r.push(QStringLiteral("/trash"));

    // Going to a tab's route removes the root page that covers the shell and selects the tab, but
    // keeps the shell and the tabs visited so far.
    r.go(QStringLiteral("/files"));
    EXPECT_EQ(r.rootDepth(), 1);
    EXPECT_EQ(r.branchIndex(), 1);
    EXPECT_TRUE(r.isBranchVisited(3)) << "the shell stayed, with its tabs";

    // A route outside the tabs replaces the whole root stack, shell included. Its tab stacks and
    // visited marks go with it, so the later return to /home finds only the home tab visited.
    r.go(QStringLiteral("/welcome"));
    EXPECT_FALSE(r.shellMounted());
    EXPECT_EQ(r.rootDepth(), 1);
    r.go(QStringLiteral("/home"));
    EXPECT_TRUE(r.shellMounted());
    EXPECT_FALSE(r.isBranchVisited(3)) << "a shell mounted again starts afresh";
    EXPECT_FALSE(r.isBranchVisited(1));
}

// Without a shell, push and back work on the root stack alone.
TEST(AppRouter, WelcomePushesSignInAndBackReturns) {
    AppRouter r(QStringLiteral("/welcome"));
    r.push(QStringLiteral("/signin"));
    EXPECT_EQ(r.topScreen(), "SignInScreen");
    EXPECT_TRUE(r.handleBack());
    EXPECT_EQ(r.topScreen(), "WelcomeScreen");
}

// A branch of -1 marks a page of the root stack; 0 to 5 are the tabs. An empty transition means
// that the route names none of its own.
TEST(AppRouter, EveryRouteOfTheTableResolves) {
    struct Case {
        const char* path;
        const char* screen;
        int branch;
        const char* transition;
    };
    const Case cases[] = {
        {"/welcome", "WelcomeScreen", -1, ""},
        {"/signin", "SignInScreen", -1, ""},
        {"/photos", "PhotosScreen", -1, ""},
        {"/device-storage", "DeviceStorageScreen", -1, ""},
        {"/about", "AboutScreen", -1, ""},
        {"/sort-rules", "SortRulesScreen", -1, ""},
        {"/trash", "TrashScreen", -1, ""},
        {"/music", "MusicLibraryScreen", -1, ""},
        {"/now-playing", "NowPlayingScreen", -1, "slideUp"},
        {"/preview/f1", "FilePreviewScreen", -1, ""},
        {"/home", "HomeScreen", 0, ""},
        {"/files", "FilesScreen", 1, ""},
        {"/recent", "RecentScreen", 2, ""},
        {"/favorites", "FavoritesScreen", 3, ""},
        {"/search", "SearchScreen", 4, ""},
        {"/settings", "SettingsScreen", 5, ""},
    };
    for (const Case& c : cases) {
        auto m = AppRouter::match(QString::fromLatin1(c.path));
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->screen, c.screen) << c.path;
        EXPECT_EQ(m->branch, c.branch) << c.path;
        EXPECT_EQ(m->transition, c.transition) << c.path;
    }
    // Matching needs the full path: a preview without an id, an extra segment and a whole URL all
    // fail, just like an unknown name.
    for (const char* bad : {"/nowhere", "/preview", "/preview/", "/home/extra", "https://example.org/home"})
        EXPECT_FALSE(AppRouter::match(QString::fromLatin1(bad))) << bad;

    AppRouter r(QStringLiteral("/home"));
    // match() finds nothing for this path, but push still has to show something, so it puts the
    // not-found page on top.
    r.push(QStringLiteral("/nowhere"));
    EXPECT_EQ(r.topScreen(), AppRouter::kNotFoundScreen) << "an unknown path shows a page, not a crash";
}

// The flag is set only by from=photos, letter for letter; another case, a longer value or another
// key leaves it false. The id is percent-decoded, and an encoded slash stays part of the id:
// "a%2Fb%20c" gives "a/b c".
TEST(AppRouter, PreviewReadsItsIdAndThePhotosFlagExactly) {
    struct Case {
        QString path;
        QString fileId;
        bool fromPhotos;
    };
    const Case cases[] = {
        {"/preview/abc", "abc", false},
        {"/preview/abc?from=photos", "abc", true},
        {"/preview/abc?from=Photos", "abc", false},
        {"/preview/abc?from=photos2", "abc", false},
        {"/preview/abc?from=", "abc", false},
        {"/preview/abc?other=photos", "abc", false},
        {"/preview/a%2Fb%20c?from=photos", "a/b c", true},
    };
    for (const Case& c : cases) {
        auto m = AppRouter::match(c.path);
        ASSERT_TRUE(m) << c.path.toStdString();
        EXPECT_EQ(m->params.value("fileId").toString(), c.fileId) << c.path.toStdString();
        EXPECT_EQ(m->params.value("fromPhotos").toBool(), c.fromPhotos) << c.path.toStdString();
    }
    // Ids with separators survive the round trip.
    for (const QString& id : {QStringLiteral("tg-42"), QStringLiteral("a/b?c#d"), QStringLiteral("é 1")}) {
        // previewPath has to encode the id. Left as they are, the marks in "a/b?c#d" would be read
        // as a new segment, a query and a fragment.
        auto m = AppRouter::match(AppRouter::previewPath(id, true));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->params.value("fileId").toString(), id);
        EXPECT_TRUE(m->params.value("fromPhotos").toBool());
    }
}
