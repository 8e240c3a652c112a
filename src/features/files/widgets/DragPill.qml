import QtQuick
import Kelpbox

// What floats under the pointer while a file is dragged: its type and name.
Rectangle {
    id: root
    objectName: "drag-pill"
    property string fileId
    property string fileName
    property string fileFolderId
    property int fileType: 12
    width: row.implicitWidth + 32
    height: row.implicitHeight + 16
    radius: 10
    color: App.theme.surface
    border.width: 1
    border.color: App.theme.border
    Drag.keys: ["kelpbox-file"]
    Drag.source: root
    Drag.hotSpot.x: 0
    Drag.hotSpot.y: 0
    Row {
        id: row
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
        FileTypeIcon { fileType: root.fileType; size: 18; anchors.verticalCenter: parent.verticalCenter }
        AppText {
            text: root.fileName
            width: Math.min(implicitWidth, 220)
            elide: Text.ElideRight
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
