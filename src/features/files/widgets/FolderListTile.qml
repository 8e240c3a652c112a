import QtQuick
import Kelpbox

// A folder of a list: check, icon tile, name, item count, star and chevron.
Item {
    id: root
    property string itemId
    property string name
    signal tapped()
    readonly property string dragSelectId: itemId
    objectName: "folder-row-" + itemId
    height: 52
    activeFocusOnTab: true
    Keys.onPressed: function(event) { input.handleKey(event) }
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.selected: facts.selectionMode && facts.selected

    ItemFacts { id: facts; itemId: root.itemId; isFolder: true }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: facts.selected ? App.theme.alpha(App.theme.brand, 0.08)
             : input.containsMouse ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
    }
    ItemInput {
        id: input
        selectionMode: facts.selectionMode
        onOpen: root.tapped()
        onToggle: App.selection.toggle(root.itemId)
        onMenu: function(x, y) { DriveFlows.showFolderContextMenu(root, root.itemId, x, y, root.name) }
    }
    Row {
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0
        Item {
            visible: facts.selectionMode
            width: facts.selectionMode ? 36 : 0
            height: 20
            SelectionCheck { objectName: "selection-check"; diameter: 20; selected: facts.selected }
        }
        Rectangle {
            width: 28; height: 28; radius: 6
            color: Qt.rgba(0x3A / 255, 0x93 / 255, 0x84 / 255, App.theme.dark ? 0.22 : 0.14)
            Icon { anchors.centerIn: parent; name: "folder"; size: 16; color: "#3A9384" }
        }
        Item { width: 16; height: 1 }
        AppText {
            width: root.width - 8 - (facts.selectionMode ? 36 : 0) - 44 - countText.width - 4 - 44 - 18 - 8
            anchors.verticalCenter: parent.verticalCenter
            text: root.name
            elide: Text.ElideRight
        }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        KeptOfflinePin { visible: facts.keptOffline; anchors.verticalCenter: parent.verticalCenter }
        Item { width: facts.keptOffline ? 4 : 0; height: 1 }
        AppText {
            id: countText
            objectName: "item-count"
            anchors.verticalCenter: parent.verticalCenter
            textStyle: "bodySmall"
            color: App.theme.alpha(App.theme.text, 0.6)
            text: facts.itemCount + " item" + (facts.itemCount === 1 ? "" : "s")
        }
        Item { width: 4; height: 1 }
        FavoriteButton {
            objectName: "favorite-button"
            anchors.verticalCenter: parent.verticalCenter
            itemId: root.itemId
            favorite: facts.favorite
            offColor: App.theme.alpha(App.theme.text, 0.6)
        }
        Icon { anchors.verticalCenter: parent.verticalCenter; name: "chevron_right"; size: 18; color: App.theme.alpha(App.theme.text, 0.6) }
    }
    FolderDropTarget { anchors.fill: parent; folderId: root.itemId; folderName: root.name }
    FocusRing { target: root; offset: -1; targetRadius: 10; shown: root.activeFocus }

    // One of the folder menu's actions ("rename", "delete", ...), as if chosen there.
    function act(value, done) {
        DriveFlows.runFolderAction(root, itemId, name, DriveFlows.browser.isKeptOffline(itemId), value, done)
    }
}
