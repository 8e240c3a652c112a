import QtQuick
import Kelpbox

// A round, dark, see-through button over a picture.
Tappable {
    id: root
    property string icon
    property string tooltip
    implicitWidth: 44
    implicitHeight: 44
    ringRadius: width / 2
    opacity: interactive ? 1 : 0.35
    Accessible.name: tooltip

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: root.pressed ? Qt.rgba(0, 0, 0, 0.7) : root.hovered ? Qt.rgba(0, 0, 0, 0.6) : Qt.rgba(0, 0, 0, 0.45)
    }
    Icon { anchors.centerIn: parent; name: root.icon; size: 24; color: "white" }
    AppToolTip { text: root.tooltip; shown: (root.hovered || root.activeFocus) && root.interactive }
}
