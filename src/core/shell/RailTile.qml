import QtQuick
import Kelpbox

Tappable {
    id: root
    property var item
    property bool selected: false
    objectName: "nav-tab-" + item.path
    implicitWidth: 56
    implicitHeight: 52
    ringTarget: box
    Accessible.name: item.label
    Accessible.checkable: true
    Accessible.checked: selected

    Rectangle {
        id: box
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        radius: 10
        color: root.selected ? App.theme.alpha(App.theme.brand, 0.12)
             : root.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
        Behavior on color { ColorAnimation { duration: 160 } }
        Icon {
            anchors.centerIn: parent
            name: root.selected ? root.item.selectedIcon : root.item.icon
            size: 20
            color: root.selected ? App.theme.brand : App.theme.alpha(App.theme.text, 0.6)
        }
    }
    AppToolTip {
        text: root.item.label
        shown: root.hovered || root.activeFocus
        beside: true
    }
}
