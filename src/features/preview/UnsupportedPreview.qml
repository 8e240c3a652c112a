import QtQuick
import Kelpbox

// For a file the demo drive cannot show.
Flickable {
    id: root
    objectName: "unsupported-preview"
    property int fileType: 12
    contentHeight: Math.max(height, column.implicitHeight + 32)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        width: Math.min(root.width - 32, 420)
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(16, (root.height - implicitHeight) / 2)
        spacing: 8
        FileTypeIcon {
            objectName: "unsupported-icon"
            anchors.horizontalCenter: parent.horizontalCenter
            fileType: root.fileType
            size: 56
        }
        Item { width: 1; height: 8 }
        AppText {
            width: parent.width
            text: "No preview available"
            textStyle: "titleMedium"
            horizontalAlignment: Text.AlignHCenter
        }
        AppText {
            width: parent.width
            text: "Download to open this file."
            color: App.theme.muted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
