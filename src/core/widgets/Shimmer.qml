import QtQuick
import Kelpbox

// One sweep for a whole placeholder: a bright band that crosses the
// shimmer's box diagonally once every 1300 ms. Its boxes ask `highlightAt`
// how bright the band is where they stand, so all of them show the one band.
Item {
    id: root
    property real phase: 0
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item { id: holder; anchors.fill: parent }
    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 1300
        loops: Animation.Infinite
        running: root.visible
    }

    // Where (x, y) of this item lies across the band's gradient: the
    // gradient runs from (2p - 1, -0.3) to (2p, 0.3) with p = 2 * phase - 0.5,
    // in coordinates where -1 and 1 are this item's edges.
    function gradientAt(x, y) {
        const p = 2 * phase - 0.5
        const u = 2 * x / Math.max(1, width) - 1
        const v = 2 * y / Math.max(1, height) - 1
        return ((u - (2 * p - 1)) * 1 + (v + 0.3) * 0.6) / (1 * 1 + 0.6 * 0.6)
    }
    // The band's strength at a point of the gradient: none up to 0.25, full
    // at 0.5, none again from 0.75.
    function highlightAt(t) {
        return Math.max(0, 1 - Math.abs(t - 0.5) / 0.25)
    }
}
