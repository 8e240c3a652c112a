import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

Item {
    id: root
    property var item
    property bool selected: false
    signal tapped()
    objectName: "nav-tab-" + item.path
    implicitHeight: 44
    Accessible.role: Accessible.Button
    Accessible.name: item.label
    Accessible.checked: selected

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: mouse.pressed ? App.theme.alpha(App.theme.text, 0.06) : "transparent"
    }
    Icon {
        anchors.centerIn: parent
        name: root.selected ? root.item.selectedIcon : root.item.icon
        size: 22
        color: root.selected ? App.theme.brand : App.theme.alpha(App.theme.text, 0.55)
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
    AppToolTip {
        text: root.item.label
        shown: mouse.containsMouse || root.activeFocus
    }
}
