import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A card of entries that grows out of its anchor's corner with a slight
// overshoot. Up and Down move the highlight, Enter or Space choose, Escape
// or a tap outside dismiss. The pointer highlights an entry only once it
// really moves: entries that grow or slide under a resting pointer stay plain.
Popup {
    id: root
    property var anchor: ({ left: 0, top: 0, corner: "topLeft" })
    property var items: []
    property int currentIndex: -1
    property var chosen: null
    signal finished(var value)

    // Where the pointer was last seen, in window coordinates.
    property point pointer: Qt.point(0, 0)
    property bool pointerSeen: false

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

    function choose(index) {
        if (index < 0 || index >= items.length)
            return
        chosen = items[index].value
        close()
    }

    // The pointer over entry `index` at (x, y) of `item`.
    function pointerAt(item, x, y, index) {
        const p = item.mapToItem(null, x, y)
        if (pointerSeen && (Math.abs(p.x - pointer.x) >= 1 || Math.abs(p.y - pointer.y) >= 1))
            currentIndex = index
        pointer = p
        pointerSeen = true
    }

    // The anchor's button moves with the window; without it the menu goes.
    function follow() {
        if (!opened || !anchor.follow)
            return
        if (!anchor.item || !anchor.item.visible || !anchor.item.Window.window)
            close()
        else
            anchor = anchor.follow(anchor.item)
    }
    Connections {
        target: root.parent
        function onWidthChanged() { Qt.callLater(root.follow) }
        function onHeightChanged() { Qt.callLater(root.follow) }
    }

    background: Item {
        Shadow {
            target: card
            layers: [{ color: Qt.rgba(0, 0, 0, App.theme.dark ? 0.45 : 0.14), dy: 10, blur: 28 }]
            pad: 40
        }
        Rectangle {
            id: card
            objectName: "pop-menu-card"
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
        focus: true
        Keys.onPressed: function(event) {
            const n = root.items.length
            if (event.key === Qt.Key_Down) {
                root.currentIndex = (root.currentIndex + 1) % n
            } else if (event.key === Qt.Key_Up) {
                root.currentIndex = root.currentIndex <= 0 ? n - 1 : root.currentIndex - 1
            } else if (event.key === Qt.Key_Home) {
                root.currentIndex = 0
            } else if (event.key === Qt.Key_End) {
                root.currentIndex = n - 1
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                root.choose(root.currentIndex)
            } else {
                return
            }
            event.accepted = true
        }
        Repeater {
            model: root.items
            delegate: Rectangle {
                id: entry
                required property var modelData
                required property int index
                readonly property bool highlighted: root.currentIndex === index
                objectName: "pop-menu-" + modelData.value
                width: Math.max(180, row.implicitWidth + 32)
                height: row.implicitHeight + 24
                color: highlighted ? App.theme.alpha(App.theme.text, 0.05) : "transparent"
                Accessible.role: Accessible.MenuItem
                Accessible.name: modelData.label
                Row {
                    id: row
                    x: 16
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Icon {
                        objectName: "entry-icon"
                        name: entry.modelData.icon || ""
                        size: 18
                        color: App.theme.alpha(App.theme.text, 0.7)
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    AppText {
                        objectName: "entry-label"
                        text: entry.modelData.label
                        textStyle: "bodyMedium"
                        anchors.verticalCenter: parent.verticalCenter
                    }
                }
                MouseArea {
                    id: hit
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onPositionChanged: function(mouse) { root.pointerAt(hit, mouse.x, mouse.y, entry.index) }
                    onClicked: root.choose(entry.index)
                }
            }
        }
    }
}
