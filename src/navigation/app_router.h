#pragma once

// The application router: the route table, the root navigation stack and the
// six branches of the shell, each with its own stack. QML mirrors it with a
// root StackView and one StackView per tab (built on first visit); all of the
// navigation logic lives here so that it is testable without a UI.

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <array>
#include <optional>

namespace kelpbox {

struct RouteMatch {
    QString pattern;    // the route's path pattern, "/preview/:fileId"; "" for the shell
    QString screen;     // the screen component's name
    QString location;   // the path as navigated to, query included
    QVariantMap params; // path parameters, percent-decoded
    QVariantMap query;  // query parameters, percent-decoded
    QString transition; // "slideUp" or "" for the default
    int branch = -1;    // the shell branch the route belongs to, -1 for the root navigator
    int pageKey = 0;    // unique per page instance

    QVariantMap toVariant() const;
};

class AppRouter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(int branchIndex READ branchIndex NOTIFY branchIndexChanged)
    Q_PROPERTY(bool shellMounted READ shellMounted NOTIFY rootChanged)
    Q_PROPERTY(int rootDepth READ rootDepth NOTIFY rootChanged)
    Q_PROPERTY(QVariantList rootStack READ rootStackVariant NOTIFY rootChanged)
    Q_PROPERTY(QVariantList visitedBranches READ visitedBranchesVariant NOTIFY visitedBranchesChanged)
    Q_PROPERTY(QString topScreen READ topScreen NOTIFY locationChanged)

public:
    static constexpr int kBranchCount = 6;
    static const QString kShellScreen;    // "AppShell"
    static const QString kNotFoundScreen; // a path outside the table

    struct Route {
        QString pattern;
        QString screen;
        int branch; // -1: root navigator
        QString transition;
    };
    // Top-level routes, then the six branch routes in branch order.
    static const QList<Route>& routes();
    // The route a path leads to, none for a path outside the table.
    static std::optional<RouteMatch> match(const QString& path);
    // The paths of the six branches, in branch order.
    static QString branchPath(int index);
    // "/preview/<id>" with the id percent-encoded, and "?from=photos" when asked.
    Q_INVOKABLE static QString previewPath(const QString& fileId, bool fromPhotos = false);

    explicit AppRouter(const QString& initialLocation, QObject* parent = nullptr);

    QString location() const;
    int branchIndex() const { return branchIndex_; }
    bool shellMounted() const;
    int rootDepth() const { return int(root_.size()); }
    QString topScreen() const;
    const QList<RouteMatch>& rootStack() const { return root_; }
    const QList<RouteMatch>& branchStack(int index) const { return branches_.at(index); }
    bool isBranchVisited(int index) const { return visited_.at(index); }
    QVariantList rootStackVariant() const;
    QVariantList visitedBranchesVariant() const;
    Q_INVOKABLE QVariantList branchStackVariant(int index) const;

    // Replaces the root stack with the path's route; a tab path keeps the
    // shell (popping whatever covers it) and switches to that tab.
    Q_INVOKABLE void go(const QString& path);
    // Puts the path's route on top: root routes over the whole shell, tab
    // routes on their tab's own stack.
    Q_INVOKABLE void push(const QString& path);
    // Pops the top page of the root stack, else of the current tab's stack.
    Q_INVOKABLE bool pop();
    Q_INVOKABLE bool canPop() const;
    // Shows tab `index`; with `initialLocation` the tab is also sent back to its first route.
    Q_INVOKABLE void goBranch(int index, bool initialLocation = false);
    // The system back action: pops when something can be popped.
    Q_INVOKABLE bool handleBack() { return pop(); }

signals:
    void locationChanged();
    void branchIndexChanged();
    void rootChanged();
    void visitedBranchesChanged();
    // For the QML mirror, in the order the changes happen.
    void rootPushed(const QVariantMap& page);
    void rootPopped();
    void rootPoppedTo(int depth);
    void rootReplaced(const QVariantList& pages);
    void branchPushed(int branch, const QVariantMap& page);
    void branchPopped(int branch);
    void branchReset(int branch);

private:
    // The page on screen: the root stack's top, or the current tab's when that is the shell.
    const RouteMatch* topPage() const;
    RouteMatch resolve(const QString& path);
    RouteMatch shellEntry();
    int shellPosition() const;
    void resetShell();
    // Resets the tabs when the shell was mounted and is no more.
    void resetShellIfGone(bool hadShell);
    // Pops the root pages over the shell at `shell`.
    void uncoverShell(int shell);
    // Sends a tab's stack back to its first page.
    void resetBranch(int index);
    void setBranch(int index);
    void replaceRoot(QList<RouteMatch> pages);
    void emitLocationIfChanged(const QString& before);

    QList<RouteMatch> root_;
    std::array<QList<RouteMatch>, kBranchCount> branches_;
    std::array<bool, kBranchCount> visited_{};
    int branchIndex_ = 0;
    int nextPageKey_ = 1;
};

} // namespace kelpbox
