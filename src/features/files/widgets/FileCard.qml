import QtQuick
import Kelpbox

// A file of a grid: its picture or type icon, name, size and badges. Can be
// dragged onto a folder.
Item {
    id: root
    property string itemId
    property string name
    property string parentId
    property int fileType: 12
    property string typeLabel
    property string sizeLabel
    property bool hasThumbnail: false
    property bool isEncrypted: false
    readonly property string dragSelectId: itemId
    readonly property bool isPicture: fileType === 5 || fileType === 6 // png, jpg
    readonly property bool hovered: input.containsMouse
    objectName: "file-card-" + itemId
    activeFocusOnTab: true
    Keys.onPressed: function(event) { input.handleKey(event) }
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.selected: facts.selectionMode && facts.selected

    ItemFacts { id: facts; itemId: root.itemId }

    Rectangle {
        id: frame
        objectName: "card-frame"
        anchors.fill: parent
        radius: 14
        clip: true
        opacity: root.dragging ? 0.4 : 1
        color: App.theme.dark ? "#1D1D24" : "#F0F0F6"
        border.width: facts.selected ? 2 : 1
        border.color: facts.selected ? App.theme.brand
                    : root.hovered ? App.theme.alpha(App.theme.brand, 0.4)
                    : App.theme.dark ? Qt.rgba(1, 1, 1, 0.1) : "#14141A1F"
        Behavior on border.color { ColorAnimation { duration: 140 } }

        Rectangle {
            id: preview
            x: 1; y: 1
            width: parent.width - 2
            height: parent.height - 58
            radius: 13
            color: App.theme.dark ? "#22222A" : "#EDEDF3"
            FileTypeIcon { visible: !picture.visible; anchors.centerIn: parent; fileType: root.fileType; size: 30 }
            // Pictures show themselves, anything else its stored thumbnail.
            DriveImage {
                id: picture
                objectName: "card-picture"
                visible: root.isPicture || root.hasThumbnail
                anchors.fill: parent
                radius: 13
                fileId: visible ? root.itemId : ""
                hasThumbnail: root.hasThumbnail
                decodeWidth: 400
                placeholderSize: 28
                thumbnailOnly: !root.isPicture
            }
            Rectangle {
                objectName: "play-badge"
                visible: root.fileType === 7 && root.hasThumbnail
                anchors.centerIn: parent
                width: 36; height: 36; radius: 18
                color: Qt.rgba(0, 0, 0, 0.45)
                Icon { anchors.centerIn: parent; name: "play_arrow"; size: 22; color: "white" }
            }
        }
        Column {
            x: 12
            y: preview.height + 8
            width: parent.width - 24
            spacing: 2
            FileNameText { objectName: "card-name"; width: parent.width; fileName: root.name; textStyle: "titleSmall" }
            Row {
                spacing: 4
                AppText { textStyle: "bodySmall"; text: root.sizeLabel }
                FileStatusBadges {
                    anchors.verticalCenter: parent.verticalCenter
                    cached: facts.cached
                    encrypted: root.isEncrypted
                }
            }
        }
        Icon {
            objectName: "favorite-star"
            visible: facts.favorite && !facts.selectionMode
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 4
            name: "star"
            size: 16
            color: "#E8A63C"
        }
    }
    Rectangle {
        objectName: "selection-check"
        visible: facts.selectionMode
        x: 4; y: 4
        width: 22; height: 22; radius: 11
        border.width: 1.5
        border.color: "white"
        color: facts.selected ? App.theme.brand : Qt.rgba(0, 0, 0, 0.35)
        scale: facts.selected ? 1.0 : 0.9
        Behavior on scale { NumberAnimation { duration: 160 } }
        Icon { anchors.centerIn: parent; visible: facts.selected; name: "check"; size: 14; color: "white" }
    }

    FocusRing { target: frame; targetRadius: 14; shown: root.activeFocus }

    ItemInput {
        id: input
        selectionMode: facts.selectionMode
        onOpen: DriveFlows.openFile(root.itemId)
        onToggle: App.selection.toggle(root.itemId)
        onMenu: function(x, y) { DriveFlows.showFileContextMenu(root, root.file(), DriveFlows.menuPositionFromGlobal(root, x, y)) }
    }
    function file() {
        return { itemId: itemId, name: name, fileType: fileType, typeLabel: typeLabel, sizeLabel: sizeLabel,
                 isEncrypted: isEncrypted }
    }
    // One of the file menu's actions ("rename", "delete", ...), as if chosen there.
    function act(value, done) { DriveFlows.runFileAction(root, file(), value, done) }

    // Dragging the card onto a folder moves the file; a pill follows the pointer.
    // In selection mode the listing's gesture region starts the drag through
    // the same steps, since it takes the press before the card sees it.
    property Item pill: null
    readonly property bool dragging: pill !== null
    DragHandler {
        id: dragger
        target: null
        acceptedButtons: Qt.LeftButton
        // A card drag starts before the grid would take the motion for a
        // scroll, and the grid may not take it over once it has.
        dragThreshold: 3
        grabPermissions: PointerHandler.CanTakeOverFromAnything | PointerHandler.ApprovesTakeOverByHandlersOfSameType
        onActiveChanged: active ? root.beginDrag(centroid.scenePosition) : root.endDrag()
        onCentroidChanged: if (active) root.dragTo(centroid.scenePosition)
    }
    // Positions are in the window's coordinates.
    function beginDrag(scenePoint) {
        if (pill)
            return
        pill = pillComponent.createObject(Menus.host(root), {
            fileId: root.itemId, fileName: root.name, fileFolderId: root.parentId, fileType: root.fileType
        })
        dragTo(scenePoint)
        pill.Drag.active = true
    }
    function dragTo(scenePoint) {
        if (!pill)
            return
        const p = pill.parent.mapFromItem(null, scenePoint)
        pill.x = p.x
        pill.y = p.y
    }
    function endDrag() {
        if (!pill)
            return
        pill.Drag.drop()
        pill.Drag.active = false
        pill.destroy()
        pill = null
    }
    Component { id: pillComponent; DragPill {} }
}
