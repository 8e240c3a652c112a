import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The songs still to come: a heading and a tile per song. Inline it is a
// plain column that stops after 30 songs; as a panel it scrolls through all.
Item {
    id: root
    property bool inline: true
    property real margin: 16
    readonly property var tracks: Music.upNext
    readonly property int shownInline: Math.min(tracks.length, 30)
    objectName: inline ? "up-next-inline" : "up-next-panel"
    implicitHeight: inline ? column.implicitHeight : 0

    Component {
        id: heading
        AppText {
            objectName: "up-next-heading"
            leftPadding: root.margin
            topPadding: 8
            bottomPadding: 8
            text: root.tracks.length === 0 ? "End of queue" : "Up next · " + root.tracks.length
            textStyle: "titleSmall"
            color: Qt.rgba(1, 1, 1, 0.85)
        }
    }
    Column {
        id: column
        visible: root.inline
        width: parent.width
        Loader { sourceComponent: heading; width: parent.width }
        Repeater {
            model: root.inline ? root.tracks.slice(0, root.shownInline) : []
            QueueTile { required property var modelData; track: modelData; width: column.width; margin: root.margin }
        }
        AppText {
            objectName: "up-next-more"
            visible: root.tracks.length > root.shownInline
            leftPadding: root.margin
            topPadding: 8
            text: "and " + (root.tracks.length - root.shownInline) + " more"
            color: Qt.rgba(1, 1, 1, 0.6)
        }
    }
    ListView {
        visible: !root.inline
        anchors.fill: parent
        clip: true
        model: root.inline ? [] : root.tracks
        header: Loader { sourceComponent: heading; width: ListView.view ? ListView.view.width : 0 }
        delegate: QueueTile { required property var modelData; track: modelData; width: ListView.view.width; margin: root.margin }
        ScrollBar.vertical: ScrollBar {}
    }
}
