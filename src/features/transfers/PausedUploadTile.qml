import QtQuick
import Kelpbox

// An interrupted upload: how much of it is stored, "Resume" and "Discard".
Rectangle {
    id: root
    required property var paused // {id, name, fraction, text}
    required property TransfersModel transfers
    objectName: "paused-" + paused.id
    height: 64
    radius: 10
    color: App.theme.alpha(App.theme.brand, 0.07)

    function resume() {
        const host = Menus.host(root)
        const name = root.paused.name
        root.transfers.resume(root.paused.id).then(function(result) {
            if (result && result.ok && result.value === false)
                SnackBars.show(host, "Pick the same file (" + name + ") to resume.")
        })
    }

    Icon { id: icon; x: 16; anchors.verticalCenter: parent.verticalCenter; name: "pause_circle"; size: 24; color: App.theme.brand }
    Column {
        x: icon.x + icon.width + 16
        width: parent.width - x - 8 - 2 * 40 - 8
        anchors.verticalCenter: parent.verticalCenter
        AppText { width: parent.width; text: root.paused.name; elide: Text.ElideRight }
        Item { width: 1; height: 4 }
        ProgressLine { width: parent.width; value: root.paused.fraction; tint: App.theme.brand }
        Item { width: 1; height: 2 }
        AppText { objectName: "paused-text"; width: parent.width; textStyle: "bodySmall"; text: root.paused.text }
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        IconButton {
            objectName: "paused-resume"
            icon: "play_arrow"
            tooltip: "Resume"
            color: App.theme.brand
            onTapped: root.resume()
        }
        IconButton {
            objectName: "paused-discard"
            icon: "close"
            tooltip: "Discard"
            onTapped: App.fileActions.discardPausedUpload(root.paused.id)
        }
    }
}
