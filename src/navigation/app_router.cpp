/*
 * Turns path strings into pages and keeps them on two levels: a root stack, and one stack per
 * shell tab, visible while the shell is on top of the root stack. go() and push() resolve the path
 * first, and the branch of the result decides which level changes. A path without a route becomes
 * a not-found page on the root level. A move notes the old location, edits the stacks while
 * signalling each step to the QML mirror, and reports the location last, if it differs. Once the
 * shell leaves the root stack, the tabs fall back to their first pages.
 */
#include "navigation/app_router.h"

#include <QUrl>
#include <QUrlQuery>

namespace kelpbox {

const QString AppRouter::kShellScreen = QStringLiteral("AppShell");
const QString AppRouter::kNotFoundScreen = QStringLiteral("NotFoundScreen");

QVariantMap RouteMatch::toVariant() const {
    return {{QStringLiteral("pattern"), pattern},   {QStringLiteral("screen"), screen},
            {QStringLiteral("location"), location}, {QStringLiteral("params"), params},
            {QStringLiteral("query"), query},       {QStringLiteral("transition"), transition},
            {QStringLiteral("branch"), branch},     {QStringLiteral("pageKey"), pageKey}};
}

namespace {
QVariantList toVariants(const QList<RouteMatch>& pages) {
    QVariantList list;
    for (const RouteMatch& m : pages)
        list.append(m.toVariant());
    return list;
}
} // namespace

// Built on the first call and searched from the top, so the first fitting row wins. Branches 0 to
// 5 must each appear once, with a pattern free of parameters, because the pattern doubles as the
// tab's path. A new tab also needs a larger kBranchCount.
const QList<AppRouter::Route>& AppRouter::routes() {
    static const QList<Route> table = {
        {QStringLiteral("/welcome"), QStringLiteral("WelcomeScreen"), -1, {}},
        {QStringLiteral("/signin"), QStringLiteral("SignInScreen"), -1, {}},
        {QStringLiteral("/photos"), QStringLiteral("PhotosScreen"), -1, {}},
        {QStringLiteral("/device-storage"), QStringLiteral("DeviceStorageScreen"), -1, {}},
        {QStringLiteral("/about"), QStringLiteral("AboutScreen"), -1, {}},
        {QStringLiteral("/sort-rules"), QStringLiteral("SortRulesScreen"), -1, {}},
        {QStringLiteral("/trash"), QStringLiteral("TrashScreen"), -1, {}},
        {QStringLiteral("/music"), QStringLiteral("MusicLibraryScreen"), -1, {}},
        {QStringLiteral("/now-playing"), QStringLiteral("NowPlayingScreen"), -1, QStringLiteral("slideUp")},
        {QStringLiteral("/preview/:fileId"), QStringLiteral("FilePreviewScreen"), -1, {}},
        {QStringLiteral("/home"), QStringLiteral("HomeScreen"), 0, {}},
        {QStringLiteral("/files"), QStringLiteral("FilesScreen"), 1, {}},
        {QStringLiteral("/recent"), QStringLiteral("RecentScreen"), 2, {}},
        {QStringLiteral("/favorites"), QStringLiteral("FavoritesScreen"), 3, {}},
        {QStringLiteral("/search"), QStringLiteral("SearchScreen"), 4, {}},
        {QStringLiteral("/settings"), QStringLiteral("SettingsScreen"), 5, {}},
    };
    return table;
}

// An index above the last branch gives an empty string, which match() finds no route for.
QString AppRouter::branchPath(int index) {
    for (const Route& r : routes())
        if (r.branch == index)
            return r.pattern;
    return {};
}

// The id is encoded whole, slashes and question marks included, so it stays a single path segment:
// "a/b" from the photos gives "/preview/a%2Fb?from=photos".
QString AppRouter::previewPath(const QString& fileId, bool fromPhotos) {
    QString path = QStringLiteral("/preview/") + QString::fromLatin1(QUrl::toPercentEncoding(fileId));
    if (fromPhotos)
        path += QStringLiteral("?from=photos");
    return path;
}

std::optional<RouteMatch> AppRouter::match(const QString& path) {
    const QUrl url(path);
    // A scheme or a host rules the path out, even when its path part would fit a route.
    if (!url.isValid() || !url.scheme().isEmpty() || !url.host().isEmpty())
        return std::nullopt;
    // Splitting comes before decoding, so an encoded slash can't cut a segment in two:
    // "/preview/a%2Fb" splits into "preview" and "a%2Fb", and only then becomes "a/b". Empty parts
    // are dropped, so "/files/" fits "/files" while "/" fits nothing.
    QStringList segments = url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (QString& s : segments)
        s = QUrl::fromPercentEncoding(s.toUtf8());

    for (const Route& route : routes()) {
        const QStringList pattern = route.pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (pattern.size() != segments.size())
            continue;
        QVariantMap params;
        bool matches = true;
        for (int i = 0; i < pattern.size() && matches; ++i) {
            if (pattern[i].startsWith(QLatin1Char(':'))) {
                if (segments[i].isEmpty())
                    matches = false;
                else
                    params.insert(pattern[i].mid(1), segments[i]);
            } else {
                matches = pattern[i] == segments[i];
            }
        }
        if (!matches)
            continue;
        RouteMatch m;
        m.pattern = route.pattern;
        m.screen = route.screen;
        m.location = path;
        m.params = params;
        // A key given twice keeps its last value.
        for (const auto& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            m.query.insert(key, value);
        m.transition = route.transition;
        m.branch = route.branch;
        if (route.screen == QLatin1String("FilePreviewScreen"))
            m.params.insert(QStringLiteral("fromPhotos"), m.query.value(QStringLiteral("from")) == QLatin1String("photos"));
        return m;
    }
    return std::nullopt;
}

// The tab stacks are filled first, since a tab path shows the shell at once and topPage() needs a
// page in the current tab. The six tab pages take keys 1 to 6 and the resolved page takes 7.
AppRouter::AppRouter(const QString& initialLocation, QObject* parent) : QObject(parent) {
    resetShell();
    const RouteMatch first = resolve(initialLocation);
    if (first.branch >= 0) {
        root_ = {shellEntry()};
        setBranch(first.branch);
    } else {
        root_ = {first};
    }
}

RouteMatch AppRouter::resolve(const QString& path) {
    RouteMatch m;
    if (auto found = match(path)) {
        m = *found;
    } else {
        // The branch stays -1, so go() and push() treat the page as a root page, and location()
        // still reports the path that was asked for.
        m.screen = kNotFoundScreen;
        m.location = path;
    }
    m.pageKey = nextPageKey_++;
    return m;
}

RouteMatch AppRouter::shellEntry() {
    RouteMatch m;
    m.screen = kShellScreen;
    m.pageKey = nextPageKey_++;
    return m;
}

// Gives every tab a new first page with a new key. It emits nothing, so a caller with listeners
// must report the change. The match is dereferenced unchecked and relies on the table having a
// route for each index.
void AppRouter::resetShell() {
    for (int i = 0; i < kBranchCount; ++i) {
        RouteMatch first = *match(branchPath(i));
        first.pageKey = nextPageKey_++;
        branches_[i] = {first};
        visited_[i] = false;
    }
}

// At most one shell is on the stack, because push() adds one only when this finds none.
int AppRouter::shellPosition() const {
    for (int i = 0; i < root_.size(); ++i)
        if (root_[i].screen == kShellScreen)
            return i;
    return -1;
}

bool AppRouter::shellMounted() const {
    return shellPosition() >= 0;
}

// The pointer leads into a stack and holds only until that stack changes. A tab stack keeps at
// least its first page, so there is a last one to return.
const RouteMatch* AppRouter::topPage() const {
    if (root_.isEmpty())
        return nullptr;
    return root_.last().screen == kShellScreen ? &branches_[branchIndex_].last() : &root_.last();
}

QString AppRouter::location() const {
    const RouteMatch* top = topPage();
    return top ? top->location : QString();
}

QString AppRouter::topScreen() const {
    const RouteMatch* top = topPage();
    return top ? top->screen : QString();
}

QVariantList AppRouter::rootStackVariant() const {
    return toVariants(root_);
}

QVariantList AppRouter::visitedBranchesVariant() const {
    QVariantList list;
    for (bool v : visited_)
        list.append(v);
    return list;
}

QVariantList AppRouter::branchStackVariant(int index) const {
    if (index < 0 || index >= kBranchCount)
        return {};
    return toVariants(branches_[index]);
}

// The visit is recorded and signalled before the index, so a listener to branchIndexChanged
// already finds the tab visited. The two are checked apart because resetShell() clears the visits
// but leaves the index. The index must be in range.
void AppRouter::setBranch(int index) {
    const bool newlyVisited = !visited_[index];
    visited_[index] = true;
    if (newlyVisited)
        Q_EMIT visitedBranchesChanged();
    if (branchIndex_ != index) {
        branchIndex_ = index;
        Q_EMIT branchIndexChanged();
    }
}

// `before` has to be read ahead of the first change to a stack or to the current tab.
void AppRouter::emitLocationIfChanged(const QString& before) {
    if (location() != before)
        Q_EMIT locationChanged();
}

void AppRouter::resetShellIfGone(bool hadShell) {
    if (hadShell && !shellMounted()) {
        // The shell left the screen: its tabs start afresh next time.
        resetShell();
        Q_EMIT visitedBranchesChanged();
    }
}

void AppRouter::uncoverShell(int shell) {
    if (root_.size() <= shell + 1)
        return;
    // With the shell at 1 in a stack of 4, two pages go and rootPoppedTo carries the depth 2.
    root_.resize(shell + 1);
    Q_EMIT rootPoppedTo(int(root_.size()));
    Q_EMIT rootChanged();
}

void AppRouter::resetBranch(int index) {
    auto& stack = branches_[index];
    if (stack.size() <= 1)
        return;
    stack.resize(1);
    Q_EMIT branchReset(index);
}

void AppRouter::replaceRoot(QList<RouteMatch> pages) {
    // Must be read before the assignment, which may remove the shell.
    const bool hadShell = shellMounted();
    root_ = std::move(pages);
    resetShellIfGone(hadShell);
    Q_EMIT rootReplaced(toVariants(root_));
    Q_EMIT rootChanged();
}

void AppRouter::go(const QString& path) {
    const QString before = location();
    RouteMatch target = resolve(path);
    if (target.branch < 0) {
        replaceRoot({target});
        emitLocationIfChanged(before);
        return;
    }
    const int shell = shellPosition();
    if (shell < 0)
        replaceRoot({shellEntry()});
    else
        uncoverShell(shell);
    resetBranch(target.branch);
    auto& stack = branches_[target.branch];
    // The first page is updated in place and keeps its key: going to "/search?q=x" gives the
    // existing search page a new location and query instead of a second page.
    stack[0].location = target.location;
    stack[0].query = target.query;
    setBranch(target.branch);
    emitLocationIfChanged(before);
}

void AppRouter::push(const QString& path) {
    const QString before = location();
    RouteMatch target = resolve(path);
    if (target.branch < 0) {
        root_.append(target);
        Q_EMIT rootPushed(target.toVariant());
        Q_EMIT rootChanged();
        emitLocationIfChanged(before);
        return;
    }
    const int shell = shellPosition();
    if (shell < 0) {
        // The shell goes over the present root pages, so popping it leads back to them.
        RouteMatch s = shellEntry();
        root_.append(s);
        Q_EMIT rootPushed(s.toVariant());
        Q_EMIT rootChanged();
    } else {
        uncoverShell(shell);
    }
    // The tab is selected before its page is announced, so the mirror, which builds a tab's stack
    // on the first visit, hears of the visit before branchPushed.
    setBranch(target.branch);
    branches_[target.branch].append(target);
    Q_EMIT branchPushed(target.branch, target.toVariant());
    emitLocationIfChanged(before);
}

// A lone root page can't be popped, which keeps the root stack from running empty.
bool AppRouter::canPop() const {
    if (root_.size() > 1)
        return true;
    return !root_.isEmpty() && root_.last().screen == kShellScreen && branches_[branchIndex_].size() > 1;
}

bool AppRouter::pop() {
    if (!canPop())
        return false;
    const QString before = location();
    // Root pages go first; a tab page is popped only when the shell is the sole root page.
    if (root_.size() > 1) {
        const bool hadShell = shellMounted();
        root_.removeLast();
        resetShellIfGone(hadShell);
        Q_EMIT rootPopped();
        Q_EMIT rootChanged();
    } else {
        branches_[branchIndex_].removeLast();
        Q_EMIT branchPopped(branchIndex_);
    }
    emitLocationIfChanged(before);
    return true;
}

// An index out of range is ignored. Without a shell, go() mounts one. With a shell, pages covering
// it stay, so the tab changes beneath them and the location does not.
void AppRouter::goBranch(int index, bool initialLocation) {
    if (index < 0 || index >= kBranchCount)
        return;
    if (!shellMounted()) {
        go(branchPath(index));
        return;
    }
    const QString before = location();
    if (initialLocation) {
        resetBranch(index);
        branches_[index][0].location = branches_[index][0].pattern;
    }
    setBranch(index);
    emitLocationIfChanged(before);
}

} // namespace kelpbox
