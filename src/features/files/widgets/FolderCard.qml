import QtQuick
import Kelpbox

// A folder of a grid: icon, favourite star or check, name and item count.
// Files dragged from elsewhere drop here.
Item {
    id: root
    property string itemId
    property string name
    signal tapped()
    readonly property string dragSelectId: itemId
    readonly property bool hovered: input.containsMouse
    objectName: "folder-card-" + itemId
    activeFocusOnTab: true
    Keys.onPressed: function(event) { input.handleKey(event) }
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.selected: facts.selectionMode && facts.selected

    ItemFacts { id: facts; itemId: root.itemId; isFolder: true }

    Shadow { target: frame; visible: root.hovered; strength: 0.4; radius: 14 }
    Rectangle {
        id: frame
        anchors.fill: parent
        radius: 14
        color: App.theme.dark ? "#1D1D24" : "#F0F0F6"
        border.width: facts.selected ? 2 : 1
        border.color: facts.selected ? App.theme.brand
                    : root.hovered ? Qt.rgba(0x3A / 255, 0x93 / 255, 0x84 / 255, 0.5)
                    : App.theme.dark ? Qt.rgba(1, 1, 1, 0.1) : "#14141A1F"
        Behavior on border.color { ColorAnimation { duration: 140 } }
    }
    Icon { x: 16; y: 16; name: "folder"; size: 34; color: "#3A9384" }
    Column {
        x: 16
        width: parent.width - 32
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        spacing: 2
        AppText { width: parent.width; text: root.name; elide: Text.ElideRight; textStyle: "titleMedium" }
        Row {
            spacing: 4
            AppText {
                objectName: "item-count"
                textStyle: "bodySmall"
                text: facts.itemCount + " item" + (facts.itemCount === 1 ? "" : "s")
            }
            KeptOfflinePin { visible: facts.keptOffline; anchors.verticalCenter: parent.verticalCenter }
        }
    }
    ItemInput {
        id: input
        selectionMode: facts.selectionMode
        onOpen: root.tapped()
        onToggle: App.selection.toggle(root.itemId)
        onMenu: function(x, y) { DriveFlows.showFolderContextMenu(root, root.itemId, x, y, root.name) }
    }
    FavoriteButton {
        objectName: "favorite-button"
        visible: !facts.selectionMode
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 6
        itemId: root.itemId
        favorite: facts.favorite
    }
    SelectionCheck {
        objectName: "selection-check"
        visible: facts.selectionMode
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 16
        diameter: 22
        selected: facts.selected
    }
    FolderDropTarget { anchors.fill: parent; folderId: root.itemId; folderName: root.name }
    FocusRing { target: frame; targetRadius: 14; shown: root.activeFocus }

    // One of the folder menu's actions ("rename", "delete", ...), as if chosen there.
    function act(value, done) {
        DriveFlows.runFolderAction(root, itemId, name, DriveFlows.browser.isKeptOffline(itemId), value, done)
    }
}
