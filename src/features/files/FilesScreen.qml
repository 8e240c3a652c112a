import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The folder browser: the current folder's title and crumbs, the toolbar (or
// the selection bar), the forwarded-files banner and the folder's content.
// All state lives in providers; changes go through FileActions.
Item {
    id: root
    objectName: "FilesScreen"
    property var page: ({})
    readonly property BrowserState browser: DriveFlows.browser
    readonly property real windowWidth: Window.window ? Window.window.width : width
    // Sizes follow these, not the items' visibility, which a hidden tab turns off.
    readonly property bool newAsIcon: windowWidth >= 600 && windowWidth < 760
    readonly property bool newLabelled: windowWidth >= 760
    readonly property bool inForwardedFolder: browser.currentFolderId === "from-telegram"

    DriveItemsModel { id: trailModel; objectName: "trail-model"; provider: "breadcrumbTrailProvider" }
    // Read again after every refresh: a trail of the same length with other
    // folders changes no count.
    property var trail: []
    Connections {
        target: trailModel
        function onStateChanged() {
            const out = []
            for (let i = 0; i < trailModel.count; ++i) {
                const r = trailModel.get(i)
                out.push({ itemId: r.itemId, name: r.name })
            }
            root.trail = out
        }
    }

    // The back action leaves selection mode, then climbs the folders; at the
    // top level outside selection mode it belongs to the shell.
    function handleBack() {
        if (!root.visible || App.router.branchIndex !== 1 || App.router.canPop())
            return false
        return browser.goBack()
    }
    // Ctrl+F does what the search bar does.
    function handleFind() {
        if (!root.visible || App.router.canPop())
            return false
        FindActions.goToSearch(App.router)
        return true
    }
    Component.onCompleted: {
        BackActions.add(handleBack)
        FindActions.add(handleFind)
    }
    Component.onDestruction: {
        BackActions.remove(handleBack)
        FindActions.remove(handleFind)
    }

    Column {
        id: top
        x: 24
        y: 24
        width: root.width - 48
        Item {
            width: parent.width
            height: trailModel.loaded && trailModel.error === "" ? crumbs.implicitHeight : 20
            Breadcrumbs {
                id: crumbs
                visible: trailModel.loaded && trailModel.error === ""
                width: parent.width
                trail: root.trail
                onHome: App.browser.openFolder("")
                onAncestor: function(folderId) { App.browser.openFolder(folderId) }
            }
        }
        Item { width: 1; height: 16 }
        Item {
            objectName: "toolbar-area"
            width: parent.width
            height: 44
            Toolbar {
                objectName: "toolbar"
                anchors.fill: parent
                opacity: root.browser.selectionMode ? 0 : 1
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 180 } }
            }
            SelectionActionBar {
                id: selectionBar
                anchors.fill: parent
                opacity: root.browser.selectionMode ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 180 } }
            }
        }
        Item { width: 1; height: 24 }
        AutoSortBanner {
            visible: root.inForwardedFolder
            width: parent.width
        }
    }

    // The desktop's keys in the folder shown: F2 renames the item with the
    // focus, Delete moves it to the Trash (in selection mode the selection,
    // after the question), Ctrl+A selects everything in the folder. Text
    // fields and open dialogs keep these keys for themselves.
    Shortcut {
        sequence: "F2"
        enabled: root.visible
        onActivated: content.actOnFocused("rename")
    }
    Shortcut {
        sequences: [StandardKey.Delete]
        enabled: root.visible
        onActivated: {
            if (!root.browser.selectionMode)
                content.actOnFocused("delete")
            else if (root.browser.selectedCount > 0)
                selectionBar.moveToTrash()
        }
    }
    Shortcut {
        sequences: [StandardKey.SelectAll]
        enabled: root.visible
        onActivated: content.selectAll()
    }

    FolderContent {
        id: content
        x: 24
        y: top.y + top.height
        width: root.width - 48
        height: root.height - y
    }

    component Toolbar: Row {
        id: bar
        spacing: 0
        // No text field: it takes the user to the search tab.
        Tappable {
            objectName: "files-search"
            width: bar.width - 8 - 3 * 40 - (root.newAsIcon ? 44 : root.newLabelled ? newWide.width + 4 : 0)
            height: 40
            Accessible.name: "Search files"
            onTapped: App.router.go("/search")
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: App.theme.fill
                border.width: 1
                border.color: App.theme.border
            }
            Row {
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Icon { name: "search"; size: 20; color: App.theme.alpha(App.theme.text, 0.5) }
                AppText { text: "Search files"; color: App.theme.alpha(App.theme.text, 0.5); anchors.verticalCenter: parent.verticalCenter }
            }
        }
        Item { width: 8; height: 1 }
        IconButton {
            id: sortButton
            objectName: "files-sort"
            icon: "sort"
            tooltip: "Sort"
            onTapped: root.openSortMenu(sortButton)
        }
        IconButton {
            objectName: "files-view"
            icon: root.browser.gridView ? "view_list" : "grid_view"
            tooltip: root.browser.gridView ? "List view" : "Grid view"
            onTapped: App.browser.toggleViewMode()
        }
        IconButton {
            objectName: "files-select"
            icon: "checklist"
            tooltip: "Select"
            onTapped: App.selection.enter()
        }
        Item { width: root.newAsIcon || root.newLabelled ? 4 : 0; height: 1 }
        GradientIconButton {
            id: newSmall
            objectName: "files-new-icon"
            visible: root.newAsIcon
            width: 40
            height: 40
            onTapped: root.openNewMenu(newSmall)
        }
        GradientButton {
            id: newWide
            objectName: "files-new"
            visible: root.newLabelled
            width: 100
            height: 40
            label: "New"
            icon: "add"
            onTapped: root.openNewMenu(newWide)
        }
    }

    function openNewMenu(button) {
        DriveFlows.showNewUploadMenu(button, Menus.anchorBelowEnd(button))
    }

    function openSortMenu(button) {
        const host = Menus.host(button)
        const p = button.mapToItem(host, 0, button.height)
        Menus.present(sortMenuComponent, host, {
            x: p.x, y: p.y, current: browser.sortBy, ascending: browser.ascending
        }, function(value) {
            if (value !== null && value !== undefined)
                App.browser.setSort(["name", "dateModified", "size", "type"][value])
        })
    }
    Component { id: sortMenuComponent; SortMenu {} }

    component AutoSortBanner: Item {
        objectName: "auto-sort-banner"
        height: root.inForwardedFolder ? panel.height + 16 : 0
        Rectangle {
            id: panel
            width: parent.width
            height: text.implicitHeight + 32
            radius: 10
            color: App.theme.alpha(App.theme.brand, 0.07)
            Icon { id: icon; x: 16; anchors.verticalCenter: parent.verticalCenter; name: "auto_awesome"; size: 20; color: App.theme.brand }
            AppText {
                id: text
                x: icon.x + icon.width + 12
                width: parent.width - x - 16 - 28
                anchors.verticalCenter: parent.verticalCenter
                wrapMode: Text.Wrap
                text: "Files you forward in Telegram land here. Tap to sort them into your folders automatically."
            }
            Icon { anchors.right: parent.right; anchors.rightMargin: 16; anchors.verticalCenter: parent.verticalCenter; name: "chevron_right"; size: 20 }
            MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: App.router.push("/sort-rules") }
        }
    }
}
