import QtQuick
import Kelpbox

// The folders and files of one folder of the drive, as the demo drive lists
// them: a grid of folder cards, then the files as rows.
Column {
    id: root
    property string folderId: ""
    property int fileLimit: -1
    property string foldersTitle: "Folders"
    property string filesTitle: "Files"
    // Files from the whole drive rather than this folder alone.
    property bool filesAnywhere: false
    spacing: 0

    DriveItemsModel {
        id: folders
        provider: "allFoldersProvider"
        filterByFolder: true
        folderId: root.folderId
    }
    DriveItemsModel {
        id: files
        provider: "allFilesProvider"
        filterByFolder: !root.filesAnywhere
        folderId: root.folderId
        limit: root.fileLimit
    }
    readonly property bool loading: !folders.loaded || !files.loaded
    readonly property string error: folders.error || files.error

    SkeletonGrid {
        visible: root.loading && root.error === ""
        width: root.width
        tileCount: 4
        maxTileWidth: 190
        tileHeight: 148
    }
    EmptyState {
        visible: root.error !== ""
        width: root.width
        height: 260
        icon: "cloud_off"
        title: "Couldn't load your drive"
        message: root.error
    }
    EmptyState {
        visible: !root.loading && root.error === "" && folders.count === 0 && files.count === 0
        width: root.width
        height: 260
        icon: "folder_open"
        title: "Nothing here yet"
    }

    SectionHeader {
        visible: !root.loading && folders.count > 0
        width: root.width
        title: root.foldersTitle
        // Hidden headers leave the column by themselves. The height must not
        // follow `visible`: that turns false on a tab that is not shown, and
        // the page would shrink under its scroll position.
        height: 40
        AppText { textStyle: "labelMedium"; text: folders.count + (folders.count === 1 ? " folder" : " folders") }
    }
    Item { width: 1; height: folders.count > 0 && !root.loading ? 8 : 0 }
    Grid {
        id: grid
        visible: !root.loading
        readonly property int cols: Math.max(1, Math.ceil((root.width + 16) / (220 + 16)))
        columns: cols
        spacing: 12
        Repeater {
            model: folders
            FolderTile {
                width: (root.width - (grid.cols - 1) * 12) / grid.cols
            }
        }
    }
    Item { width: 1; height: folders.count > 0 && !root.loading ? 28 : 0 }
    SectionHeader {
        visible: !root.loading && files.count > 0
        width: root.width
        title: root.filesTitle
        height: 40
    }
    Repeater {
        model: root.loading ? null : files
        FileRow {
            width: root.width
        }
    }
}
