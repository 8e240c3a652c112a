import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The round "New" button in the bar's notch; its plus turns into a cross while the menu is open.
Item {
    id: root
    objectName: "bottomNavFab"
    property real size: 52
    property bool open: false
    width: size
    height: size
    Accessible.role: Accessible.Button
    Accessible.name: "New"

    Shadow { target: face; strength: 0.7; radius: root.size / 2 }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: width / 2
        color: mouse.pressed ? Qt.darker(App.theme.brand, 1.12) : App.theme.brand
        Icon {
            anchors.centerIn: parent
            name: "add"
            size: root.size * 0.45
            color: "white"
            rotation: root.open ? 45 : 0
            Behavior on rotation { NumberAnimation { duration: 220; easing.type: Easing.OutBack } }
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.handleTap()
    }
    AppToolTip {
        text: "New"
        shown: (mouse.containsMouse || root.activeFocus) && !root.open
    }

    function handleTap() {
        root.open = true
        const host = Menus.host(root)
        const centre = root.mapToItem(host, root.width / 2, 0)
        Menus.showPopMenu(root, { left: undefined, right: host.width - centre.x - 90, top: centre.y - 8 - 4 * 48,
                                  corner: "topRight" },
                          NavItems.newActions, function(value) { root.open = false })
    }
}
