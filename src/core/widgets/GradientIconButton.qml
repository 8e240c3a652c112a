import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A round brand button with a plus: the compact "New".
Item {
    id: root
    signal tapped()
    implicitWidth: 40
    implicitHeight: 40
    Accessible.role: Accessible.Button
    Accessible.name: "New"

    Shadow { target: face; strength: 0.7; radius: 20 }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: width / 2
        color: mouse.pressed ? Qt.darker(App.theme.brand, 1.12) : App.theme.brand
        Icon { anchors.centerIn: parent; name: "add"; size: 18; color: "white" }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
    ToolTip.visible: mouse.containsMouse
    ToolTip.text: "New"
    ToolTip.delay: 600
}
