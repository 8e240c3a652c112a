import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Asks for one name. Gives the trimmed text, or null when cancelled or blank.
Dialog {
    id: root
    property string initialText: ""
    property string fieldLabel: "Name"
    property string confirmLabel: "Rename"
    property var answer: null
    signal finished(var value)

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(400, (parent ? parent.width : 400) - 32)
    padding: 24
    onClosed: finished(answer)
    onOpened: { field.forceActiveFocus(); field.selectAll() }

    function confirm() {
        const name = field.text.trim()
        answer = name === "" ? null : name
        close()
    }

    background: Rectangle { radius: 20; color: App.theme.panel; border.width: 1; border.color: App.theme.border }
    header: AppText {
        objectName: "name-dialog-title"
        text: root.title
        textStyle: "titleLarge"
        leftPadding: 24
        topPadding: 24
    }
    contentItem: Flickable {
        objectName: "name-dialog"
        implicitHeight: Math.min(column.implicitHeight, 240)
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            width: parent.width
            spacing: 6
            AppText { text: root.fieldLabel; textStyle: "labelMedium" }
            AppTextField {
                id: field
                objectName: "name-dialog-field"
                width: parent.width
                text: root.initialText
                selectByMouse: true
                onAccepted: root.confirm()
            }
        }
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
                objectName: "name-dialog-cancel"
                kind: "text"
                text: "Cancel"
                height: 40
                onClicked: root.close()
            }
            GradientButton {
                objectName: "name-dialog-confirm"
                label: root.confirmLabel
                width: 110
                height: 40
                onTapped: root.confirm()
            }
        }
    }
}
