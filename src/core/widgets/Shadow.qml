import QtQuick
import Kelpbox

// Soft shadows under `target`, a rounded rectangle. `strength` gives the
// ambient glow (two layers); `layers` replaces it with {color, dy, blur}s.
ShadowRect {
    id: root
    property Item target
    property real strength: 1
    property var layers: [
        { color: Qt.rgba(0, 0, 0, 0.05 * strength), dy: 1, blur: 2 },
        { color: Qt.rgba(0, 0, 0, 0.07 * strength), dy: 6, blur: 14 }
    ]
    pad: 28
    shadows: layers
    x: target ? target.x - pad : 0
    y: target ? target.y - pad : 0
    width: target ? target.width + 2 * pad : 0
    height: target ? target.height + 2 * pad : 0
    z: target ? target.z - 1 : 0
    visible: target ? target.visible : false
}
