import QtQuick
import Kelpbox

// A round progress mark: filled to `value` (0..1) when above 0, else a
// turning arc that says something is under way.
Item {
    id: root
    property real value: 0
    property real size: 40
    property color color: App.theme.brand
    property real lineWidth: 3
    readonly property bool determinate: value > 0
    implicitWidth: size
    implicitHeight: size
    width: size
    height: size

    ArcItem {
        anchors.fill: parent
        strokeWidth: root.lineWidth
        color: root.color
        trackColor: Qt.rgba(root.color.r, root.color.g, root.color.b, 0.25)
        rotation: root.determinate ? 0 : spin.angle
        span: root.determinate ? Math.min(1, root.value) : 0.25
    }
    QtObject {
        id: spin
        property real angle: 0
    }
    NumberAnimation {
        target: spin
        property: "angle"
        from: 0
        to: 360
        duration: 900
        loops: Animation.Infinite
        running: !root.determinate && root.visible
    }
}
