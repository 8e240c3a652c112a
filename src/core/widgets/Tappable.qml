import QtQuick
import Kelpbox

// Something the pointer taps and the keyboard reaches with Tab and activates
// with Enter or Space; a ring around `ringTarget` shows the keyboard focus.
Item {
    id: root
    signal tapped()
    property bool interactive: true
    property Item ringTarget: root
    property real ringRadius: 10
    // How far outside `ringTarget` the ring runs; below 0, inside it (in a
    // view that clips its rows).
    property real ringOffset: 3
    readonly property bool hovered: mouse.containsMouse
    readonly property bool pressed: mouse.pressed

    activeFocusOnTab: interactive
    Accessible.role: Accessible.Button
    Accessible.focusable: interactive
    Accessible.onPressAction: if (root.interactive) root.tapped()

    Keys.onPressed: function(event) {
        if (!root.interactive || event.isAutoRepeat)
            return
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            root.tapped()
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.interactive
        hoverEnabled: true
        cursorShape: root.interactive ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.tapped()
    }
    FocusRing {
        target: root.ringTarget
        targetRadius: root.ringRadius
        offset: root.ringOffset
        shown: root.activeFocus
    }
}
