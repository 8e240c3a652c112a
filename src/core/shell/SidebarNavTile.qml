import QtQuick
import Kelpbox

Tappable {
    id: root
    property var item
    property bool selected: false
    objectName: "nav-tab-" + item.path
    implicitWidth: 216
    implicitHeight: box.height + 4
    ringTarget: box
    Accessible.name: item.label
    Accessible.checkable: true
    Accessible.checked: selected

    Rectangle {
        id: box
        width: parent.width
        height: 40
        radius: 10
        color: root.selected ? App.theme.alpha(App.theme.brand, 0.12)
             : root.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
        Behavior on color { ColorAnimation { duration: 160 } }
        Row {
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8
            Icon {
                name: root.selected ? root.item.selectedIcon : root.item.icon
                size: 19
                color: root.selected ? App.theme.brand : App.theme.alpha(App.theme.text, 0.6)
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                text: root.item.label
                textStyle: "bodyMedium"
                weight: root.selected ? 600 : 500
                color: root.selected ? App.theme.brand : App.theme.text
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
