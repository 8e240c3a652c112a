import QtQuick
import Kelpbox

// Guards every page with the app lock. While locked the pages stay mounted
// with all their state but hidden and out of reach, and the lock screen
// covers the window, open dialogs, sheets and menus included; as a modal
// popup above them all (only the authentication dialog goes over it) it also
// keeps every shortcut from reaching what lies under it.
Item {
    id: gate
    default property alias content: holder.data

    AppLockState {
        id: lock
        guard: true
        screen: lockScreen.contentItem
        dialog: authDialog.contentItem ? authDialog.contentItem.parent : null
    }

    Item {
        id: holder
        objectName: "lock-guarded"
        anchors.fill: parent
        visible: !lock.locked
        enabled: !lock.locked
    }

    // A start in the locked state asks once, after the first frame.
    Connections {
        target: gate.Window.window
        enabled: lock.locked
        function onFrameSwapped() { lock.promptAtStart() }
    }

    LockScreen {
        id: lockScreen
        lock: lock
        visible: lock.locked
        unlockShown: !authDialog.visible
    }

    // Where the system asks for the user's credential: to unlock, and to turn the lock on.
    AuthDialog { id: authDialog; keepBelow: lock.locked ? lockScreen.headingBottom : -1 }
}
