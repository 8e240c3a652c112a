import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The narrow form of the adaptive action menu: a bottom sheet with a header
// that stays while the entries under it scroll. Up and Down move the
// highlight, Enter or Space choose, Escape dismisses.
Drawer {
    id: root
    property var actions: []
    property Component header: null
    property real menuX: 0
    property real menuY: 0
    property int currentIndex: -1
    property var chosen: null
    signal finished(var value)
    // The window has grown past the width for sheets.
    signal widened()

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: Math.min(fixed.implicitHeight + entries.implicitHeight, maxHeight)
    readonly property real maxHeight: (parent ? parent.height : 0) * 0.85
    modal: true
    focus: true
    onClosed: finished(chosen)

    property bool handedOver: false
    Connections {
        target: root.parent
        function onWidthChanged() {
            if (root.visible && !root.handedOver && root.parent.width >= 600) {
                root.handedOver = true
                root.widened()
            }
        }
    }

    function choose(index) {
        if (index < 0 || index >= actions.length)
            return
        chosen = actions[index].value
        close()
    }

    background: Rectangle {
        color: App.theme.surface
        radius: 20
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: parent.color }
    }
    contentItem: Item {
        focus: true
        Keys.onPressed: function(event) {
            const n = root.actions.length
            if (event.key === Qt.Key_Down) {
                root.currentIndex = (root.currentIndex + 1) % n
            } else if (event.key === Qt.Key_Up) {
                root.currentIndex = root.currentIndex <= 0 ? n - 1 : root.currentIndex - 1
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                root.choose(root.currentIndex)
                event.accepted = true
                return
            } else {
                return
            }
            event.accepted = true
            const row = rows.itemAt(root.currentIndex)
            if (row) {
                if (row.y < list.contentY)
                    list.contentY = row.y
                else if (row.y + row.height > list.contentY + list.height)
                    list.contentY = row.y + row.height - list.height
            }
        }
        Column {
            id: fixed
            width: parent.width
            topPadding: 12
            Rectangle {
                width: 36; height: 4; radius: 2
                color: App.theme.alpha(App.theme.text, 0.2)
                anchors.horizontalCenter: parent.horizontalCenter
            }
            Item { width: 1; height: 12 }
            Loader {
                objectName: "sheet-header"
                x: 24
                width: parent.width - 48
                sourceComponent: root.header
                active: root.header !== null
            }
            Item { width: 1; height: root.header ? 8 : 0 }
            Rectangle { width: parent.width; height: 1; color: App.theme.border }
        }
        Flickable {
            id: list
            objectName: "sheet-entries"
            anchors.top: fixed.bottom
            anchors.bottom: parent.bottom
            width: parent.width
            contentHeight: entries.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: entries
                width: list.width
                Repeater {
                    id: rows
                    model: root.actions
                    delegate: Rectangle {
                        id: entry
                        required property var modelData
                        required property int index
                        readonly property color tint: modelData.destructive ? App.theme.red : App.theme.text
                        objectName: "sheet-action-" + modelData.value
                        width: entries.width
                        height: 56
                        color: mouse.pressed || root.currentIndex === index ? App.theme.alpha(App.theme.text, 0.06)
                                                                             : "transparent"
                        Accessible.role: Accessible.MenuItem
                        Accessible.name: modelData.label
                        Row {
                            x: 24
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 16
                            Icon { name: entry.modelData.icon || ""; size: 24; color: entry.tint }
                            AppText {
                                text: entry.modelData.label
                                textStyle: "bodyLarge"
                                color: entry.tint
                                anchors.verticalCenter: parent.verticalCenter
                            }
                        }
                        MouseArea {
                            id: mouse
                            anchors.fill: parent
                            onClicked: root.choose(entry.index)
                        }
                    }
                }
                Item { width: 1; height: 8 }
            }
        }
    }
}
