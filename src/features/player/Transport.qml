import QtQuick
import QtQuick.Layouts
import Kelpbox

// Shuffle, previous, play or pause, next and repeat.
RowLayout {
    id: root
    spacing: 0
    readonly property color on: "white"
    readonly property color off: Qt.rgba(1, 1, 1, 0.45)

    IconButton {
        objectName: "transport-shuffle"
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        icon: "shuffle"
        tooltip: Music.shuffle ? "Shuffle on" : "Shuffle off"
        color: Music.shuffle ? App.theme.secondary : root.off
        iconSize: 24
        onTapped: Music.toggleShuffle()
    }
    IconButton {
        objectName: "transport-previous"
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        icon: "skip_previous"
        tooltip: "Previous"
        color: root.on
        iconSize: 32
        onTapped: Music.previous()
    }
    Tappable {
        id: play
        objectName: "transport-play"
        Layout.alignment: Qt.AlignHCenter
        implicitWidth: 68
        implicitHeight: 68
        ringRadius: 34
        readonly property bool loading: Music.buffering && Music.playing
        Accessible.name: Music.playing ? "Pause" : "Play"
        onTapped: Music.togglePlay()
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: play.pressed ? Qt.rgba(1, 1, 1, 0.8) : "white"
        }
        ProgressRing {
            visible: play.loading
            anchors.centerIn: parent
            size: 30
            color: "#111"
        }
        Icon {
            visible: !play.loading
            anchors.centerIn: parent
            name: Music.playing ? "pause" : "play_arrow"
            size: 36
            color: "#111"
        }
        AppToolTip { text: Music.playing ? "Pause" : "Play"; shown: play.hovered || play.activeFocus }
    }
    IconButton {
        objectName: "transport-next"
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        icon: "skip_next"
        tooltip: "Next"
        color: root.on
        iconSize: 32
        onTapped: Music.next()
    }
    IconButton {
        objectName: "transport-repeat"
        Layout.alignment: Qt.AlignHCenter
        Layout.fillWidth: true
        icon: Music.repeat === "one" ? "repeat_one" : "repeat"
        tooltip: Music.repeat === "one" ? "Repeat one" : Music.repeat === "all" ? "Repeat all" : "Repeat off"
        color: Music.repeat === "off" ? root.off : App.theme.secondary
        iconSize: 24
        onTapped: Music.cycleRepeat()
    }
}
