import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A settings page: the title bar, then one scrolling column, centred and at
// most `maxContentWidth` wide, that ends with the bottom clearance.
Item {
    id: root
    property string title
    property var page: ({})
    property real maxContentWidth: 720
    property bool showHeader: true
    default property alias content: column.data
    readonly property bool framed: page.branch >= 0
    readonly property alias flickable: scroller
    readonly property alias contentColumn: column
    // A tab's page scrolls clear of what floats over the shell's foot; a page
    // pushed over the shell has nothing over its own.
    readonly property real footSpace: framed ? App.bottomClearance(root.Window.width, Music.current !== null) : App.bottomClearance()

    AppBackground { anchors.fill: parent; visible: !root.framed }

    // The control the keyboard moves to comes into view with its ring and
    // clear of what floats over the page's foot, as the mouse would find it.
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            if (InputMode.keyboard)
                root.reveal(root.Window.window.activeFocusItem)
        }
    }
    function reveal(item) {
        let inside = item
        while (inside && inside !== column)
            inside = inside.parent
        if (!inside || !item.visible)
            return
        const air = 8 // the ring stands 3 outside, with room to breathe
        const hidden = Math.max(0, root.footSpace - 16)
        const top = item.mapToItem(scroller.contentItem, 0, 0).y - air
        const bottom = top + item.height + 2 * air
        let y = scroller.contentY
        if (top < y)
            y = top
        else if (bottom > y + scroller.height - hidden)
            y = bottom - scroller.height + hidden
        scroller.contentY = Math.max(0, Math.min(y, scroller.contentHeight - scroller.height))
    }

    PageHeader {
        id: header
        visible: root.showHeader
        height: visible ? implicitHeight : 0
        anchors.left: parent.left
        anchors.right: parent.right
        title: root.title
        showBack: !root.framed
    }
    Flickable {
        id: scroller
        objectName: "settings-page-scroller"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: column.height + 16 + root.footSpace
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        Column {
            id: column
            width: Math.min(root.maxContentWidth, root.width - 32)
            x: (root.width - width) / 2
            y: 8
            spacing: 20
        }
    }
}
