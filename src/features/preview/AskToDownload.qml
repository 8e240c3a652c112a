import QtQuick
import Kelpbox

// Why a file waits, and the button that lets it download.
Flickable {
    id: root
    property var file: null
    property var hold: null
    property bool playLabel: false
    property bool dark: false
    objectName: "ask-to-download"
    contentHeight: Math.max(height, column.implicitHeight + 32)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        width: Math.min(root.width - 48, 420)
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(16, (root.height - implicitHeight) / 2)
        spacing: 12
        FileTypeIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            fileType: root.file ? root.file.type : 12
            size: 48
            color: root.dark ? "white" : App.fileTypeColor(fileType, App.theme.text)
        }
        AppText {
            width: parent.width
            text: root.file ? root.file.name : ""
            textStyle: "titleMedium"
            color: root.dark ? "white" : App.theme.text
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            maximumLineCount: 2
        }
        AppText {
            objectName: "hold-message"
            width: parent.width
            text: root.hold ? root.hold.message : ""
            color: root.dark ? Qt.rgba(1, 1, 1, 0.7) : App.theme.muted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 4 }
        GradientButton {
            objectName: "approve-download"
            anchors.horizontalCenter: parent.horizontalCenter
            width: 240
            icon: root.playLabel ? "play_arrow" : "download"
            label: (root.playLabel ? "Play" : "Download") + " · " + App.formatBytes(root.file ? root.file.size : 0)
            onTapped: App.approveDownload(root.file.id)
            Component.onCompleted: forceActiveFocus()
        }
    }
}
