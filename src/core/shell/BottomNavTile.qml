import QtQuick
import Kelpbox

Tappable {
    id: root
    property var item
    property bool selected: false
    objectName: "nav-tab-" + item.path
    implicitHeight: 44
    Accessible.name: item.label
    Accessible.checkable: true
    Accessible.checked: selected

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: root.pressed ? App.theme.alpha(App.theme.text, 0.06) : "transparent"
    }
    Icon {
        anchors.centerIn: parent
        name: root.selected ? root.item.selectedIcon : root.item.icon
        size: 22
        color: root.selected ? App.theme.brand : App.theme.alpha(App.theme.text, 0.55)
    }
    AppToolTip {
        text: root.item.label
        shown: root.hovered || root.activeFocus
    }
}
