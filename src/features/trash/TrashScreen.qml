import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// What was moved to the Trash, newest first: restore an item, delete one for
// good, or empty the whole Trash. Both deletions ask first and also remove
// the files' messages from Telegram.
Item {
    id: root
    objectName: "TrashScreen"
    property var page: ({})

    DriveItemsModel { id: trash; objectName: "trash-model"; provider: "trashProvider" }
    TrashAges { id: ages }
    readonly property bool listed: trash.count > 0
    readonly property bool waiting: !trash.loaded && trash.count === 0

    function emptyTrash(count) {
        DriveFlows.showDeleteForeverDialog(root, "Empty Trash?",
            count + " item" + (count === 1 ? "" : "s")
            + " will be deleted for good, including from Telegram. This can't be undone.",
            function(ok) {
                if (ok)
                    App.fileActions.emptyTrash()
            })
    }
    function restore(id, name) {
        const host = Menus.host(root)
        DriveFlows.then(App.fileActions.restore(id), function() {
            SnackBars.show(host, "Restored \"" + name + "\"")
        })
    }
    function deleteForever(id, name) {
        DriveFlows.showDeleteForeverDialog(root, "Delete forever?",
            "\"" + name + "\" will be removed from Telegram too. This can't be undone.",
            function(ok) {
                if (ok)
                    App.fileActions.deleteForever(id)
            })
    }

    AppBackground { anchors.fill: parent }

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Trash"
        showBack: true
        AppButton {
            objectName: "trash-empty"
            visible: root.listed
            kind: "text"
            text: "Empty Trash"
            contentItem: Text {
                text: "Empty Trash"
                font: App.theme.font("labelLarge")
                color: App.theme.red
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            onClicked: root.emptyTrash(trash.count)
        }
    }

    BusyIndicator {
        objectName: "trash-loading"
        anchors.centerIn: parent
        running: root.waiting
        visible: running
    }
    EmptyState {
        objectName: "trash-empty-state"
        visible: trash.loaded && trash.count === 0
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        icon: "delete_outline"
        title: "Trash is empty"
        message: "Deleted files and folders wait here until you remove them for good."
    }
    ListView {
        id: list
        objectName: "trash-list"
        visible: root.listed
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        topMargin: 16
        bottomMargin: App.bottomClearance()
        spacing: 4
        clip: true
        model: trash
        ScrollBar.vertical: ScrollBar {}
        delegate: Rectangle {
            id: tile
            required property string itemId
            required property string name
            required property bool isFolder
            required property int fileType
            required property string sizeLabel
            required property var trashedAt
            readonly property color tint: isFolder ? App.theme.brand : App.fileTypeColor(fileType, App.theme.text)
            objectName: "trash-" + itemId
            width: list.width
            height: 56
            radius: 10
            color: App.theme.alpha(App.theme.text, 0.03)
            Rectangle {
                id: box
                x: 16
                width: 36; height: 36; radius: 6
                anchors.verticalCenter: parent.verticalCenter
                color: App.theme.alpha(tile.tint, 0.12)
                Icon { anchors.centerIn: parent; visible: tile.isFolder; name: "folder"; size: 20; color: tile.tint }
                FileTypeIcon { anchors.centerIn: parent; visible: !tile.isFolder; fileType: Math.max(0, tile.fileType); size: 20 }
            }
            Column {
                x: box.x + box.width + 16
                width: parent.width - x - 2 * 40 - 12
                anchors.verticalCenter: parent.verticalCenter
                AppText { width: parent.width; text: tile.name }
                AppText {
                    objectName: "trash-age"
                    width: parent.width
                    textStyle: "bodySmall"
                    text: tile.sizeLabel + " · deleted " + ages.ago(tile.trashedAt)
                }
            }
            Row {
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                IconButton {
                    objectName: "trash-restore"
                    icon: "restore"
                    tooltip: "Restore"
                    onTapped: root.restore(tile.itemId, tile.name)
                }
                IconButton {
                    objectName: "trash-delete"
                    icon: "delete_forever"
                    tooltip: "Delete forever"
                    color: App.theme.red
                    onTapped: root.deleteForever(tile.itemId, tile.name)
                }
            }
        }
    }
}
