import QtQuick
import Kelpbox

Tappable {
    id: root
    property string icon
    property string tooltip
    property real iconSize: 20
    property color color: App.theme.muted
    implicitWidth: 40
    implicitHeight: 40
    ringRadius: width / 2
    Accessible.name: tooltip

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: root.pressed ? App.theme.alpha(App.theme.text, 0.1)
             : root.hovered ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
    }
    Icon { anchors.centerIn: parent; name: root.icon; size: root.iconSize; color: root.color }
    AppToolTip {
        text: root.tooltip
        shown: (root.hovered || root.activeFocus) && root.tooltip !== ""
    }
}
