import QtQuick
import Kelpbox

// A folder of the drive as a card.
Rectangle {
    id: root
    // The list model's roles of one folder.
    required property string itemId
    required property string name
    required property bool isFavorite
    objectName: "folder-" + itemId
    implicitHeight: 64
    radius: 14
    color: App.theme.surface
    border.width: 1
    border.color: mouse.containsMouse ? App.theme.alpha(App.theme.brand, 0.4) : App.theme.border
    Behavior on border.color { ColorAnimation { duration: 120 } }

    Rectangle {
        id: badge
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 8
        color: Qt.rgba(0x3A / 255, 0x93 / 255, 0x84 / 255, 0.14)
        Icon { anchors.centerIn: parent; name: "folder"; size: 22; color: "#3A9384" }
    }
    AppText {
        anchors.left: badge.right
        anchors.leftMargin: 12
        anchors.right: star.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        textStyle: "titleSmall"
        text: root.name
    }
    Icon {
        id: star
        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        name: "star"
        size: 16
        color: App.theme.gold
        visible: root.isFavorite
        width: visible ? 16 : 0
    }
    MouseArea { id: mouse; anchors.fill: parent; hoverEnabled: true }
}
