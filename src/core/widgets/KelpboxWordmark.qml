import QtQuick
import Kelpbox

Row {
    id: root
    property real size: 28
    spacing: size * 0.35
    Accessible.role: Accessible.StaticText
    Accessible.name: "Kelpbox"
    KelpboxLogo { size: root.size; anchors.verticalCenter: parent.verticalCenter }
    Row {
        anchors.verticalCenter: parent.verticalCenter
        Text {
            text: "Kelp"
            font.family: App.theme.fontFamily
            font.pixelSize: 22
            font.weight: 800
            color: App.theme.text
        }
        Text {
            text: "box"
            font.family: App.theme.fontFamily
            font.pixelSize: 22
            font.weight: 500
            color: App.theme.alpha(App.theme.text, 0.6)
        }
    }
}
