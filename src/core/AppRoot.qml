import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Window
import Kelpbox

// The application root: the window, the theme and the router, with every
// page inside the picture-in-picture stage and then the app lock gate.
ApplicationWindow {
    id: window
    objectName: "appRoot"
    width: 1180
    height: 760
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Kelpbox"
    color: App.theme.background
    font.family: App.theme.fontFamily
    // Read once here so that the watch on the keyboard starts with the
    // window: made on first use instead, it would miss the first key (a
    // focus ring reads it only once something has the focus).
    readonly property bool keyboardDriven: InputMode.keyboard
    // Read by the snack bars, which stand above what floats over the page's foot.
    readonly property real snackBarFloor: routes.snackBarFloor

    PipStage {
        anchors.fill: parent
        AppLockGate {
            anchors.fill: parent
            RouterView { id: routes; anchors.fill: parent }
        }
    }

    // Whoever asks for the drive's passphrase (the sync banner among them) gets the unlock dialog.
    Connections {
        target: App
        function onUnlockDialogRequested() { SecurityFlows.showUnlockDialog(window.contentItem) }
    }

    // The back action: Escape, Alt+Left and the mouse's back button.
    Shortcut {
        sequences: [StandardKey.Back, "Esc"]
        onActivated: BackActions.handle(App.router)
    }
    TapHandler {
        acceptedButtons: Qt.BackButton
        onTapped: BackActions.handle(App.router)
    }
    // To the search field of the screen on show.
    Shortcut {
        sequence: StandardKey.Find
        onActivated: FindActions.handle()
    }
}
