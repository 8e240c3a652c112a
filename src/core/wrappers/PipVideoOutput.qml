import QtQuick
import QtMultimedia

// The picture-in-picture stage's video, square and centred on black.
Rectangle {
    property alias output: output
    color: "black"
    VideoOutput {
        id: output
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height)
        height: width
    }
}
