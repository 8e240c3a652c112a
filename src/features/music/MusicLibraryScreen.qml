import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Kelpbox

// Every song of the drive, as a list and grouped by artist. Playing a list
// opens Now Playing once its first song has loaded.
Item {
    id: root
    objectName: "MusicLibraryScreen"
    property var page: ({})
    // A snack bar stands above the mini player.
    readonly property real snackBarFloor: mini.height > 0 ? mini.height + mini.anchors.bottomMargin : 0

    ProviderWatch { id: audio; provider: "allAudioProvider" }
    readonly property var songs: Array.isArray(audio.value) ? audio.value : []
    readonly property var groups: Viewers.artistGroups(songs)
    property int tab: 0
    // Which artists are open.
    property var expanded: ({})

    function play(list, shuffle, index) {
        Music.playQueue(list.map(function(s) { return s.id }), shuffle, index).then(function() {
            if (root && root.visible)
                App.router.push("/now-playing")
        })
    }

    AppBackground { anchors.fill: parent }
    PageHeader {
        id: header
        width: parent.width
        title: "Music"
        showBack: true
    }
    TabBar {
        id: tabs
        objectName: "music-tabs"
        anchors.top: header.bottom
        x: 16
        width: Math.min(parent.width - 32, 360)
        currentIndex: root.tab
        onCurrentIndexChanged: root.tab = currentIndex
        background: null
        Repeater {
            model: ["Songs", "Artists"]
            TabButton {
                required property string modelData
                required property int index
                objectName: "music-tab-" + modelData.toLowerCase()
                text: modelData
                font: App.theme.font("labelLarge")
                contentItem: Text {
                    text: parent.text
                    font: parent.font
                    color: parent.checked ? App.theme.brand : App.theme.muted
                    horizontalAlignment: Text.AlignHCenter
                }
                background: Rectangle {
                    color: "transparent"
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 2
                        color: parent.parent.checked ? App.theme.brand : "transparent"
                    }
                }
            }
        }
    }
    Rectangle { anchors.top: tabs.bottom; width: parent.width; height: 1; color: App.theme.border }

    EmptyState {
        objectName: "music-empty"
        visible: root.songs.length === 0
        anchors.top: tabs.bottom
        anchors.bottom: mini.top
        width: parent.width
        icon: "library_music"
        title: "No music yet"
        message: "Upload songs or forward them in Telegram. They show up here, grouped by artist."
    }
    StackLayout {
        visible: root.songs.length > 0
        anchors.top: tabs.bottom
        anchors.topMargin: 1
        anchors.bottom: mini.top
        width: parent.width
        currentIndex: root.tab
        ListView {
            objectName: "music-songs"
            clip: true
            model: root.songs
            header: Item {
                width: ListView.view.width
                height: 72
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 12
                    AppButton {
                        objectName: "music-play-all"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        kind: "filled"
                        iconName: "play_arrow"
                        text: "Play all (" + root.songs.length + ")"
                        onClicked: root.play(root.songs, false, 0)
                    }
                    AppButton {
                        objectName: "music-shuffle"
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        kind: "outlined"
                        iconName: "shuffle"
                        text: "Shuffle"
                        onClicked: root.play(root.songs, true, 0)
                    }
                }
            }
            footer: Item { width: 1; height: 96 }
            delegate: SongTile {
                required property var modelData
                required property int index
                width: ListView.view.width
                song: modelData
                onTapped: root.play(root.songs, false, index)
            }
        }
        ListView {
            objectName: "music-artists"
            clip: true
            model: root.groups
            footer: Item { width: 1; height: 96 }
            delegate: Column {
                id: group
                required property var modelData
                width: ListView.view.width
                readonly property bool open: root.expanded[modelData.name] === true
                Tappable {
                    objectName: "artist-" + group.modelData.name
                    width: parent.width
                    height: 64
                    ringRadius: 10
                    Accessible.name: group.modelData.name
                    onTapped: {
                        const next = Object.assign({}, root.expanded)
                        next[group.modelData.name] = !group.open
                        root.expanded = next
                    }
                    TrackArtwork {
                        id: artistArt
                        x: 16
                        anchors.verticalCenter: parent.verticalCenter
                        track: group.modelData.songs[0]
                        size: 44
                        radius: 22
                    }
                    Column {
                        anchors.left: artistArt.right
                        anchors.leftMargin: 14
                        anchors.right: chevron.left
                        anchors.verticalCenter: parent.verticalCenter
                        AppText { objectName: "artist-name"; width: parent.width; text: group.modelData.name; textStyle: "bodyLarge" }
                        AppText { width: parent.width; text: group.modelData.subtitle; textStyle: "bodySmall" }
                    }
                    Icon {
                        id: chevron
                        anchors.right: parent.right
                        anchors.rightMargin: 16
                        anchors.verticalCenter: parent.verticalCenter
                        name: group.open ? "expand_less" : "expand_more"
                    }
                }
                Repeater {
                    model: group.open ? group.modelData.songs : []
                    SongTile {
                        required property var modelData
                        required property int index
                        x: 16
                        width: group.width - 16
                        song: modelData
                        onTapped: root.play(group.modelData.songs, false, index)
                    }
                }
            }
        }
    }
    MiniPlayer {
        id: mini
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Music.current ? 12 : 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 12
        anchors.rightMargin: 12
    }
}
