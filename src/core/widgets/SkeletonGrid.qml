import QtQuick
import Kelpbox

// Placeholder tiles while a list loads; as high as its rows unless it scrolls itself.
Item {
    id: root
    property int tileCount: 8
    property real maxTileWidth: 190
    property real tileHeight: 148
    property bool scrolls: false
    readonly property int columns: Math.max(1, Math.ceil((width + 16) / (maxTileWidth + 16)))
    readonly property real tileWidth: (width - (columns - 1) * 16) / columns
    readonly property int rows: Math.ceil(tileCount / columns)
    implicitHeight: rows * tileHeight + Math.max(0, rows - 1) * 16

    Shimmer {
        id: sweep
        anchors.fill: parent
        Flickable {
            width: root.width
            height: root.height
            interactive: root.scrolls
            contentHeight: root.implicitHeight
            clip: root.scrolls
            Grid {
                columns: root.columns
                spacing: 16
                Repeater {
                    model: root.tileCount
                    Rectangle {
                        width: root.tileWidth
                        height: root.tileHeight
                        radius: 14
                        color: "transparent"
                        border.width: 1
                        border.color: App.theme.border
                        Column {
                            x: 16
                            y: 16
                            height: parent.height - 32
                            SkeletonBox { width: 40; height: 40; shimmer: sweep }
                            Item { width: 1; height: parent.height - 40 - 12 - 6 - 10 }
                            SkeletonBox { width: 100; height: 12; shimmer: sweep }
                            Item { width: 1; height: 6 }
                            SkeletonBox { width: 60; height: 10; shimmer: sweep }
                        }
                    }
                }
            }
        }
    }
}
