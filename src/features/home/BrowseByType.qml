import QtQuick
import Kelpbox

// Five shortcuts into the drive's files by kind, with their counts. Images
// open the photos grid and audio the music library; the others open the
// Search tab on their category with an empty query.
Item {
    id: root
    objectName: "browse-by-type"
    required property HomeModel home
    readonly property var categories: [
        { name: "images", label: "Images", icon: "photo", color: "#3B9BE0" },
        { name: "videos", label: "Videos", icon: "movie", color: "#D9508F" },
        { name: "documents", label: "Documents", icon: "description", color: "#E09A36" },
        { name: "audio", label: "Audio", icon: "audiotrack", color: "#8B6CD9" },
        { name: "archives", label: "Archives", icon: "folder_zip", color: "#8A8A99" }
    ]
    readonly property bool shown: home.fileCount > 0
    height: shown ? header.height + 8 + 104 + 32 : 0
    visible: shown

    function open(category) {
        if (category === "audio") {
            App.router.push("/music")
        } else if (category === "images") {
            App.router.push("/photos")
        } else {
            App.search.setQuery("")
            App.search.setCategory(category)
            App.router.go("/search")
        }
    }

    SectionHeader { id: header; width: parent.width; height: 40; title: "Browse by type" }
    ListView {
        objectName: "browse-tiles"
        x: -24
        y: header.height + 8
        width: parent.width + 48
        height: 104
        orientation: ListView.Horizontal
        spacing: 8
        leftMargin: 24
        rightMargin: 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.categories
        delegate: Tappable {
            id: tile
            required property var modelData
            required property int index
            readonly property int count: root.home.categoryCounts[index] || 0
            objectName: "browse-" + modelData.name
            width: 112
            height: 104
            ringRadius: 14
            Accessible.name: modelData.label
            onTapped: root.open(modelData.name)
            Rectangle {
                anchors.fill: parent
                radius: 14
                color: App.theme.dark ? "#16161C" : "white"
                border.width: 1
                border.color: tile.hovered ? App.theme.alpha(tile.modelData.color, 0.5) : App.theme.border
            }
            Icon { x: 10; y: 10; name: tile.modelData.icon; size: 22; color: tile.modelData.color }
            Column {
                x: 10
                width: parent.width - 20
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10
                AppText { width: parent.width; textStyle: "titleSmall"; text: tile.modelData.label }
                AppText {
                    objectName: "browse-count"
                    width: parent.width
                    textStyle: "bodySmall"
                    text: tile.count + (tile.count === 1 ? " item" : " items")
                }
            }
        }
    }
}
