import QtQuick
import Kelpbox

// The folder menu's header in its sheet form.
Row {
    spacing: 12
    Rectangle {
        width: 44; height: 44; radius: 8
        color: Qt.rgba(0x3A / 255, 0x93 / 255, 0x84 / 255, 0.14)
        Icon { anchors.centerIn: parent; name: "folder"; size: 22; color: "#3A9384" }
    }
    AppText {
        anchors.verticalCenter: parent.verticalCenter
        width: 240
        text: DriveFlows.menuFolderName
        elide: Text.ElideRight
        textStyle: "titleSmall"
    }
}
