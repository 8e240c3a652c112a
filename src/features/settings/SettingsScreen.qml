import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

Item {
    id: root
    objectName: "SettingsScreen"
    property var page: ({})

    PageHeader { id: header; width: parent.width; title: "Settings" }
    Flickable {
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: sections.height + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        Column {
            id: sections
            x: 24
            width: Math.min(640, parent.width - 48)
            spacing: 12
            SectionHeader { width: parent.width; title: "Telegram Storage" }
            TelegramStorageSection { }
        }
    }
}
