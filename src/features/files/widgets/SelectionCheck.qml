import QtQuick
import Kelpbox

// The round check mark of a selected item.
Rectangle {
    id: root
    property bool selected: false
    property real diameter: 22
    width: diameter
    height: diameter
    radius: diameter / 2
    color: selected ? App.theme.brand : "transparent"
    border.width: 1.5
    border.color: selected ? App.theme.brand : App.theme.alpha(App.theme.text, 0.5)
    scale: selected ? 1.0 : 0.9
    Behavior on scale { NumberAnimation { duration: 160 } }
    Icon {
        anchors.centerIn: parent
        visible: root.selected
        name: "check"
        size: root.diameter * 0.64
        color: "white"
    }
}
