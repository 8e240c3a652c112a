import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The song's place: a slider that holds the dragged value until the player
// has moved there, the time played and the time left.
Column {
    id: root
    // The slider's value while held (0..1); -1 otherwise.
    property real dragValue: -1
    readonly property real total: Music.durationMs
    readonly property real value: dragValue >= 0 ? dragValue : total <= 0 ? 0 : Math.max(0, Math.min(1, Music.elapsedMs / total))
    readonly property real shown: Math.round(total * value)
    spacing: 2

    Slider {
        id: slider
        objectName: "seek-bar"
        width: parent.width
        enabled: root.total > 0
        from: 0
        to: 1
        value: root.value
        onMoved: root.dragValue = value
        onPressedChanged: {
            if (pressed) {
                root.dragValue = value
                return
            }
            if (root.dragValue < 0)
                return
            const target = Math.round(root.dragValue * root.total)
            Music.seek(target).then(function() {
                if (root)
                    root.dragValue = -1
            })
        }
        background: Rectangle {
            x: slider.leftPadding
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: slider.availableWidth
            height: 4
            radius: 2
            color: Qt.rgba(1, 1, 1, 0.2)
            Rectangle { width: slider.visualPosition * parent.width; height: parent.height; radius: 2; color: "white" }
        }
        handle: Rectangle {
            visible: slider.enabled
            x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
            y: slider.topPadding + slider.availableHeight / 2 - height / 2
            width: slider.pressed ? 16 : 12
            height: width
            radius: width / 2
            color: "white"
        }
    }
    Item {
        width: parent.width
        height: elapsed.implicitHeight
        AppText {
            id: elapsed
            objectName: "seek-elapsed"
            text: Viewers.formatPlaybackTime(root.shown)
            color: Qt.rgba(1, 1, 1, 0.7)
            textStyle: "labelMedium"
        }
        AppText {
            objectName: "seek-remaining"
            anchors.right: parent.right
            text: root.total > 0 ? "-" + Viewers.formatPlaybackTime(root.total - root.shown) : "--:--"
            color: Qt.rgba(1, 1, 1, 0.7)
            textStyle: "labelMedium"
        }
    }
}
