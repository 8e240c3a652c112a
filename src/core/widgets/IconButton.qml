import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

Item {
    id: root
    property string icon
    property string tooltip
    property real iconSize: 20
    property color color: App.theme.muted
    signal tapped()
    implicitWidth: 40
    implicitHeight: 40
    Accessible.role: Accessible.Button
    Accessible.name: tooltip

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: mouse.pressed ? App.theme.alpha(App.theme.text, 0.1)
             : mouse.containsMouse ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
    }
    Icon { anchors.centerIn: parent; name: root.icon; size: root.iconSize; color: root.color }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
    AppToolTip {
        text: root.tooltip
        shown: (mouse.containsMouse || root.activeFocus) && root.tooltip !== ""
    }
}
