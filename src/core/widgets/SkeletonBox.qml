import QtQuick
import Kelpbox

// A placeholder block; under a Shimmer a bright band sweeps across it.
Rectangle {
    id: root
    property Item shimmer: null
    readonly property color base: App.theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.06)
    readonly property color highlight: App.theme.dark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(1, 1, 1, 0.7)
    readonly property real band: shimmer ? 2 * shimmer.phase - 0.5 : -1
    radius: 10
    color: base
    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        visible: root.shimmer !== null
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: Math.max(0, Math.min(1, root.band - 0.25)); color: "transparent" }
            GradientStop { position: Math.max(0, Math.min(1, root.band)); color: root.highlight }
            GradientStop { position: Math.max(0, Math.min(1, root.band + 0.25)); color: "transparent" }
        }
        opacity: root.band > -0.25 && root.band < 1.25 ? 0.9 : 0
    }
}
