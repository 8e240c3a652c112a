import QtQuick
import Kelpbox

// The narrow layout's navigation: a frosted bar with a notch that holds the round "New" button.
Item {
    id: root
    objectName: "bottomBar"
    implicitHeight: 60 + 8

    NotchedBar {
        id: bar
        pad: 32
        x: 16 - pad
        y: -pad
        width: root.width - 32 + 2 * pad
        height: 60 + 2 * pad
        notchRadius: 35
        cornerRadius: 20
        fillColor: App.theme.dark ? "#F0121218" : Qt.rgba(1, 1, 1, 0.92)
        strokeColor: App.theme.border
        shadows: [{ color: Qt.rgba(0, 0, 0, App.theme.dark ? 0.55 : 0.14), dy: 6, blur: 28 }]
    }
    Row {
        id: tiles
        x: 16 + 8
        y: 8
        width: root.width - 32 - 16
        readonly property real share: (width - 40) / 6
        Repeater {
            model: NavItems.tabs.slice(0, 3)
            BottomNavTile {
                required property var modelData
                required property int index
                width: tiles.share
                item: modelData
                selected: App.router.branchIndex === index
                onTapped: NavItems.selectTab(App.router, index)
            }
        }
        Item { width: 40; height: 44 }
        Repeater {
            model: NavItems.tabs.slice(3, 6)
            BottomNavTile {
                required property var modelData
                required property int index
                width: tiles.share
                item: modelData
                selected: App.router.branchIndex === index + 3
                onTapped: NavItems.selectTab(App.router, index + 3)
            }
        }
    }
    BottomNavFab {
        size: 52
        x: root.width / 2 - size / 2
        y: -size / 2
    }
}
