import QtQuick
import Kelpbox

// The bar of the song that plays, over every page: its artwork, title and
// artist (or the player's error), play or pause, next and the progress. A
// click opens Now Playing; a swipe down stops the music. No song, no bar.
Item {
    id: root
    readonly property var track: Music.current
    readonly property var info: Viewers.trackInfo(track ? track.name : "")
    readonly property var colors: Viewers.artworkColors(track ? track.name : "")
    implicitHeight: track ? 64 : 0
    height: implicitHeight
    visible: track !== null

    Rectangle {
        id: bar
        objectName: "mini-player"
        width: parent.width
        height: 64
        y: swipe.active ? Math.max(0, swipe.translation.y) : 0
        opacity: 1 - Math.max(0, y) / 120
        radius: 14
        color: Qt.tint("#16161C", Qt.rgba(root.colors.second.r, root.colors.second.g, root.colors.second.b, 0.55))
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.08)
        clip: true

        DragHandler {
            id: swipe
            objectName: "mini-player-swipe"
            target: null
            xAxis.enabled: false
            onActiveChanged: {
                if (!active && translation.y > 40)
                    Music.stop()
            }
        }
        TapHandler {
            onTapped: App.router.push("/now-playing")
        }

        TrackArtwork {
            id: art
            objectName: "mini-player-art"
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            track: root.track
            size: 40
            radius: 8
        }
        Column {
            anchors.left: art.right
            anchors.leftMargin: 12
            anchors.right: buttons.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                objectName: "mini-player-title"
                width: parent.width
                text: root.info.title
                color: "white"
                textStyle: "titleSmall"
            }
            AppText {
                objectName: "mini-player-subtitle"
                width: parent.width
                text: Music.error !== "" ? Music.error : root.info.artist !== "" ? root.info.artist : "Unknown artist"
                color: Music.error !== "" ? "#FF9B9B" : Qt.rgba(1, 1, 1, 0.65)
                textStyle: "bodySmall"
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            IconButton {
                objectName: "mini-player-play"
                icon: Music.playing ? "pause" : "play_arrow"
                tooltip: Music.playing ? "Pause" : "Play"
                iconSize: 26
                color: "white"
                onTapped: Music.togglePlay()
            }
            IconButton {
                objectName: "mini-player-next"
                icon: "skip_next"
                tooltip: "Next"
                iconSize: 26
                color: "white"
                interactive: Music.hasNext
                opacity: interactive ? 1 : 0.35
                onTapped: Music.next()
            }
        }
        Rectangle {
            objectName: "mini-player-progress"
            anchors.bottom: parent.bottom
            height: 2
            width: Music.durationMs > 0 ? parent.width * Math.max(0, Math.min(1, Music.elapsedMs / Music.durationMs)) : 0
            color: "white"
        }
    }
}
