import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Every file of the drive, newest modification first, in sections by how
// long ago it changed. Cards or rows follow the shared view mode; in
// selection mode a held press drags a selection across the sections.
Item {
    id: root
    objectName: "RecentScreen"
    property var page: ({})
    readonly property bool grid: DriveFlows.browser.gridView
    readonly property int columns: Math.max(1, Math.ceil(list.width / (200 + 16)))
    readonly property real tileWidth: (list.width - (columns - 1) * 16) / columns

    RecentModel { id: recent; grid: root.grid; columns: root.columns }

    TabHeader {
        id: header
        x: 24
        y: 16
        width: root.width - 48
        title: "Recent"
    }

    Item {
        id: content
        x: 24
        y: header.y + header.height + 16
        width: root.width - 48
        height: root.height - y

        SkeletonGrid {
            visible: recent.loading
            width: parent.width
            height: parent.height
            scrolls: true
            tileCount: 8
            maxTileWidth: 190
            tileHeight: 148
        }
        EmptyState {
            objectName: "recent-empty"
            visible: recent.empty
            anchors.fill: parent
            icon: "history"
            title: "No recent files"
            message: "Files you open or edit will show up here."
        }
        ListView {
            id: list
            objectName: "recent-list"
            visible: !recent.loading && !recent.empty
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            ScrollBar.vertical: ScrollBar {}
            model: recent
            footer: Item { width: 1; height: App.bottomClearance(root.Window.width, Music.current !== null) }
            delegate: Item {
                id: row
                required property string kind
                required property string label
                required property var files
                required property bool first
                readonly property bool header: kind === "header"
                width: list.width
                height: header ? (first ? 0 : 24) + 40 + 8 : root.grid ? 188 + 16 : 52
                SectionHeader {
                    objectName: "recent-section"
                    visible: row.header
                    y: row.first ? 0 : 24
                    width: parent.width
                    height: 40
                    title: row.label
                }
                Row {
                    spacing: 16
                    Repeater {
                        model: !row.header && root.grid ? row.files : []
                        FileCard {
                            required property var modelData
                            width: root.tileWidth
                            height: 188
                            itemId: modelData.itemId
                            name: modelData.name
                            parentId: modelData.parentId
                            fileType: modelData.fileType
                            typeLabel: modelData.typeLabel
                            sizeLabel: modelData.sizeLabel
                            hasThumbnail: modelData.hasThumbnail
                            isEncrypted: modelData.isEncrypted
                        }
                    }
                }
                Repeater {
                    model: !row.header && !root.grid ? row.files : []
                    FileListTile {
                        required property var modelData
                        width: row.width
                        itemId: modelData.itemId
                        name: modelData.name
                        fileType: modelData.fileType
                        typeLabel: modelData.typeLabel
                        sizeLabel: modelData.sizeLabel
                        hasThumbnail: modelData.hasThumbnail
                        isEncrypted: modelData.isEncrypted
                    }
                }
            }
            // The view mode cross-fades the content.
            NumberAnimation on opacity { id: fade; from: 0; to: 1; duration: 180; running: false }
        }
        Connections {
            target: root
            function onGridChanged() { fade.restart() }
        }
        DragSelectArea {
            objectName: "recent-drag-select"
            anchors.fill: list
            enabled: DriveFlows.browser.selectionMode && list.visible
            ids: recent.ids
            listing: list
            flickable: list
            cardAt: root.cardAt
        }
    }

    // The draggable file card under a point of the list, if any.
    function cardAt(x, y) {
        let item = list
        let p = Qt.point(x, y)
        for (;;) {
            const child = item.childAt(p.x, p.y)
            if (!child)
                return null
            p = item.mapToItem(child, p.x, p.y)
            if (child.beginDrag !== undefined && child.dragSelectId !== undefined)
                return child
            item = child
        }
    }
}
