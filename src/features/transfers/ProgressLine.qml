import QtQuick
import Kelpbox

// A bar 4 high showing `value` (0..1); a value of 0 or less moves back and
// forth instead when `indeterminate` is set.
Item {
    id: root
    property real value: 0
    property color tint: App.theme.brand
    property bool indeterminate: false
    readonly property bool moving: indeterminate && value <= 0
    implicitHeight: 4
    height: 4
    clip: true

    Rectangle { anchors.fill: parent; radius: 2; color: App.theme.alpha(App.theme.text, 0.1) }
    Rectangle {
        objectName: "progress-fill"
        visible: !root.moving
        width: parent.width * Math.max(0, Math.min(1, root.value))
        height: parent.height
        radius: 2
        color: root.tint
    }
    Rectangle {
        id: runner
        objectName: "progress-runner"
        visible: root.moving
        width: parent.width * 0.3
        height: parent.height
        radius: 2
        color: root.tint
        NumberAnimation on x {
            running: root.moving && root.visible
            loops: Animation.Infinite
            from: -runner.width
            to: root.width
            duration: 1200
        }
    }
}
