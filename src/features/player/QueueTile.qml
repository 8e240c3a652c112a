import QtQuick
import Kelpbox

// A song to come; a tap plays it now.
Tappable {
    id: root
    property var track: null
    property real margin: 16
    readonly property var info: Viewers.trackInfo(track ? track.name : "")
    objectName: "queue-" + (track ? track.id : "")
    implicitHeight: 60
    ringRadius: 10
    Accessible.name: info.title
    onTapped: Music.jumpTo(track.id)

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: root.hovered ? Qt.rgba(1, 1, 1, 0.06) : "transparent"
    }
    TrackArtwork {
        id: art
        x: root.margin
        anchors.verticalCenter: parent.verticalCenter
        track: root.track
        size: 44
        radius: 8
    }
    Column {
        anchors.left: art.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.rightMargin: root.margin
        anchors.verticalCenter: parent.verticalCenter
        AppText { width: parent.width; text: root.info.title; color: "white" }
        AppText {
            width: parent.width
            text: root.info.artist !== "" ? root.info.artist : "Unknown artist"
            color: Qt.rgba(1, 1, 1, 0.6)
            textStyle: "bodySmall"
        }
    }
}
