import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The current folder's subfolders and files as cards or rows. Only the files
// that scroll into view get a delegate; each folder and view mode keeps its
// own scroll offset. Pulling past the top syncs the drive. Tab and Shift+Tab
// go through the folders, then the files, in the order shown.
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

    // Clips the listing, with room at the sides for the focus ring of an item
    // in the first or the last column.
    Item {
        x: -4
        width: root.width + 8
        height: root.height
        clip: true
        Loader {
            id: body
            x: 4
            width: root.width
            height: root.height
            visible: root.ready && !root.empty
            sourceComponent: root.browser.gridView ? gridComponent : listComponent
            opacity: 1
            onLoaded: root.restoreOffset()
        }
    }
    // A folder or view change cross-fades the body in.
    NumberAnimation { id: fade; target: body; property: "opacity"; from: 0; to: 1; duration: 180 }
    onKeyChanged: {
        fade.restart()
        restoreOffset()
    }
    // A view records its offset only while it shows the key it was restored
    // to, so the motion of a view being replaced or refilled is not kept.
    // Offsets count from the top of the listing: the folders above the files
    // change in height (a folder added, another width), the top stays the top.
    function remember(mode, view) {
        if (shownKey === browser.currentFolderId + "/" + mode)
            offsets[shownKey] = view.contentY - view.originY
    }
    function restoreOffset() {
        shownKey = key
        const view = body.item
        if (!view)
            return
        view.contentY = view.originY + (offsets[key] !== undefined ? offsets[key] : 0)
        view.atTop = view.contentY <= view.originY + 0.5
    }
    // The folders sit in the view's header, above the first file: when the
    // header grows or shrinks the view keeps the files where they were, which
    // at the top would hide the header's first rows. A view at its top stays
    // at its top; one scrolled down keeps its files in place.
    function keepTop(view) {
        if (view.atTop && !view.moving && Math.abs(view.contentY - view.originY) > 0.5)
            view.contentY = view.originY
    }
    function openFolder(folderId) { App.browser.openFolder(folderId) }

    // A pull of 64 past the top runs a sync; the spinner stays until it ends.
    readonly property real pullDistance: body.item ? Math.max(0, body.item.originY - body.item.contentY) : 0
    function pulled(view) {
        if (refreshing || view.contentY > view.originY - 64)
            return
        refreshing = true
        App.fileActions.sync().then(function() { root.refreshing = false })
    }
    PullIndicator {
        anchors.horizontalCenter: parent.horizontalCenter
        y: 8
        progress: Math.min(1, root.pullDistance / 64)
        refreshing: root.refreshing
    }

    // ---- the keyboard ------------------------------------------------------

    readonly property int itemCount: folders.count + files.count
    function within(item, ancestor) {
        for (let i = item; i; i = i.parent)
            if (i === ancestor)
                return true
        return false
    }
    // Item `index` of the listing, folders first, given the focus.
    function focusItemAt(index) {
        const view = body.item
        if (!view || index < 0 || index >= itemCount)
            return
        if (index < folders.count)
            view.headerItem.focusAt(index)
        else
            focusFile(index - folders.count)
    }
    function focusItem(id) {
        const folder = folders.indexOf(id)
        const file = files.indexOf(id)
        focusItemAt(folder >= 0 ? folder : file >= 0 ? folders.count + file : -1)
    }
    // Tab from item `index`: the next one, or on past the listing.
    function step(index, forward) {
        const next = index + (forward ? 1 : -1)
        if (next >= 0 && next < itemCount) {
            focusItemAt(next)
            return
        }
        const view = body.item
        let out = view.nextItemInFocusChain(forward)
        for (let i = 0; out && within(out, view) && i < 10000; ++i)
            out = out.nextItemInFocusChain(forward)
        if (out)
            out.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
    }
    // Tab comes in at the first item and Shift+Tab at the last, whichever
    // item the view happens to hold first.
    property bool focusInside: false
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const item = root.Window.activeFocusItem
            const inside = !!item && !!body.item && root.within(item, body.item)
            const entering = inside && !root.focusInside
            root.focusInside = inside
            if (entering && InputMode.tabStep !== 0)
                root.focusItemAt(InputMode.tabStep > 0 ? 0 : root.itemCount - 1)
        }
    }
    // A menu action on the item with the focus; a renamed item keeps the
    // focus, and after a move to the Trash the next item takes it.
    function actOnFocused(action) {
        const item = root.Window.activeFocusItem
        if (!item || !body.item || !within(item, body.item) || typeof item.act !== "function")
            return
        const id = item.itemId
        const folder = folders.indexOf(id)
        const index = folder >= 0 ? folder : folders.count + files.indexOf(id)
        item.act(action, function() {
            if (action === "delete")
                root.focusItemAt(Math.min(index, root.itemCount - 1))
            else
                root.focusItem(id)
        })
    }
    function selectAll() {
        const ids = []
        for (let i = 0; i < folders.count; ++i)
            ids.push(folders.get(i).itemId)
        for (let i = 0; i < files.count; ++i)
            ids.push(files.get(i).itemId)
        App.selection.enter()
        App.selection.replace(ids)
    }

    DragSelectArea {
        id: selectArea
        objectName: "drag-select-area"
        anchors.fill: parent
        enabled: root.browser.selectionMode && body.visible
        models: [folders, files]
        listing: body
        flickable: body.item
        cardAt: root.fileCardAt
    }
    // The file card under a point of the listing, in grid mode.
    function fileCardAt(x, y) {
        const grid = body.item
        if (!root.browser.gridView || !grid)
            return null
        const p = body.mapToItem(grid.contentItem, x, y)
        const cell = grid.itemAt(p.x, p.y)
        if (!cell || !cell.card)
            return null
        const q = body.mapToItem(cell.card, x, y)
        return cell.card.contains(q) ? cell.card : null
    }

    component FolderSection: Column {
        id: section
        property bool asGrid: true
        width: parent ? parent.width : 0
        readonly property int columns: Math.max(1, Math.ceil(width / (190 + 16)))
        readonly property real tileWidth: (width - (columns - 1) * 16) / columns
        SectionHeader { objectName: "files-folders-heading"; visible: folders.count > 0; width: section.width; title: "Folders" }
        Item { visible: folders.count > 0; width: 1; height: 8 }
        Grid {
            visible: section.asGrid && folders.count > 0
            columns: section.columns
            spacing: 16
            Repeater {
                id: cards
                model: section.asGrid ? folders : null
                FolderCard {
                    required property int index
                    required itemId
                    required name
                    width: section.tileWidth
                    height: 128
                    onTapped: root.openFolder(itemId)
                    Keys.onTabPressed: root.step(index, true)
                    Keys.onBacktabPressed: root.step(index, false)
                    Keys.onLeftPressed: section.focusAt(index - 1)
                    Keys.onRightPressed: section.focusAt(index + 1)
                    Keys.onUpPressed: section.focusAt(index - section.columns)
                    Keys.onDownPressed: section.focusAt(index + section.columns)
                }
            }
        }
        Column {
            visible: !section.asGrid
            width: section.width
            Repeater {
                id: rows
                model: section.asGrid ? null : folders
                FolderListTile {
                    required property int index
                    required itemId
                    required name
                    width: section.width
                    onTapped: root.openFolder(itemId)
                    Keys.onTabPressed: root.step(index, true)
                    Keys.onBacktabPressed: root.step(index, false)
                    Keys.onUpPressed: section.focusAt(index - 1)
                    Keys.onDownPressed: section.focusAt(index + 1)
                }
            }
        }
        Item { visible: folders.count > 0; width: 1; height: 24 }
        SectionHeader { objectName: "files-files-heading"; visible: files.count > 0; width: section.width; title: "Files" }
        Item { visible: files.count > 0; width: 1; height: 8 }

        // Past the last folder the focus goes on to the first file.
        function focusAt(index) {
            if (index < 0)
                return
            if (index >= folders.count) {
                if (files.count > 0)
                    root.focusFile(0)
                return
            }
            const item = (asGrid ? cards : rows).itemAt(index)
            root.reveal(item)
            item.forceActiveFocus()
        }
        // Coming up from the files: the last folder, or the one above in a grid.
        function focusFromBelow(column) {
            const last = folders.count - 1
            if (last < 0)
                return
            const rowStart = last - last % columns
            focusAt(asGrid ? Math.min(rowStart + column, last) : last)
        }
    }

    // Scrolls the body just enough to show `item`.
    function reveal(item) {
        const view = body.item
        const top = item.mapToItem(view.contentItem, 0, 0).y
        if (top < view.contentY)
            view.contentY = top - 8
        else if (top + item.height > view.contentY + view.height)
            view.contentY = top + item.height - view.height + 8
    }
    function focusFile(index) {
        const view = body.item
        view.currentIndex = index
        view.positionViewAtIndex(index, ListView.Contain)
        const cell = view.itemAtIndex(index)
        if (cell)
            (cell.card || cell).forceActiveFocus()
    }

    Component {
        id: gridComponent
        GridView {
            id: grid
            objectName: "files-grid"
            readonly property int columns: Math.max(1, Math.ceil(width / (200 + 16)))
            readonly property real tileWidth: (width - (columns - 1) * 16) / columns
            width: root.width
            // Each cell carries the gap to its right; the last column's gap lies outside.
            rightMargin: -16
            cellWidth: tileWidth + 16
            cellHeight: 188 + 16
            boundsBehavior: Flickable.DragOverBounds
            keyNavigationEnabled: true
            focus: true
            ScrollBar.vertical: ScrollBar {}
            header: FolderSection { width: grid.width; asGrid: true }
            // The grid moves the focus among the files; up from their first row goes to the folders.
            Keys.priority: Keys.AfterItem
            Keys.onUpPressed: if (currentIndex < columns) headerItem.focusFromBelow(currentIndex)
            footer: Item { width: 1; height: App.bottomClearance(root.Window.width, Music.current !== null) }
            model: files
            onDragEnded: root.pulled(grid)
            // Whether it shows its top (see keepTop).
            property bool atTop: true
            onContentYChanged: {
                atTop = contentY <= originY + 0.5
                root.remember("grid", grid)
            }
            onOriginYChanged: root.keepTop(grid)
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
                // The view hands the focus to its current cell (after a rename
                // that moves the file, say): the card takes it.
                onActiveFocusChanged: if (activeFocus) card.forceActiveFocus()
                FileCard {
                    id: card
                    // The arrows go on from whichever card has the focus.
                    onActiveFocusChanged: if (activeFocus) grid.currentIndex = parent.index
                    Keys.onTabPressed: root.step(folders.count + parent.index, true)
                    Keys.onBacktabPressed: root.step(folders.count + parent.index, false)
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
            boundsBehavior: Flickable.DragOverBounds
            keyNavigationEnabled: true
            focus: true
            ScrollBar.vertical: ScrollBar {}
            header: FolderSection { width: list.width; asGrid: false }
            Keys.priority: Keys.AfterItem
            Keys.onUpPressed: if (currentIndex === 0) headerItem.focusFromBelow(0)
            footer: Item { width: 1; height: App.bottomClearance(root.Window.width, Music.current !== null) }
            model: files
            onDragEnded: root.pulled(list)
            // Whether it shows its top (see keepTop).
            property bool atTop: true
            onContentYChanged: {
                atTop = contentY <= originY + 0.5
                root.remember("list", list)
            }
            onOriginYChanged: root.keepTop(list)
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
                Keys.onTabPressed: root.step(folders.count + index, true)
                Keys.onBacktabPressed: root.step(folders.count + index, false)
            }
        }
    }
}
