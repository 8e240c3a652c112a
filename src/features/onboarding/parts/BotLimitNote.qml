import QtQuick
import Kelpbox

// What a bot can't do, and (while no drive is connected) the way to the account instead.
Rectangle {
    id: root
    objectName: "bot-limit-note"
    property bool showAction: false
    signal action()
    implicitHeight: column.implicitHeight + 28
    radius: 10
    color: "transparent"
    border.width: 1
    border.color: App.theme.border

    Column {
        id: column
        x: 14
        y: 14
        width: parent.width - 28
        AppText { textStyle: "titleSmall"; text: "Good to know" }
        Item { width: 1; height: 4 }
        AppText {
            width: parent.width
            textStyle: "bodySmall"
            color: App.theme.text
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            text: "Bots can only receive files up to 20 MB. Bigger files you forward to the bot won't be added. "
                  + "Uploads from this app work at any size."
        }
        Item { width: 1; height: root.showAction ? 4 : 8 }
        AppButton {
            objectName: "bot-limit-use-account"
            visible: root.showAction
            kind: "text"
            leftPadding: 0
            text: "Sign in with your account instead"
            onClicked: root.action()
        }
    }
}
