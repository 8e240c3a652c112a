import QtQuick
import Kelpbox

// Where a picture is not there (yet): a quiet box with a picture outline.
Rectangle {
    id: root
    property real iconSize: 32
    color: App.theme.dark ? "#22222A" : "#EDEDF3"
    Accessible.role: Accessible.Graphic
    Accessible.name: "No picture"

    Icon {
        anchors.centerIn: parent
        name: "outlined:image"
        size: root.iconSize
        color: App.theme.alpha(App.theme.text, 0.3)
    }
}
