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
        AppText {
            text: "Kelp"
            textStyle: "titleLarge"
            weight: 800
        }
        AppText {
            text: "box"
            textStyle: "titleLarge"
            weight: 500
            color: App.theme.alpha(App.theme.text, 0.6)
        }
    }
}
