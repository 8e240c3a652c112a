import QtQuick
import Kelpbox

// A file of the drive as a list row: type badge, name, size and date.
Item {
    id: root
    // The list model's roles of one file.
    required property string itemId
    required property string name
    required property int fileType
    required property string typeLabel
    required property string sizeLabel
    required property var modified
    required property bool isFavorite
    objectName: "file-" + itemId
    implicitHeight: 60

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: mouse.containsMouse ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
    }
    Rectangle {
        id: badge
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 40
        height: 40
        radius: 8
        readonly property color tint: App.fileTypeColor(root.fileType)
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
        Text {
            anchors.centerIn: parent
            width: parent.width - 4
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            text: root.typeLabel
            color: badge.tint
            font.family: App.theme.fontFamily
            font.pixelSize: 10
            font.weight: 800
        }
    }
    Column {
        anchors.left: badge.right
        anchors.leftMargin: 12
        anchors.right: star.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            width: parent.width
            elide: Text.ElideRight
            text: root.name
            color: App.theme.text
            font.family: App.theme.fontFamily
            font.pixelSize: 14
            font.weight: 600
        }
        AppText {
            width: parent.width
            textStyle: "bodySmall"
            text: root.sizeLabel + (root.modified
                  ? "  ·  " + Qt.formatDate(root.modified, "d MMM yyyy") : "")
        }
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
