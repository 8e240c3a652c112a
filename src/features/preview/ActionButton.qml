import QtQuick
import Kelpbox

// One entry of the preview's action bar: an icon over a one-line label.
Tappable {
    id: root
    property string icon
    property string label
    property bool toggled: false
    property color color: App.theme.text
    // Replaces the icon when given.
    property Component iconView: null
    implicitHeight: 60
    ringRadius: 12
    Accessible.name: label
    Accessible.checkable: toggled
    Accessible.checked: toggled

    Rectangle {
        anchors.fill: parent
        anchors.margins: 2
        radius: 12
        color: root.pressed ? App.theme.alpha(root.color, 0.12) : root.hovered ? App.theme.alpha(root.color, 0.06) : "transparent"
    }
    Column {
        anchors.centerIn: parent
        width: parent.width - 8
        spacing: 4
        Loader {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 22
            height: 22
            sourceComponent: root.iconView ? root.iconView : plainIcon
        }
        AppText {
            width: parent.width
            text: root.label
            textStyle: "labelMedium"
            color: root.color
            horizontalAlignment: Text.AlignHCenter
        }
    }
    Component {
        id: plainIcon
        Icon { name: root.icon; size: 22; color: root.color }
    }
}
