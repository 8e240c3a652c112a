import QtQuick
import Kelpbox

// The round "New" button in the bar's notch; its plus turns into a cross
// while the menu is open.
Tappable {
    id: root
    objectName: "bottomNavFab"
    property real size: 52
    property bool open: false
    width: size
    height: size
    ringRadius: size / 2
    Accessible.name: "New"
    onTapped: handleTap()

    Shadow { target: face; strength: 0.7; radius: root.size / 2 }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: width / 2
        color: root.pressed ? Qt.darker(App.theme.brand, 1.12) : App.theme.brand
        Icon {
            anchors.centerIn: parent
            name: "add"
            size: root.size * 0.45
            color: "white"
            rotation: root.open ? 45 : 0
            Behavior on rotation { NumberAnimation { duration: 220; easing.type: Easing.OutBack } }
        }
    }
    AppToolTip {
        text: "New"
        shown: (root.hovered || root.activeFocus) && !root.open
    }

    // The menu opens above the button, its right edge past the button's
    // centre, and follows the button when the window changes.
    function anchorAbove(item) {
        const host = Menus.host(item)
        const centre = item.mapToItem(host, item.width / 2, 0)
        return { left: undefined, right: host.width - centre.x - 90, top: centre.y - 8 - 4 * 48,
                 corner: "topRight", item: item, follow: anchorAbove }
    }

    function handleTap() {
        root.open = true
        Menus.showPopMenu(root, anchorAbove(root), NavItems.newActions, function() {
            if (root)
                root.open = false
        })
    }
}
