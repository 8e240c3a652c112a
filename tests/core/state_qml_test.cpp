/*
 * Runs small inline QML items inside a started app and checks that browsing state goes both ways
 * between QML and the providers. Each test fills a Device and a FakeDrive first, builds an AppRun
 * on them, then creates its item in the engine that made the app's window. Changes go in through
 * App, called from QML or C++, or through the drive's state, and come back through ProviderWatch
 * or DriveItemsModel. Since updates may arrive later, the tests wait for one expected value before
 * they compare the rest.
 */
#include "core/bridge/drive_items_model.h"
#include "core/ui_harness.h"
#include "state/drive/derived_lists.h"
#include "state/selection/selection_provider.h"

#include "state/support/fake_drive.h"

#include <QQmlComponent>
#include <QSignalSpy>
#include <QQmlEngine>
#include <QTest>

#include <gtest/gtest.h>

using namespace kelpbox;
using namespace kelpbox::testing;

// QML drives the browsing state through App and sees it through ProviderWatch.
TEST(StateInQml, SelectionSortSearchAndFolderRoundTrip) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    auto drive = std::make_shared<FakeDrive>();
    drive->folders = {folderOf("R", "Reports"), folderOf("S", "Sub", "R")};
    drive->files = {fileOf("1", "report.pdf"), fileOf("2", "b.txt", "S")};
    AppRun run(device, driveOverrides(drive));
    ASSERT_TRUE(run.mounted());
    // The item has to live in the window's own engine: QML singletons exist once per engine, so
    // another engine would not give it the App that this run uses.
    QQmlEngine* engine = qmlEngine(run.window());
    ASSERT_NE(engine, nullptr);
    QQmlComponent component(engine);
    // The fallbacks of -1 and "" keep a provider without a value apart from one that holds zero or
    // an empty list. In act, "2" is toggled before "1" so that the order of selection can be told
    // from the order of ids, and setSort runs twice with one key because the repeat is what turns
    // the direction round.
    component.setData(R"(
        import QtQuick
        import Kelpbox
        Item {
            ProviderWatch { id: ids; provider: "selectedFileIdsProvider" }
            ProviderWatch { id: mode; provider: "selectionModeProvider" }
            ProviderWatch { id: sort; provider: "sortSpecProvider" }
            ProviderWatch { id: found; provider: "searchResultsProvider" }
            ProviderWatch { id: trail; provider: "breadcrumbTrailProvider" }
            ProviderWatch { id: count; provider: "folderItemCountProvider"; arg: "R" }
            property var selected: ids.value
            property bool selecting: mode.value === true
            property string sortKey: sort.value ? sort.value.sortBy + (sort.value.ascending ? "+" : "-") : ""
            property int foundFolders: found.value ? found.value.folders.length : -1
            property int crumbs: trail.value ? trail.value.length : -1
            property int itemsInR: count.value === undefined ? -1 : count.value
            function act() {
                App.selection.enter()
                App.selection.toggle("2")
                App.selection.toggle("1")
                App.browser.setSort("size")
                App.browser.setSort("size")
                App.search.setQuery("rep")
                App.browser.openFolder("S")
            }
        }
    )", QUrl(QStringLiteral("qrc:/state_qml_test.qml")));
    std::unique_ptr<QObject> item(component.create());
    ASSERT_TRUE(item) << component.errorString().toStdString();
    QMetaObject::invokeMethod(item.get(), "act");
    // openFolder is the last call in act, so its result is the one waited for. S lies in R, which
    // makes a trail of two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return item->property("crumbs").toInt() == 2; }));
    EXPECT_EQ(item->property("selected").toStringList(), (QStringList{"2", "1"}));
    EXPECT_TRUE(item->property("selecting").toBool());
    EXPECT_EQ(item->property("sortKey").toString(), "size-");
    // "rep" finds Reports but not Sub, whatever the case of the letters.
    EXPECT_EQ(item->property("foundFolders").toInt(), 1);
    // R holds just the folder Sub: report.pdf was given no folder and b.txt sits in S. So
    // subfolders count as items, and what lies deeper does not.
    EXPECT_EQ(item->property("itemsInR").toInt(), 1);
    EXPECT_EQ(run.container().read(currentFolderIdProvider), QString("S"));

    // Called from C++ on the same App object that the QML used; leaving the mode must also empty
    // the selection.
    QMetaObject::invokeMethod(App::instance(engine)->selection(), "exitSelectionMode");
    EXPECT_TRUE(QTest::qWaitFor([&] { return item->property("selected").toStringList().isEmpty(); }));
    EXPECT_FALSE(item->property("selecting").toBool());
}

namespace {
// The caller owns the object and should declare it after the AppRun, so that it is destroyed while
// the engine still exists. EXPECT is used because ASSERT cannot return from a function with a
// result, so a failed load comes back as null and callers must check for it.
std::unique_ptr<QObject> create(AppRun& run, const QByteArray& qml) {
    QQmlComponent component(qmlEngine(run.window()));
    component.setData(qml, QUrl(QStringLiteral("qrc:/state_qml_test.qml")));
    std::unique_ptr<QObject> object(component.create());
    EXPECT_TRUE(object) << component.errorString().toStdString();
    return object;
}
// Searches the visual children, since a Repeater places its delegates in its parent item. The
// column must be a QQuickItem, as the cast is not checked; an unknown name gives null.
QObject* row(QObject* column, const QString& name) {
    for (QQuickItem* child : qobject_cast<QQuickItem*>(column)->childItems())
        if (child->objectName() == name)
            return child;
    return nullptr;
}
} // namespace

// A folder's files reach QML as a keyed model: a rename through App moves
// and updates one row, and the delegate of every other row stays the same object.
TEST(StateInQml, ARenameUpdatesTheListModelInPlace) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    auto drive = std::make_shared<FakeDrive>();
    drive->files = {fileOf("1", "alpha.txt"), fileOf("2", "beta.txt"), fileOf("3", "gamma.txt")};
    AppRun run(device, driveOverrides(drive));
    // The delegate's required properties are filled from model roles of the same names. Its
    // objectName is built from the id, not the position or file name, so a row can still be found
    // after it is renamed and moved.
    auto item = create(run, R"(
        import QtQuick
        import Kelpbox
        Column {
            property alias model: files
            DriveItemsModel { id: files; provider: "currentFilesProvider" }
            Repeater {
                id: rows
                model: files
                Text { required property string itemId; required property string name; objectName: "row-" + itemId; text: name }
            }
            function rename() { return App.fileActions.rename("1", "zulu.txt") }
        }
    )");
    ASSERT_TRUE(item);
    auto* model = item->property("model").value<DriveItemsModel*>();
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 3; }));
    QObject* betaRow = row(item.get(), "row-2");
    ASSERT_NE(betaRow, nullptr);
    // The spies start once the three rows are in, so the first fill is not counted.
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
    QMetaObject::invokeMethod(item.get(), "rename");
    // The list is ordered by name: alpha, beta, gamma becomes beta, gamma, zulu. File "1" goes
    // from row 0 to row 2 in one move, and beta reaches row 0 without a move of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->row(2).name == "zulu.txt"; }));
    EXPECT_EQ(model->row(0).id, "2");
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(row(item.get(), "row-2"), betaRow) << "the untouched row kept its delegate";
    EXPECT_EQ(row(item.get(), "row-1")->property("text").toString(), "zulu.txt");
}

TEST(StateInQml, TheStatusIndicatorShowsTheTableColourAndText) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    auto drive = std::make_shared<FakeDrive>();
    // Set before the app starts, so the indicator's first state is already synced with changes
    // pending.
    drive->state.setValue(SyncState{SyncStatus::synced, true, std::nullopt});
    AppRun run(device, driveOverrides(drive));
    // The empty object stands in until the watch has a value, so syncState is never undefined.
    auto item = create(run, R"(
        import QtQuick
        import Kelpbox
        SyncStatusIndicator {
            width: 300
            ProviderWatch { id: sync; provider: "syncStateProvider" }
            syncState: sync.value || ({})
        }
    )");
    ASSERT_TRUE(item);
    auto* text = item->findChild<QObject*>("syncStatusText");
    auto* dot = item->findChild<QObject*>("syncStatusDot");
    ASSERT_TRUE(text && dot);
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->property("text").toString() == "Changes waiting to sync"; }));
    EXPECT_EQ(dot->property("color").value<QColor>(), QColor::fromRgba(0xFF2FB37C));
    // With no message in the state, the text falls back to "Sync failed".
    drive->state.setValue(SyncState{SyncStatus::error, false, std::nullopt});
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->property("text").toString() == "Sync failed"; }));
    EXPECT_EQ(dot->property("color").value<QColor>(), QColor::fromRgba(0xFFE5484D));
}

// A watch made while its providers already hold values reports no change for
// them: a reader during creation and the completion handler both see the
// values, and only what changes afterwards is reported, once.
TEST(StateInQml, AWatchReportsOnlyChangesMadeAfterItWasRead) {
    Device device;
    device.prefs->values.insert("onboarding_done", true);
    auto drive = std::make_shared<FakeDrive>();
    drive->folders = {folderOf("R", "Reports")};
    drive->files = {fileOf("1", "report.pdf", "R"), fileOf("2", "b.txt")};
    AppRun run(device, driveOverrides(drive));
    ASSERT_TRUE(run.mounted());
    // The selection is changed before the item exists, so the watches start on providers that
    // already hold values.
    QObject* selection = App::instance(qmlEngine(run.window()))->selection();
    QMetaObject::invokeMethod(selection, "enter");
    QMetaObject::invokeMethod(selection, "toggle", Q_ARG(QString, "1"));
    // The early property reads ids.value through a binding while the tree is still being built,
    // and atCompletion reads all three watches once it is done. Each onChanged adds to its own
    // counter, so a report of a starting value would show as a count above zero.
    auto item = create(run, R"(
        import QtQuick
        import Kelpbox
        Item {
            id: root
            property var changes: ({ ids: 0, files: 0, count: 0 })
            function count(name) { const c = changes; c[name]++; changes = c }
            property var early: ids.value
            property var atCompletion: null
            ProviderWatch { id: ids; provider: "selectedFileIdsProvider"; onChanged: root.count("ids") }
            ProviderWatch { id: files; provider: "allFilesProvider"; onChanged: root.count("files") }
            ProviderWatch { id: inR; provider: "folderItemCountProvider"; arg: "R"; onChanged: root.count("count") }
            Component.onCompleted: atCompletion = { "ids": ids.value, "files": files.value.length, "count": inR.value }
        }
    )");
    ASSERT_TRUE(item);
    // A turn or two for anything the creation left queued.
    QTest::qWait(100);
    EXPECT_EQ(item->property("early").toStringList(), QStringList{"1"});
    const QVariantMap atCompletion = item->property("atCompletion").toMap();
    EXPECT_EQ(atCompletion.value("ids").toStringList(), QStringList{"1"});
    EXPECT_EQ(atCompletion.value("files").toInt(), 2);
    EXPECT_EQ(atCompletion.value("count").toInt(), 1);
    const auto changes = [&] { return item->property("changes").toMap(); };
    EXPECT_EQ(changes(), (QVariantMap{{"ids", 0}, {"files", 0}, {"count", 0}}));

    // A second selected file touches neither the file list nor the count for R, so only the ids
    // counter may rise.
    QMetaObject::invokeMethod(selection, "toggle", Q_ARG(QString, "2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes().value("ids").toInt() == 1; }));
    EXPECT_EQ(item->property("early").toStringList(), (QStringList{"1", "2"}));
    // The wait above ends at the first report; this one gives a duplicate time to show up.
    QTest::qWait(100);
    EXPECT_EQ(changes(), (QVariantMap{{"ids", 1}, {"files", 0}, {"count", 0}})) << "one change, reported once";
}
