import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The storage channel is found or made.
Column {
    id: root
    objectName: "signin-finishing"
    property var screen
    readonly property var st: screen.st
    width: parent ? parent.width : 0

    SignInHeader {
        icon: "cloud_sync"
        title: "Setting up your drive…"
        subtitle: "Creating a private \"Kelpbox Storage\" channel in your Telegram. This only takes a moment."
    }
    Item { width: 1; height: 28 }
    BusyIndicator {
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.st.busy
        running: visible
        palette.dark: App.theme.brand
    }
    // Setting up failed: the back action leaves, and the next attempt starts afresh.
    SignInFieldError {
        objectName: "finishing-error"
        error: root.st.error
        horizontalAlignment: Text.AlignHCenter
    }
}
