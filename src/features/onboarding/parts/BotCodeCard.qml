import QtQuick
import Kelpbox

// The pairing code, large; a click or Enter copies exactly the code. The
// code is text like any other too: the mouse selects it, Ctrl+C copies that.
Tappable {
    id: root
    objectName: "bot-code-card"
    property string code
    implicitHeight: 64
    ringRadius: 12
    Accessible.name: "Copy the code " + code
    onTapped: copy()

    function copy() {
        SignInService.copyText(code)
        SnackBars.show(root, "Code copied", { ms: 1000 })
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: App.theme.alpha(App.theme.brand, root.hovered ? 0.12 : 0.08)
    }
    TextEdit {
        id: codeText
        objectName: "bot-code"
        x: 20
        anchors.verticalCenter: parent.verticalCenter
        text: root.code
        readOnly: true
        selectByMouse: true
        font.family: App.theme.fontFamily
        font.pixelSize: 24
        font.weight: 700
        font.letterSpacing: 2
        color: App.theme.brand
        selectionColor: App.theme.alpha(App.theme.brand, 0.3)
        selectedTextColor: App.theme.brand
        // A click that selects nothing copies, as on the rest of the card.
        TapHandler { onTapped: if (codeText.selectedText === "") root.copy() }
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
