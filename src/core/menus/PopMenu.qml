import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A card of entries that grows out of its anchor's corner with a slight overshoot.
Popup {
    id: root
    property var anchor: ({ left: 0, top: 0, corner: "topLeft" })
    property var items: []
    property var chosen: null
    signal finished(var value)

    readonly property bool fromRight: anchor.right !== undefined && anchor.left === undefined
    x: fromRight ? parent.width - anchor.right - width : anchor.left
    y: anchor.top
    padding: 0
    modal: true
    dim: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    enter: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 130 }
            NumberAnimation { property: "scale"; from: 0; to: 1; duration: 260; easing.type: Easing.OutBack }
        }
    }
    exit: Transition {
        ParallelAnimation {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 130 }
            NumberAnimation { property: "scale"; from: 1; to: 0; duration: 260; easing.type: Easing.InBack }
        }
    }
    transformOrigin: fromRight ? Popup.TopRight : Popup.TopLeft

    onClosed: finished(chosen)

    background: Item {
        Shadow {
            target: card
            layers: [{ color: Qt.rgba(0, 0, 0, App.theme.dark ? 0.45 : 0.14), dy: 10, blur: 28 }]
            pad: 40
        }
        Rectangle {
            id: card
            anchors.fill: parent
            radius: 14
            color: App.theme.panel
            border.width: 1
            border.color: App.theme.border
        }
    }
    contentItem: Column {
        topPadding: 4
        bottomPadding: 4
        width: Math.max(180, implicitWidth)
        Repeater {
            model: root.items
            delegate: Rectangle {
                required property var modelData
                objectName: "pop-menu-" + modelData.value
                width: Math.max(180, row.implicitWidth + 32)
                height: row.implicitHeight + 24
                color: mouse.containsMouse ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
                Row {
                    id: row
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Icon {
                        name: modelData.icon || ""
                        size: 18
                        color: App.theme.alpha(App.theme.text, 0.7)
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppText {
                        text: modelData.label
                        textStyle: "bodyMedium"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                MouseArea {
                    id: mouse
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: { root.chosen = modelData.value; root.close() }
                }
            }
        }
    }
}
