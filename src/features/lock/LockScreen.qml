import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The page shown while the app is locked, above everything else the window holds.
Popup {
    id: root
    property AppLockState lock: null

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
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 360)
            spacing: 20
            KelpboxLogo { size: 72; anchors.horizontalCenter: parent.horizontalCenter }
            AppText {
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
                onTapped: if (root.lock) root.lock.unlock()
            }
        }
    }
}
