import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Connecting a bot. Pairing arrives with its own issue; until then the sheet
// explains itself and closes without a session (false).
Popup {
    id: root
    objectName: "botConnectSheet"
    property bool connected: false
    signal finished(bool connected)

    modal: true
    focus: true
    width: Math.min(480, parent ? parent.width - 32 : 480)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    padding: 24
    onAboutToShow: connected = false
    onClosed: finished(connected)
    background: Rectangle { color: App.theme.surface; radius: 14; border.width: 1; border.color: App.theme.border }

    contentItem: Column {
        width: root.availableWidth
        spacing: 12
        AppText { textStyle: "titleLarge"; text: "Connect a Telegram bot"; width: parent.width }
        AppText {
            width: parent.width
            wrapMode: Text.WordWrap
            color: App.theme.muted
            text: "Bot pairing is still being built. Look around with sample files in the meantime."
        }
        AppButton {
            objectName: "bot-sheet-close"
            kind: "text"
            text: "Close"
            anchors.right: parent.right
            onClicked: root.close()
        }
    }
}
