import QtQuick
import Kelpbox

// A titled card of the settings page; its content stacks at the start.
Column {
    id: root
    property string title
    default property alias content: body.data
    width: parent ? parent.width : 0
    spacing: 8

    AppText {
        text: root.title
        textStyle: "titleSmall"
        color: App.theme.muted
        leftPadding: 4
    }
    Rectangle {
        width: root.width
        height: body.height + 24
        radius: 14
        color: App.theme.surface
        border.width: 1
        border.color: App.theme.border
        Column {
            id: body
            x: 16
            y: 12
            width: parent.width - 32
            spacing: 4
        }
    }
}
