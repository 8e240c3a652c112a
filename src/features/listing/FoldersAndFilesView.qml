import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Found or favourite folders and files with the listing's cards or rows: a
// "Folders" section, then a "Files" section, in the shared view mode. Only
// the files that scroll into view get a delegate. Always scrollable; no
// drag-select.
Loader {
    id: root
    required property DriveItemsModel folders
    required property DriveItemsModel files
    property bool grid: DriveFlows.browser.gridView
    // Called with a folder's id when its card or row is tapped.
    property var openFolder: function(folderId) {}

    sourceComponent: grid ? gridComponent : listComponent

    component FolderSection: Column {
        id: section
        property bool asGrid: true
        readonly property int columns: Math.max(1, Math.ceil(width / (190 + 16)))
        readonly property real tileWidth: (width - (columns - 1) * 16) / columns
        SectionHeader { visible: root.folders.count > 0; width: section.width; height: 40; title: "Folders" }
        Item { visible: root.folders.count > 0; width: 1; height: 8 }
        Grid {
            visible: section.asGrid && root.folders.count > 0
            columns: section.columns
            spacing: 16
            Repeater {
                model: section.asGrid ? root.folders : null
                FolderCard {
                    required itemId
                    required name
                    width: section.tileWidth
                    height: 128
                    onTapped: root.openFolder(itemId)
                }
            }
        }
        Column {
            visible: !section.asGrid
            width: section.width
            Repeater {
                model: section.asGrid ? null : root.folders
                FolderListTile {
                    required itemId
                    required name
                    width: section.width
                    onTapped: root.openFolder(itemId)
                }
            }
        }
        Item { visible: root.folders.count > 0; width: 1; height: 24 }
        SectionHeader { visible: root.files.count > 0; width: section.width; height: 40; title: "Files" }
        Item { visible: root.files.count > 0; width: 1; height: 8 }
    }

    Component {
        id: gridComponent
        GridView {
            id: grid
            objectName: "results-grid"
            readonly property int columns: Math.max(1, Math.ceil(width / (200 + 16)))
            readonly property real tileWidth: (width - (columns - 1) * 16) / columns
            clip: true
            // Each cell carries the gap to its right; the last column's gap lies outside.
            rightMargin: -16
            cellWidth: tileWidth + 16
            cellHeight: 188 + 16
            boundsBehavior: Flickable.DragOverBounds
            keyNavigationEnabled: true
            ScrollBar.vertical: ScrollBar {}
            header: FolderSection { width: grid.width; asGrid: true }
            footer: Item { width: 1; height: App.bottomClearance(root.Window.width, Music.current !== null) }
            model: root.files
            onCurrentItemChanged: if (activeFocus && currentItem) currentItem.card.forceActiveFocus()
            delegate: Item {
                required property int index
                required property string itemId
                required property string name
                required property var parentId
                required property int fileType
                required property string typeLabel
                required property string sizeLabel
                required property bool hasThumbnail
                required property bool isEncrypted
                readonly property alias card: card
                width: grid.cellWidth
                height: grid.cellHeight
                FileCard {
                    id: card
                    onActiveFocusChanged: if (activeFocus) grid.currentIndex = parent.index
                    width: grid.tileWidth
                    height: 188
                    itemId: parent.itemId
                    name: parent.name
                    parentId: parent.parentId || ""
                    fileType: parent.fileType
                    typeLabel: parent.typeLabel
                    sizeLabel: parent.sizeLabel
                    hasThumbnail: parent.hasThumbnail
                    isEncrypted: parent.isEncrypted
                }
            }
        }
    }

    Component {
        id: listComponent
        ListView {
            id: list
            objectName: "results-list"
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            keyNavigationEnabled: true
            ScrollBar.vertical: ScrollBar {}
            header: FolderSection { width: list.width; asGrid: false }
            footer: Item { width: 1; height: App.bottomClearance(root.Window.width, Music.current !== null) }
            model: root.files
            onCurrentItemChanged: if (activeFocus && currentItem) currentItem.forceActiveFocus()
            delegate: FileListTile {
                required property int index
                required itemId
                required name
                required fileType
                required typeLabel
                required sizeLabel
                required isEncrypted
                required hasThumbnail
                width: list.width
                onActiveFocusChanged: if (activeFocus) list.currentIndex = index
            }
        }
    }
}
