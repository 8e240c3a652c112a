import QtQuick
import Kelpbox

// The round "New" button of toolbars: a brand circle with a soft glow and
// a white plus.
Tappable {
    id: root
    implicitWidth: 40
    implicitHeight: 40
    ringRadius: width / 2
    Accessible.name: "New"

    Shadow { target: face; strength: 0.7; radius: root.width / 2 }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: width / 2
        color: root.pressed ? Qt.darker(App.theme.brand, 1.12)
             : root.hovered ? Qt.lighter(App.theme.brand, 1.08) : App.theme.brand
        Icon { anchors.centerIn: parent; name: "add"; size: 18; color: "white" }
    }
    AppToolTip {
        text: "New"
        shown: root.hovered || root.activeFocus
    }
}
