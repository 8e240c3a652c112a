import QtQuick
import Kelpbox

// The favourite folders and files, in the shared view mode. A folder opens
// in the Files tab.
Item {
    id: root
    objectName: "FavoritesScreen"
    property var page: ({})

    DriveItemsModel { id: folders; objectName: "favorite-folders"; provider: "favoritesProvider.folders" }
    DriveItemsModel { id: files; objectName: "favorite-files"; provider: "favoritesProvider.files" }
    // Loading until both lists have had a value; a failure before then keeps the placeholder.
    readonly property bool ready: folders.loaded && files.loaded
    readonly property bool empty: ready && folders.count === 0 && files.count === 0

    function openFolder(folderId) {
        App.browser.openFolder(folderId)
        App.router.go("/files")
    }

    TabHeader {
        id: header
        x: 24
        y: 16
        width: root.width - 48
        title: "Favorites"
    }

    Item {
        x: 24
        y: header.y + header.height + 24
        width: root.width - 48
        height: root.height - y

        SkeletonGrid {
            objectName: "favorites-loading"
            visible: !root.ready
            width: parent.width
            height: parent.height
            scrolls: true
            tileCount: 8
            maxTileWidth: 190
            tileHeight: 148
        }
        EmptyState {
            objectName: "favorites-empty"
            visible: root.empty
            anchors.fill: parent
            icon: "star_border"
            title: "No favorites yet"
            message: "Star files and folders to find them here."
        }
        FoldersAndFilesView {
            id: view
            objectName: "favorites-view"
            visible: root.ready && !root.empty
            anchors.fill: parent
            folders: folders
            files: files
            openFolder: root.openFolder
            onGridChanged: fade.restart()
            NumberAnimation on opacity { id: fade; from: 0; to: 1; duration: 180; running: false }
        }
    }
}
