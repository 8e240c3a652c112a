import QtQuick
import QtMultimedia
import Kelpbox

// Shows its content; while the system shows a video in picture-in-picture,
// the content stays alive off screen and the published video fills the
// window instead. Picture-in-picture never starts on this platform.
Item {
    id: root
    default property alias content: holder.data
    PipVideoWatch { id: video }
    readonly property bool on: App.pictureInPictureActive && video.present
    onOnChanged: if (on) video.attach(output)

    Item {
        id: holder
        anchors.fill: parent
        visible: !root.on
        enabled: !root.on
    }
    Rectangle {
        visible: root.on
        anchors.fill: parent
        color: "black"
        VideoOutput {
            id: output
            anchors.centerIn: parent
            width: Math.min(parent.width, parent.height)
            height: width
        }
    }
}
