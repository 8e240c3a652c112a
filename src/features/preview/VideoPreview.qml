import QtQuick
import Kelpbox

// The demo drive's stand-in for a video: a card whose button only toggles.
Item {
    id: root
    objectName: "video-preview"
    property bool playing: false

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, 720)
        height: Math.min(parent.height - 32, width * 9 / 16)
        radius: 16
        color: "#15151B"
        IconButton {
            objectName: "mock-play"
            anchors.centerIn: parent
            width: 72
            height: 72
            iconSize: 64
            icon: root.playing ? "pause_circle" : "play_circle"
            tooltip: root.playing ? "Pause" : "Play"
            color: "white"
            onTapped: root.playing = !root.playing
        }
        Row {
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 16
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 20
            anchors.rightMargin: 20
            spacing: 12
            AppText { id: start; text: "1:12"; color: "white"; textStyle: "labelMedium" }
            SlimProgress {
                width: parent.width - start.width - end.width - 24
                anchors.verticalCenter: parent.verticalCenter
                value: 0.32
                color: "white"
                trackColor: Qt.rgba(1, 1, 1, 0.25)
            }
            AppText { id: end; text: "3:40"; color: "white"; textStyle: "labelMedium" }
        }
    }
}
