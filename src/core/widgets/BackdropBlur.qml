import QtQuick
import Qt5Compat.GraphicalEffects
import Kelpbox

// What lies under this item in `backdrop`, blurred with a Gaussian of
// `sigma` in both directions and cut to `mask`, an invisible item of this
// size that is opaque where the panel is. Needs shader effects: the owner
// loads it only where GraphicsInfo reports them.
Item {
    id: root
    property Item backdrop
    property Item mask
    property real sigma: 24
    // Blurred at a quarter of the size: a blur this wide loses nothing by it,
    // and the kernel stays short.
    readonly property real scaleDown: 4
    // The blur reaches this far past the panel's edges.
    readonly property real margin: 2 * sigma
    // The area under this item, with the margin, in the backdrop's coordinates.
    property rect area: Qt.rect(0, 0, 0, 0)

    function place() {
        if (!root.backdrop)
            return
        const p = root.mapToItem(root.backdrop, -root.margin, -root.margin)
        root.area = Qt.rect(p.x, p.y, root.width + 2 * root.margin, root.height + 2 * root.margin)
    }
    // Positions are not bindable across items: place again after any resize.
    onWidthChanged: Qt.callLater(place)
    onHeightChanged: Qt.callLater(place)
    Connections {
        target: root.backdrop
        function onWidthChanged() { Qt.callLater(root.place) }
        function onHeightChanged() { Qt.callLater(root.place) }
    }
    Connections {
        target: root.Window.window
        function onWidthChanged() { Qt.callLater(root.place) }
        function onHeightChanged() { Qt.callLater(root.place) }
    }
    Component.onCompleted: place()

    ShaderEffectSource {
        id: grab
        sourceItem: root.backdrop
        sourceRect: root.area
        textureSize: Qt.size(Math.max(1, Math.ceil(root.area.width / root.scaleDown)),
                             Math.max(1, Math.ceil(root.area.height / root.scaleDown)))
        smooth: true
        visible: false
    }
    Item {
        id: composite
        anchors.fill: parent
        visible: false
        // An opaque base, so that nothing sharp shows through where the
        // backdrop itself is transparent.
        Rectangle { anchors.fill: parent; color: App.theme.background }
        GaussianBlur {
            x: -root.margin
            y: -root.margin
            width: grab.textureSize.width
            height: grab.textureSize.height
            scale: root.scaleDown
            transformOrigin: Item.TopLeft
            source: grab
            radius: Math.ceil(2 * root.sigma / root.scaleDown)
            samples: 2 * radius + 1
            deviation: root.sigma / root.scaleDown
        }
    }
    OpacityMask {
        anchors.fill: parent
        source: composite
        maskSource: root.mask
    }
}
