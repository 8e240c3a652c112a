import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The artwork, title and artist, seek bar, controls and error; below them,
// while the column itself is under 800 wide, the songs to come (beside a
// 360-wide panel of them too, up to a window of 1160).
Flickable {
    id: root
    property var track: null
    readonly property bool upNextBelow: width < 800
    readonly property var info: Viewers.trackInfo(track ? track.name : "")
    readonly property real artSize: Math.max(0, Math.min(Math.max(160, Math.min(420, width - 64)), 0.45 * height))
    objectName: "player-column"
    contentHeight: content.implicitHeight + 32
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    Column {
        id: content
        width: Math.min(root.width, 560)
        x: (root.width - width) / 2
        y: 8
        spacing: 14
        TrackArtwork {
            objectName: "now-playing-art"
            anchors.horizontalCenter: parent.horizontalCenter
            track: root.track
            size: root.artSize
            radius: 16
            playing: Music.playing && Music.currentId === (root.track ? root.track.id : "")
        }
        Column {
            width: parent.width - 48
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 2
            AppText {
                objectName: "now-playing-title"
                width: parent.width
                text: root.info.title
                textStyle: "titleLarge"
                color: "white"
                wrapMode: Text.Wrap
                maximumLineCount: 2
                horizontalAlignment: Text.AlignHCenter
            }
            AppText {
                objectName: "now-playing-artist"
                width: parent.width
                text: root.info.artist !== "" ? root.info.artist : "Unknown artist"
                color: Qt.rgba(1, 1, 1, 0.65)
                horizontalAlignment: Text.AlignHCenter
            }
        }
        SeekBar { width: parent.width - 48; anchors.horizontalCenter: parent.horizontalCenter }
        Transport { width: parent.width - 48; anchors.horizontalCenter: parent.horizontalCenter }
        ErrorLine { width: parent.width - 48; anchors.horizontalCenter: parent.horizontalCenter }
        UpNextList {
            visible: root.upNextBelow
            width: root.width
            x: -content.x
            inline: true
            margin: Math.max(16, content.x + 8)
        }
    }
}
