import QtQuick
import Kelpbox

// A thin bar: filled to `value` (0..1) when above 0, else a sliding stripe.
Item {
    id: root
    property real value: 0
    property color color: App.theme.brand
    property color trackColor: App.theme.alpha(color, 0.2)
    readonly property bool determinate: value > 0
    implicitHeight: 3
    clip: true

    Rectangle { anchors.fill: parent; color: root.trackColor; radius: height / 2 }
    Rectangle {
        objectName: "progress-fill"
        visible: root.determinate
        width: parent.width * Math.min(1, root.value)
        height: parent.height
        radius: height / 2
        color: root.color
    }
    Rectangle {
        id: stripe
        visible: !root.determinate
        width: parent.width * 0.3
        height: parent.height
        radius: height / 2
        color: root.color
        NumberAnimation on x {
            from: -stripe.width
            to: root.width
            duration: 1100
            loops: Animation.Infinite
            running: stripe.visible
        }
    }
}
