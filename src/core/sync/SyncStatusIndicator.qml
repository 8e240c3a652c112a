import QtQuick
import Kelpbox

// One line of the drive's sync status: a dot in the status colour and the text.
Item {
    id: root
    objectName: "syncStatusIndicator"
    // The sync state as syncStateProvider gives it.
    property var syncState: ({})
    implicitHeight: Math.max(8, label.implicitHeight)
    implicitWidth: 16 + label.implicitWidth

    Rectangle {
        id: dot
        objectName: "syncStatusDot"
        width: 8
        height: 8
        radius: 4
        color: root.syncState.color || App.theme.muted
        anchors.verticalCenter: parent.verticalCenter
    }
    AppText {
        id: label
        objectName: "syncStatusText"
        textStyle: "bodyMedium"
        text: root.syncState.text || ""
        anchors.left: dot.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
