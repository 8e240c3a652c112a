import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Which kinds of file download by themselves on one kind of network. Each
// switch applies at once; the sheet stays until dismissed.
Drawer {
    id: root
    property bool wifi: true
    signal finished(var value)

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: Math.min(column.implicitHeight + 32, (parent ? parent.height : 0) * 0.85)
    modal: true
    focus: true
    onClosed: finished(null)
    onOpened: rows.itemAt(0).forceActiveFocus()

    StorageSettings { id: storage }
    readonly property var kinds: root.wifi ? storage.wifiKinds : storage.mobileKinds

    background: Rectangle {
        color: App.theme.surface
        radius: 20
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: parent.color }
    }
    contentItem: Item {
        Column {
            id: column
            width: Math.min(parent.width - 48, 560)
            x: (parent.width - width) / 2
            y: 16
            spacing: 4
            Rectangle {
                width: 36; height: 4; radius: 2
                color: App.theme.alpha(App.theme.text, 0.2)
                anchors.horizontalCenter: parent.horizontalCenter
            }
            AppText {
                objectName: "auto-sheet-title"
                text: root.wifi ? "Auto-download on Wi-Fi" : "Auto-download on mobile data"
                textStyle: "titleMedium"
                topPadding: 8
                bottomPadding: 8
            }
            Repeater {
                id: rows
                model: storage.autoDownloadKinds()
                SettingsSwitchRow {
                    required property var modelData
                    objectName: "auto-" + (root.wifi ? "wifi" : "mobile") + "-" + modelData.value
                    icon: modelData.icon
                    title: modelData.label
                    checked: root.kinds.indexOf(modelData.value) >= 0
                    onToggled: function(on) { storage.setAutoDownload(modelData.value, on, root.wifi) }
                }
            }
        }
    }
}
