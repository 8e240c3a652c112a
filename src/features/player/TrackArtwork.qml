import QtQuick
import Kelpbox

// A song's square artwork: a colour pair from its artist (or title), with
// an equaliser while it plays, else the name's initial over a note on large
// squares, else a note.
Rectangle {
    id: root
    property var track: null
    property real size: 44
    property bool playing: false
    readonly property string name: track ? track.name : ""
    readonly property var colors: Viewers.artworkColors(name)
    readonly property string content: playing ? "equalizer" : size >= 120 ? "initial" : "note"
    width: size
    height: size
    color: colors.second
    Accessible.role: Accessible.Graphic
    Accessible.name: "Artwork"

    Icon {
        objectName: "artwork-equalizer"
        visible: root.content === "equalizer"
        anchors.centerIn: parent
        name: "equalizer"
        size: root.size * 0.5
        color: root.colors.first
    }
    Icon {
        objectName: "artwork-note"
        visible: root.content !== "equalizer"
        anchors.centerIn: parent
        name: "music_note"
        size: root.size * (root.content === "initial" ? 0.8 : 0.5)
        color: root.content === "initial" ? Qt.rgba(1, 1, 1, 0.12) : root.colors.first
    }
    Text {
        objectName: "artwork-initial"
        visible: root.content === "initial"
        anchors.centerIn: parent
        text: Viewers.artworkInitial(root.name)
        color: "white"
        font: App.theme.font("titleLarge", Math.round(root.size * 0.32), Font.Bold)
    }
}
