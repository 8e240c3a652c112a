import QtQuick
import Kelpbox

// Shows its content; while the system shows a video in picture-in-picture,
// the content stays alive off screen and the published video fills the
// window instead. Picture-in-picture never starts on this platform.
Item {
    id: root
    default property alias content: holder.data
    PipVideoWatch { id: video }
    readonly property bool on: App.pictureInPictureActive && video.present
    onOnChanged: if (on) {
        stage.active = true
        attachVideo()
    }
    function attachVideo() {
        if (root.on && stage.item && stage.item.output)
            video.attach(stage.item.output)
    }

    Item {
        id: holder
        anchors.fill: parent
        visible: !root.on
        enabled: !root.on
    }
    // Loaded by address the first time it shows and kept from then on, so
    // that starting the app loads no multimedia module.
    Loader {
        id: stage
        anchors.fill: parent
        active: false
        visible: root.on
        source: "PipVideoOutput.qml"
    }
    // The stage's output is made once its window's scene graph is known.
    Connections {
        target: stage.item
        function onOutputChanged() { root.attachVideo() }
    }
}
