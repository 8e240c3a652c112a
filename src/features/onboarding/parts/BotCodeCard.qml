import QtQuick
import Kelpbox

// The pairing code, large; a click or Enter copies exactly the code.
Tappable {
    id: root
    objectName: "bot-code-card"
    property string code
    implicitHeight: 64
    ringRadius: 12
    Accessible.name: "Copy the code " + code
    onTapped: {
        SignInService.copyText(code)
        SnackBars.show(root, "Code copied", { ms: 1000 })
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: App.theme.alpha(App.theme.brand, root.hovered ? 0.12 : 0.08)
    }
    Text {
        objectName: "bot-code"
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        text: root.code
        font.family: App.theme.fontFamily
        font.pixelSize: 24
        font.weight: 700
        font.letterSpacing: 2
        color: App.theme.brand
    }
    Icon {
        anchors.right: parent.right
        anchors.rightMargin: 20
        anchors.verticalCenter: parent.verticalCenter
        name: "content_copy"
        size: 20
        color: App.theme.brand
    }
}
