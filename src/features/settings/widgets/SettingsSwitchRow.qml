import QtQuick
import Kelpbox

// A settings row with a switch. The switch shows `checked` as its owner
// binds it; a tap or Enter asks for the other value through `toggled`.
SettingsRow {
    id: root
    property bool checked: false
    signal toggled(bool on)
    onTapped: toggled(!checked)

    Rectangle {
        objectName: root.objectName !== "" ? root.objectName + "-track" : ""
        width: 44
        height: 26
        radius: 13
        anchors.verticalCenter: parent.verticalCenter
        color: root.checked ? App.theme.brand : App.theme.alpha(App.theme.text, 0.18)
        opacity: root.enabled ? 1 : 0.5
        Behavior on color { ColorAnimation { duration: 120 } }
        Rectangle {
            width: 20
            height: 20
            radius: 10
            y: 3
            x: root.checked ? parent.width - width - 3 : 3
            color: "white"
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }
    }
}
