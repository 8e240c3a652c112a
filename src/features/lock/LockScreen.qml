import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The page shown while the app is locked, above everything else the window holds.
Popup {
    id: root
    property AppLockState lock: null
    // Where the logo and title end, in the window: the authentication dialog opens below them.
    readonly property real headingBottom: column.y + title.y + title.height
    // Whether "Unlock" shows: not under the authentication dialog, which has its own way on.
    property bool unlockShown: true

    // Popups live in the window's overlay whatever their parent: over every page and popup.
    x: 0
    y: 0
    z: 100000
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    padding: 0
    onOpened: unlockButton.forceActiveFocus()

    background: AppBackground {}
    contentItem: Item {
        objectName: "lock-screen"
        // Every key stops here while locked.
        Keys.onPressed: function(event) { event.accepted = true }
        Column {
            id: column
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 360)
            spacing: 20
            KelpboxLogo { size: 72; anchors.horizontalCenter: parent.horizontalCenter }
            AppText {
                id: title
                objectName: "lock-title"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Kelpbox is locked"
                textStyle: "headlineSmall"
                pixelSize: 26
                weight: Font.Bold
            }
            GradientButton {
                id: unlockButton
                objectName: "lock-unlock"
                width: 160
                label: "Unlock"
                icon: "fingerprint"
                anchors.horizontalCenter: parent.horizontalCenter
                // Hidden without moving the heading above it.
                opacity: root.unlockShown ? 1 : 0
                enabled: root.unlockShown
                onTapped: if (root.lock) root.lock.unlock()
            }
        }
    }
}
