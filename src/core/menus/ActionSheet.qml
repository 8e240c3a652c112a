import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The narrow form of the adaptive action menu: a bottom sheet with a header.
Drawer {
    id: root
    property var actions: []
    property Component header: null
    property real menuX: 0
    property real menuY: 0
    property var chosen: null
    signal finished(var value)

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: Math.min(column.implicitHeight + 16, (parent ? parent.height : 0) * 0.85)
    modal: true
    onClosed: finished(chosen)

    background: Rectangle {
        color: App.theme.surface
        radius: 20
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: parent.color }
    }
    contentItem: Flickable {
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            width: parent.width
            topPadding: 12
            Rectangle {
                width: 36; height: 4; radius: 2
                color: App.theme.alpha(App.theme.text, 0.2)
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Item { width: 1; height: 12 }
            Loader {
                x: 24
                width: parent.width - 48
                sourceComponent: root.header
                active: root.header !== null
            }
            Item { width: 1; height: root.header ? 8 : 0 }
            Rectangle { width: parent.width; height: 1; color: App.theme.border }
            Repeater {
                model: root.actions
                delegate: Rectangle {
                    required property var modelData
                    objectName: "sheet-action-" + modelData.value
                    width: column.width
                    height: 56
                    readonly property color tint: modelData.destructive ? App.theme.red : App.theme.text
                    color: mouse.pressed ? App.theme.alpha(App.theme.text, 0.06) : "transparent"
                    Row {
                        x: 24
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 16
                        Icon { name: modelData.icon || ""; size: 24; color: parent.parent.tint }
                        AppText {
                            text: modelData.label
                            textStyle: "bodyLarge"
                            color: parent.parent.tint
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    MouseArea {
                        id: mouse
                        anchors.fill: parent
                        onClicked: { root.chosen = modelData.value; root.close() }
                    }
                }
            }
            Item { width: 1; height: 8 }
        }
    }
}
