import QtQuick
import Kelpbox

// The picture-in-picture stage's video, square and centred on black.
Rectangle {
    readonly property QtObject output: surface.output
    color: "black"
    VideoSurface {
        id: surface
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height)
        height: width
    }
}
