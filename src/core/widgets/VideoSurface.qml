import QtQuick
import QtMultimedia
import Kelpbox

// Where a player draws its frames, fitted inside with their aspect kept and
// centred: VideoOutput on the GPU's scene graph, a painted item on the
// software one (where VideoOutput draws nothing).
Item {
    id: root
    // What to give a player as its video output; null until the window's
    // scene graph is known.
    readonly property QtObject output: view.item

    Loader {
        id: view
        anchors.fill: parent
        active: GraphicsInfo.api !== GraphicsInfo.Unknown
        sourceComponent: GraphicsInfo.api === GraphicsInfo.Software ? painted : gpu
    }
    Component {
        id: gpu
        VideoOutput { fillMode: VideoOutput.PreserveAspectFit }
    }
    Component {
        id: painted
        SoftwareVideoOutput {}
    }
}
