import QtQuick
import Kelpbox

// The narrow layout's navigation: a frosted bar with a notch that holds the round "New" button.
Item {
    id: root
    objectName: "bottomBar"
    // What the bar lies over, blurred through its frosted fill.
    property Item backdrop: null
    readonly property bool blurred: backdrop !== null && GraphicsInfo.shaderType === GraphicsInfo.RhiShader
    implicitHeight: 60 + 8

    // Bottom to top: the shadow of the outline, the blurred backdrop, the
    // frosted fill with its hairline, the tiles.
    NotchedBar {
        pad: 32
        x: 16 - pad
        y: -pad
        width: root.width - 32 + 2 * pad
        height: 60 + 2 * pad
        notchRadius: 35
        cornerRadius: 20
        fillColor: "transparent"
        strokeColor: "transparent"
        shadows: [{ color: Qt.rgba(0, 0, 0, App.theme.dark ? 0.55 : 0.14), dy: 6, blur: 28 }]
    }
    Item {
        x: 16
        width: root.width - 32
        height: 60
        Loader {
            objectName: "backdropBlur"
            anchors.fill: parent
            active: root.blurred
            sourceComponent: Item {
                // A painted item is a texture of its own, which the mask can
                // only take on the render thread: wrapped, it is drawn into one.
                Item {
                    id: outline
                    anchors.fill: parent
                    visible: false
                    NotchedBar {
                        anchors.fill: parent
                        pad: 0
                        notchRadius: 35
                        cornerRadius: 20
                        fillColor: "white"
                        strokeColor: "transparent"
                    }
                }
                BackdropBlur {
                    anchors.fill: parent
                    backdrop: root.backdrop
                    mask: outline
                }
            }
        }
        NotchedBar {
            objectName: "bottomBarFill"
            // A pixel of room, so that the hairline is not cut at the edges.
            pad: 1
            x: -pad
            y: -pad
            width: parent.width + 2 * pad
            height: parent.height + 2 * pad
            notchRadius: 35
            cornerRadius: 20
            fillColor: root.blurred ? App.theme.frosted : App.theme.frostedFallback
            strokeColor: App.theme.border
        }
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
