import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Every picture of the drive, newest first, in sections by month. Rows are
// built only while on screen, so a large library stays light.
Item {
    id: root
    objectName: "PhotosScreen"
    property var page: ({})
    readonly property bool framed: page.branch >= 0
    readonly property real gap: 3
    readonly property real maxTile: 130
    readonly property real gridWidth: Math.max(0, list.width - 32)
    readonly property int columns: Math.max(1, Math.ceil((gridWidth + gap) / (maxTile + gap)))
    readonly property real tileSize: (gridWidth - (columns - 1) * gap) / columns

    // The one place a photo opens: the gallery pages through all photos,
    // newest first, so the month's other photos are its neighbours.
    function openPhoto(fileId) {
        App.router.push(App.router.previewPath(fileId, true))
    }

    AppBackground { anchors.fill: parent; visible: !root.framed }
    PhotoRowsModel { id: rows; columns: root.columns }

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        title: "Photos"
        showBack: !root.framed
    }

    SkeletonGrid {
        objectName: "photos-skeleton"
        visible: !rows.loaded
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        tileCount: 18
        maxTileWidth: 130
        tileHeight: 110
        scrolls: true
    }

    EmptyState {
        objectName: "photos-empty"
        visible: rows.loaded && rows.photoCount === 0
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        icon: "photo_library"
        title: "No photos yet"
        message: "Photos you upload to any folder show up here."
    }

    ListView {
        id: list
        objectName: "photos-list"
        visible: rows.loaded && rows.photoCount > 0
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        clip: true
        model: rows
        boundsBehavior: Flickable.DragOverBounds
        keyNavigationEnabled: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        footer: Item { width: 1; height: App.bottomClearance() }
        delegate: Item {
            id: rowItem
            required property string kind
            required property string title
            required property var files
            width: list.width
            height: kind === "header" ? 48 : root.tileSize + root.gap
            AppText {
                objectName: "photos-month"
                visible: rowItem.kind === "header"
                x: 16
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                text: rowItem.title
                textStyle: "titleMedium"
            }
            Row {
                visible: rowItem.kind === "tiles"
                x: 16
                spacing: root.gap
                Repeater {
                    model: rowItem.kind === "tiles" ? rowItem.files : []
                    Tappable {
                        id: tile
                        required property var modelData
                        objectName: "photo-tile-" + modelData.id
                        width: root.tileSize
                        height: root.tileSize
                        ringRadius: 4
                        Accessible.name: modelData.name
                        DriveImage {
                            anchors.fill: parent
                            fileId: tile.modelData.id
                            hasThumbnail: tile.modelData.hasThumbnail
                            fillMode: Image.PreserveAspectCrop
                            decodeWidth: 300
                            placeholderSize: 28
                        }
                        onTapped: root.openPhoto(modelData.id)
                    }
                }
            }
        }
    }
}
