import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The frame of the passphrase dialogs: a title, scrolling content and a row
// of actions. It cannot be dismissed while busy.
Dialog {
    id: root
    property bool busy: false
    default property alias content: body.data
    property alias actions: actionRow.data
    // Plain JS, so that an answer arriving after the dialog went is dropped safely.
    readonly property var life: ({ alive: true })
    signal finished(var value)

    modal: true
    focus: true
    closePolicy: busy ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // Centred; a dialog built on this one may place itself otherwise.
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? (parent.height - height) / 2 : 0
    width: Math.min(460, (parent ? parent.width : 460) - 32)
    padding: 24
    onClosed: finished(null)
    Component.onDestruction: life.alive = false

    background: Rectangle { radius: 20; color: App.theme.panel; border.width: 1; border.color: App.theme.border }
    header: AppText {
        objectName: root.objectName + "-title"
        text: root.title
        textStyle: "titleLarge"
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        wrapMode: Text.Wrap
    }
    contentItem: Flickable {
        // The dialog's handle for tests: the popup itself is not an item.
        objectName: root.objectName
        implicitHeight: Math.min(body.implicitHeight, (root.parent ? root.parent.height : 600) - 220)
        contentHeight: body.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: body
            width: parent.width
            spacing: 14
        }
    }
    // The actions, right-aligned in the order they stand, which is the order Tab takes.
    footer: Item {
        implicitHeight: actionRow.implicitHeight
        Row {
            id: actionRow
            anchors.right: parent.right
            rightPadding: 24
            bottomPadding: 20
            spacing: 8
        }
    }
}
