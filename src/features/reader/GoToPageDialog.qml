import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Asks for a page number. Gives the entered text on "Go" (or Enter), null otherwise.
Dialog {
    id: root
    property int currentPage: 1
    property int pageCount: 1
    property var answer: null
    signal finished(var value)

    title: "Go to page"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(340, (parent ? parent.width : 340) - 32)
    padding: 24
    onOpened: field.forceActiveFocus()
    onClosed: finished(answer)

    function go() {
        answer = field.text
        close()
    }

    background: Rectangle { radius: 20; color: App.theme.panel; border.width: 1; border.color: App.theme.border }
    header: AppText { text: root.title; textStyle: "titleLarge"; leftPadding: 24; topPadding: 24 }
    contentItem: Column {
        spacing: 8
        AppTextField {
            id: field
            objectName: "go-to-page-field"
            width: parent.width
            text: String(root.currentPage)
            inputMethodHints: Qt.ImhDigitsOnly
            validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
            onAccepted: root.go()
            Component.onCompleted: selectAll()
        }
        AppText {
            objectName: "go-to-page-range"
            text: "1 – " + root.pageCount
            color: App.theme.muted
            textStyle: "bodySmall"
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
            AppButton { objectName: "go-to-page-cancel"; kind: "text"; height: 40; text: "Cancel"; onClicked: root.close() }
            AppButton { objectName: "go-to-page-go"; kind: "filled"; height: 40; text: "Go"; onClicked: root.go() }
        }
    }
}
