import QtQuick
import Kelpbox

// Shows its content; while a video plays in picture-in-picture it would show
// that video full-window instead. Picture-in-picture never starts on this platform.
Item {
    default property alias content: holder.data
    Item {
        id: holder
        anchors.fill: parent
        visible: !App.pictureInPictureActive
    }
}
