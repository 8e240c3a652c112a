import QtQuick
import Kelpbox

// Replaces a screen's toolbar in selection mode: the count and the actions on
// the whole selection.
Item {
    id: root
    objectName: "selection"
    implicitHeight: 44
    readonly property var browser: DriveFlows.browser
    readonly property int count: browser.selectedCount
    readonly property bool any: count > 0

    Row {
        anchors.fill: parent
        spacing: 0
        IconButton {
            objectName: "selection-cancel"
            icon: "close"
            tooltip: "Cancel"
            anchors.verticalCenter: parent.verticalCenter
            onTapped: App.selection.exitSelectionMode()
        }
        AppText {
            objectName: "selection-count"
            width: root.width - 4 * 40 - 4
            leftPadding: 8
            anchors.verticalCenter: parent.verticalCenter
            text: root.count + " selected"
            textStyle: "titleMedium"
            elide: Text.ElideRight
        }
        IconButton {
            objectName: "selection-favorite"
            icon: "star_border"
            tooltip: "Add to Favorites"
            enabled: root.any
            opacity: enabled ? 1 : 0.38
            anchors.verticalCenter: parent.verticalCenter
            onTapped: root.addToFavorites()
        }
        IconButton {
            objectName: "selection-move"
            icon: "drive_file_move"
            tooltip: "Move"
            enabled: root.any
            opacity: enabled ? 1 : 0.38
            anchors.verticalCenter: parent.verticalCenter
            onTapped: root.move()
        }
        IconButton {
            objectName: "selection-delete"
            icon: "delete_outline"
            tooltip: "Move to Trash"
            color: App.theme.red
            enabled: root.any
            opacity: enabled ? 1 : 0.38
            anchors.verticalCenter: parent.verticalCenter
            onTapped: root.moveToTrash()
        }
    }

    function addToFavorites() {
        App.fileActions.favoriteMany(browser.selectedIds)
        App.selection.exitSelectionMode()
    }

    function move() {
        const ids = browser.selectedIds
        DriveFlows.showMoveFolderPicker(root, { excludeFolderIds: ids }, function(dest) {
            if (!dest || !DriveFlows.mounted(root))
                return
            const host = Menus.host(root)
            DriveFlows.then(App.fileActions.moveMany(ids, dest.folderId), function(skipped) {
                if (skipped > 0)
                    SnackBars.show(host, "Skipped a folder: it can't go inside itself.", { ms: 4000 })
                App.selection.exitSelectionMode()
            })
        })
    }

    function moveToTrash() {
        DriveFlows.showBatchDeleteConfirmDialog(root, count, function(ok) {
            if (!ok || !DriveFlows.mounted(root))
                return
            const ids = browser.selectedIds.slice()
            const host = Menus.host(root)
            DriveFlows.then(App.fileActions.deleteMany(ids), function() {
                App.selection.exitSelectionMode()
                DriveFlows.showTrashedSnackBar(host, ids, DriveFlows.plural(ids.length))
            })
        })
    }
}
