import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The current folder's subfolders and files as cards or rows. Only the files
// that scroll into view get a delegate; each folder and view mode keeps its
// own scroll offset. Pulling past the top syncs the drive.
Item {
    id: root
    readonly property BrowserState browser: DriveFlows.browser
    readonly property string key: browser.currentFolderId + "/" + (browser.gridView ? "grid" : "list")
    property var offsets: ({})
    property string shownKey: ""
    property bool refreshing: false

    DriveItemsModel { id: folders; objectName: "content-folders"; provider: "currentFoldersProvider" }
    DriveItemsModel { id: files; objectName: "content-files"; provider: "currentFilesProvider" }
    readonly property bool ready: folders.loaded && files.loaded
    readonly property bool empty: ready && folders.count === 0 && files.count === 0

    SkeletonGrid {
        visible: !root.ready
        y: 8
        width: root.width
        tileCount: 8
        maxTileWidth: 190
        tileHeight: 148
    }
    EmptyState {
        objectName: "files-empty"
        visible: root.empty
        anchors.fill: parent
        icon: "folder_open"
        title: "No files here"
        message: "Upload something, or bring in files you already have in Kelpbox."
        primaryLabel: "Upload"
        primaryAction: function() { root.browser.pickAndUploadFile(root.browser.currentFolderId) }
        secondaryLabel: "Add from Kelpbox"
        secondaryAction: function() { DriveFlows.addFromDrive(root, root.browser.currentFolderId) }
    }

    Loader {
        id: body
        anchors.fill: parent
        visible: root.ready && !root.empty
        sourceComponent: root.browser.gridView ? gridComponent : listComponent
        opacity: 1
        onLoaded: root.restoreOffset()
    }
    // A folder or view change cross-fades the body in.
    NumberAnimation { id: fade; target: body; property: "opacity"; from: 0; to: 1; duration: 180 }
    onKeyChanged: {
        if (shownKey !== "" && body.item)
            offsets[shownKey] = body.item.contentY
        fade.restart()
        restoreOffset()
    }
    function restoreOffset() {
        shownKey = key
        if (body.item)
            body.item.contentY = (offsets[key] !== undefined ? offsets[key] : body.item.originY)
    }
    function openFolder(folderId) { App.browser.openFolder(folderId) }

    // A pull past the top runs a sync; the spinner stays until it ends.
    function pulled(view) {
        if (refreshing || view.contentY > view.originY - 64)
            return
        refreshing = true
        App.fileActions.sync().then(function() { root.refreshing = false })
    }
    BusyIndicator {
        objectName: "files-refreshing"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        running: root.refreshing
        visible: running
    }

    // Drag-select: in selection mode a press held for 250 ms starts a run.
    DragSelectRegion {
        id: dragSelect
        objectName: "drag-select"
        models: [folders, files]
        region: body
        flickable: body.item
    }
    MouseArea {
        objectName: "drag-select-area"
        anchors.fill: body
        enabled: root.browser.selectionMode && body.visible
        pressAndHoldInterval: 250
        onClicked: function(mouse) {
            const id = dragSelect.idAt(mouse.x, mouse.y)
            if (id !== "")
                App.selection.toggle(id)
        }
        onPressAndHold: function(mouse) { dragSelect.begin(mouse.x, mouse.y) }
        onPositionChanged: function(mouse) { if (dragSelect.active) dragSelect.move(mouse.x, mouse.y) }
        onReleased: dragSelect.end()
        onCanceled: dragSelect.end()
    }

    component FolderSection: Column {
        id: section
        property bool asGrid: true
        width: parent ? parent.width : 0
        readonly property int columns: Math.max(1, Math.ceil(width / (190 + 16)))
        readonly property real tileWidth: (width - (columns - 1) * 16) / columns
        SectionHeader { visible: folders.count > 0; width: section.width; title: "Folders" }
        Item { visible: folders.count > 0; width: 1; height: 8 }
        Grid {
            visible: section.asGrid && folders.count > 0
            columns: section.columns
            spacing: 16
            Repeater {
                model: section.asGrid ? folders : null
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
                model: section.asGrid ? null : folders
                FolderListTile {
                    required itemId
                    required name
                    width: section.width
                    onTapped: root.openFolder(itemId)
                }
            }
        }
        Item { visible: folders.count > 0; width: 1; height: 24 }
        SectionHeader { visible: files.count > 0; width: section.width; title: "Files" }
        Item { visible: files.count > 0; width: 1; height: 8 }
    }

    Component {
        id: gridComponent
        GridView {
            id: grid
            objectName: "files-grid"
            readonly property int columns: Math.max(1, Math.ceil(width / (200 + 16)))
            readonly property real tileWidth: (width - (columns - 1) * 16) / columns
            width: root.width
            clip: true
            // Each cell carries the gap to its right; the last column's gap lies outside.
            rightMargin: -16
            cellWidth: tileWidth + 16
            cellHeight: 188 + 16
            boundsBehavior: Flickable.DragOverBounds
            keyNavigationEnabled: true
            focus: true
            ScrollBar.vertical: ScrollBar {}
            header: FolderSection { width: grid.width; asGrid: true }
            footer: Item { width: 1; height: App.bottomClearance() }
            model: files
            onDragEnded: root.pulled(grid)
            onCurrentItemChanged: if (activeFocus && currentItem) currentItem.forceActiveFocus()
            delegate: Item {
                required property string itemId
                required property string name
                required property var parentId
                required property int fileType
                required property string typeLabel
                required property string sizeLabel
                required property bool hasThumbnail
                required property bool isEncrypted
                width: grid.cellWidth
                height: grid.cellHeight
                FileCard {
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
            objectName: "files-list"
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            keyNavigationEnabled: true
            focus: true
            ScrollBar.vertical: ScrollBar {}
            header: FolderSection { width: list.width; asGrid: false }
            footer: Item { width: 1; height: App.bottomClearance() }
            model: files
            onDragEnded: root.pulled(list)
            onCurrentItemChanged: if (activeFocus && currentItem) currentItem.forceActiveFocus()
            delegate: FileListTile {
                required itemId
                required name
                required fileType
                required typeLabel
                required sizeLabel
                required isEncrypted
                width: list.width
            }
        }
    }
}
