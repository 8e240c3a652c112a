import QtQuick
import Kelpbox

// What the pointer and the keyboard do on a listed item: a tap opens it (or
// flips it in selection mode), a secondary click, a long press, the Menu key
// or Shift+F10 open its menu outside selection mode, Enter opens it.
MouseArea {
    id: root
    property bool selectionMode: false
    signal open()
    signal toggle()
    // Window coordinates of where the menu should open.
    signal menu(real x, real y)

    anchors.fill: parent
    hoverEnabled: true
    acceptedButtons: Qt.LeftButton | Qt.RightButton
    cursorShape: Qt.PointingHandCursor
    onClicked: function(mouse) {
        if (mouse.button === Qt.RightButton) {
            if (!root.selectionMode)
                menuAt(mouse.x, mouse.y)
        } else if (root.selectionMode) {
            root.toggle()
        } else {
            root.parent.forceActiveFocus()
            root.open()
        }
    }
    onPressAndHold: function(mouse) {
        if (!root.selectionMode && mouse.button === Qt.LeftButton)
            menuAt(mouse.x, mouse.y)
    }
    function menuAt(x, y) {
        const p = root.mapToItem(null, x, y)
        root.menu(p.x, p.y)
    }
    // The item itself holds the focus and hands its key presses here.
    function handleKey(event) {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            root.selectionMode ? root.toggle() : root.open()
            event.accepted = true
        } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
            if (!root.selectionMode)
                menuAt(root.width / 2, root.height / 2)
            event.accepted = true
        } else if (event.key === Qt.Key_Space && root.selectionMode) {
            root.toggle()
            event.accepted = true
        }
    }
}
