import QtQuick
import Kelpbox

// A file of a list: check, preview, star, name with badges, type and size.
// Outside selection mode it swipes: right to favourite, left to the Trash.
Item {
    id: root
    property string itemId
    property string name
    property int fileType: 12
    property string typeLabel
    property string sizeLabel
    property bool isEncrypted: false
    property bool hasThumbnail: false
    readonly property string dragSelectId: facts.selectionMode ? itemId : ""
    objectName: "swipe-" + itemId
    height: 52
    clip: true
    activeFocusOnTab: true
    Keys.onPressed: function(event) { input.handleKey(event) }
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.selected: facts.selectionMode && facts.selected

    ItemFacts { id: facts; itemId: root.itemId }

    SwipeBackground {
        objectName: "swipe-favorite"
        visible: slide.x > 0
        alignRight: false
        tint: "#E8A63C"
        icon: facts.favorite ? "star_border" : "star"
        label: facts.favorite ? "Unfavorite" : "Favorite"
    }
    SwipeBackground {
        objectName: "swipe-trash"
        visible: slide.x < 0
        alignRight: true
        tint: "#E5484D"
        icon: "delete"
        label: "Trash"
    }

    Item {
        id: slide
        width: root.width
        height: root.height
        Behavior on x { enabled: !swiper.active; NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: facts.selected ? App.theme.alpha(App.theme.brand, 0.08)
                 : input.pressed ? App.theme.alpha(App.theme.text, 0.06)
                 : input.containsMouse ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
        }
        // Every column is centred on the row's middle line.
        Row {
            x: 8
            width: parent.width - 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0
            Item {
                visible: facts.selectionMode
                anchors.verticalCenter: parent.verticalCenter
                width: facts.selectionMode ? 36 : 0
                height: 20
                SelectionCheck {
                    objectName: "selection-check"
                    diameter: 20
                    selected: facts.selected
                    border.color: facts.selected ? App.theme.brand : App.theme.alpha(App.theme.text, 0.6)
                }
            }
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: 40
                height: 24
                FileTypeIcon {
                    visible: !root.hasThumbnail
                    anchors.verticalCenter: parent.verticalCenter
                    fileType: root.fileType
                    size: 20
                }
                DriveImage {
                    objectName: "row-picture"
                    visible: root.hasThumbnail
                    width: 24
                    height: 24
                    radius: 4
                    fileId: visible ? root.itemId : ""
                    hasThumbnail: root.hasThumbnail
                    decodeWidth: 96
                    placeholderSize: 28
                    // Only a picture's own full copy stands in for its thumbnail.
                    thumbnailOnly: root.fileType !== 5 && root.fileType !== 6
                }
            }
            Item {
                visible: facts.favorite && !facts.selectionMode
                anchors.verticalCenter: parent.verticalCenter
                width: facts.favorite && !facts.selectionMode ? 18 : 0
                height: 14
                Icon { objectName: "favorite-star"; name: "star"; size: 14; color: "#E8A63C" }
            }
            readonly property real columns: width - 40 - (facts.selectionMode ? 36 : 0) - (facts.favorite && !facts.selectionMode ? 18 : 0)
            Item {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.columns * 3 / 5
                height: nameText.height
                Row {
                    spacing: 6
                    FileNameText {
                        id: nameText
                        objectName: "row-name"
                        width: Math.min(naturalWidth, parent.parent.width - badges.width - 12)
                        fileName: root.name
                    }
                    FileStatusBadges {
                        id: badges
                        anchors.verticalCenter: parent.verticalCenter
                        cached: facts.cached
                        encrypted: root.isEncrypted
                    }
                }
            }
            AppText {
                objectName: "row-type"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.columns / 5
                textStyle: "bodySmall"
                color: App.theme.alpha(App.theme.text, 0.6)
                text: root.typeLabel
            }
            AppText {
                objectName: "row-size"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.columns / 5
                textStyle: "bodySmall"
                color: App.theme.alpha(App.theme.text, 0.6)
                text: root.sizeLabel
            }
        }
        ItemInput {
            id: input
            selectionMode: facts.selectionMode
            onOpen: DriveFlows.openFile(root.itemId)
            onToggle: App.selection.toggle(root.itemId)
            onMenu: function(x, y) { DriveFlows.showFileContextMenu(root, root.file(), DriveFlows.menuPositionFromGlobal(root, x, y)) }
        }
    }
    // Inside the row's clip, which a ring outside it would not survive.
    FocusRing { target: root; offset: -1; targetRadius: 10; shown: root.activeFocus }

    function file() {
        return { itemId: itemId, name: name, fileType: fileType, typeLabel: typeLabel, sizeLabel: sizeLabel,
                 isEncrypted: isEncrypted }
    }
    // One of the file menu's actions ("rename", "delete", ...), as if chosen there.
    function act(value, done) { DriveFlows.runFileAction(root, file(), value, done) }

    DragHandler {
        id: swiper
        target: null
        enabled: !facts.selectionMode
        yAxis.enabled: false
        onTranslationChanged: if (active) slide.x = translation.x
        onActiveChanged: if (!active) root.settle()
    }

    // Past 40 % of the width a swipe counts; short of it the row springs back.
    function settle() {
        const threshold = width * 0.4
        if (slide.x > threshold) {
            App.fileActions.toggleFavorite(itemId)
            slide.x = 0
        } else if (slide.x < -threshold) {
            slide.x = -width
            const id = itemId, label = "\"" + name + "\"", context = root
            App.fileActions.deleteFile(id).then(function(result) {
                if (result && result.ok) {
                    DriveFlows.showTrashedSnackBar(context, [id], label)
                } else {
                    slide.x = 0
                }
            })
        } else {
            slide.x = 0
        }
    }

    component SwipeBackground: Rectangle {
        id: bg
        property bool alignRight: false
        property color tint
        property string icon
        property string label
        anchors.fill: parent
        radius: 10
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.15)
        Row {
            anchors.verticalCenter: parent.verticalCenter
            x: bg.alignRight ? bg.width - width - 24 : 24
            spacing: 4
            Icon { name: bg.icon; size: 20; color: bg.tint; anchors.verticalCenter: parent.verticalCenter }
            AppText { text: bg.label; color: bg.tint; weight: 700; anchors.verticalCenter: parent.verticalCenter }
        }
    }
}
