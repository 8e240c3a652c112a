import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A yes-or-no question with a destructive confirm button. Gives true only
// when confirmed; the barrier and Escape give false.
Dialog {
    id: root
    property string message
    property string confirmLabel: "Move to Trash"
    property bool answer: false
    signal finished(var value)

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(420, (parent ? parent.width : 420) - 32)
    padding: 24
    onClosed: finished(answer)

    background: Rectangle { radius: 20; color: App.theme.panel; border.width: 1; border.color: App.theme.border }
    header: AppText {
        objectName: "confirm-dialog-title"
        text: root.title
        textStyle: "titleLarge"
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        wrapMode: Text.Wrap
    }
    contentItem: Flickable {
        objectName: "confirm-dialog"
        implicitHeight: Math.min(text.implicitHeight, 300)
        contentHeight: text.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        AppText { id: text; width: parent.width; text: root.message; wrapMode: Text.Wrap }
    }
    // Right-aligned in the order they stand, which is the order Tab takes.
    footer: Item {
        implicitHeight: actionRow.implicitHeight
        Row {
            id: actionRow
            anchors.right: parent.right
            rightPadding: 24
            bottomPadding: 20
            spacing: 8
            AppButton {
                objectName: "confirm-dialog-cancel"
                kind: "text"
                height: 40
                text: "Cancel"
                onClicked: root.close()
            }
            AppButton {
                objectName: "confirm-dialog-confirm"
                kind: "filled"
                height: 40
                text: root.confirmLabel
                background: Rectangle { radius: 10; color: App.theme.red }
                onClicked: { root.answer = true; root.close() }
            }
        }
    }
}
