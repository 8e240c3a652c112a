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

    // The speed dial fans out over the button; the chosen action runs for
    // the folder the Files screen shows.
    function handleTap() {
        root.open = true
        const centre = root.mapToItem(Menus.host(root), root.width / 2, root.height / 2)
        DriveFlows.showSpeedDialMenu(root, centre.x, centre.y, function(value) {
            // The button may have gone with the layout while the dial was open.
            if (!root)
                return
            root.open = false
            if (value && DriveFlows.mounted(root))
                DriveFlows.performNewUploadAction(root, value)
        })
    }
}
