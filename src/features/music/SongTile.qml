import QtQuick
import Kelpbox

// A song of the library; the one that plays carries the equaliser.
Tappable {
    id: root
    property var song: null
    readonly property var info: Viewers.trackInfo(song ? song.name : "")
    readonly property bool current: song !== null && Music.currentId === song.id
    objectName: "song-" + (song ? song.id : "")
    implicitHeight: 64
    ringRadius: 10
    Accessible.name: info.title

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: root.pressed ? App.theme.alpha(App.theme.text, 0.08) : root.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
    }
    TrackArtwork {
        id: art
        x: 16
        anchors.verticalCenter: parent.verticalCenter
        track: root.song
        size: 44
        radius: 8
        playing: root.current
    }
    Column {
        anchors.left: art.right
        anchors.leftMargin: 14
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        AppText {
            objectName: "song-title"
            width: parent.width
            text: root.info.title
            color: root.current ? App.theme.brand : App.theme.text
            textStyle: "bodyLarge"
        }
        AppText {
            width: parent.width
            text: (root.info.artist !== "" ? root.info.artist : "Unknown artist") + " · " + (root.song ? root.song.sizeLabel : "")
            textStyle: "bodySmall"
        }
    }
}
