import QtQuick
import Kelpbox

Rectangle {
    property real iconSize: 28
    color: App.theme.dark ? "#22222A" : "#EDEDF3"
    Icon {
        anchors.centerIn: parent
        name: "image"
        size: parent.iconSize
        color: App.theme.alpha(App.theme.text, 0.3)
    }
}
