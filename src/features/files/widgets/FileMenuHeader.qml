import QtQuick
import Kelpbox

// The file menu's header in its sheet form: the type's tile, the name, and
// the type, size and badges.
Row {
    id: root
    readonly property var file: DriveFlows.menuFile
    spacing: 12
    ItemFacts { id: facts; itemId: root.file.itemId || "" }
    Rectangle {
        width: 44; height: 44; radius: 8
        readonly property color tint: App.fileTypeColor(root.file.fileType || 12, App.theme.text)
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)
        FileTypeIcon { anchors.centerIn: parent; fileType: root.file.fileType || 12; size: 22 }
    }
    Column {
        anchors.verticalCenter: parent.verticalCenter
        width: 240
        AppText { width: parent.width; text: root.file.name || ""; elide: Text.ElideRight; textStyle: "titleSmall" }
        Row {
            spacing: 6
            AppText { textStyle: "bodySmall"; text: (root.file.typeLabel || "") + " · " + (root.file.sizeLabel || "") }
            FileStatusBadges {
                anchors.verticalCenter: parent.verticalCenter
                cached: facts.cached
                encrypted: !!root.file.isEncrypted
            }
        }
    }
}
