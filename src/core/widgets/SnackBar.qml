import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// One message at the bottom of the window, with an optional action. It goes
// when its time is up (unless persistent), when its action or close button is
// taken, or when another one replaces it.
Popup {
    id: root
    property string text
    property string actionLabel
    property var action: null
    property bool persistent: false
    property int duration: 4000
    signal finished()

    closePolicy: Popup.NoAutoClose
    modal: false
    focus: false
    // 24 above the window's foot, or 12 above what floats over the page's foot
    // (the window reads that from the page on show).
    readonly property real floor: {
        const window = parent ? parent.Window.window : null
        const reach = window && window.snackBarFloor !== undefined ? window.snackBarFloor : 0
        return reach > 0 ? reach + 12 : 24
    }
    x: Math.round(((parent ? parent.width : 0) - width) / 2)
    y: (parent ? parent.height : 0) - height - floor
    width: Math.min(560, (parent ? parent.width : 0) - 32)
    padding: 0
    onClosed: finished()

    background: Rectangle {
        radius: 10
        color: App.theme.text
    }
    contentItem: Item {
        objectName: "snack-bar"
        id: row
        implicitHeight: 48
        AppText {
            objectName: "snack-bar-text"
            x: 16
            width: row.width - x - buttons.width - 8
            anchors.verticalCenter: parent.verticalCenter
            text: root.text
            color: App.theme.background
            elide: Text.ElideRight
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            AppButton {
                objectName: "snack-bar-action"
                visible: root.actionLabel !== ""
                kind: "text"
                text: root.actionLabel
                onClicked: {
                    const act = root.action
                    root.close()
                    if (act)
                        act()
                }
            }
            IconButton {
                objectName: "snack-bar-close"
                visible: root.persistent
                icon: "close"
                tooltip: "Dismiss"
                color: App.theme.background
                onTapped: root.close()
            }
        }
    }
    Timer {
        running: root.opened && !root.persistent
        interval: root.duration
        onTriggered: root.close()
    }
}
