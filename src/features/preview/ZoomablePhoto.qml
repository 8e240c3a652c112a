import QtQuick
import Kelpbox

// One picture of the gallery that zooms (0.8 to 5 times) by pinch, Ctrl and
// the wheel, + and -, or a double click about the clicked point, and pans
// while zoomed. It reports whether it is zoomed.
Item {
    id: root
    property var file: null
    property bool opened: false
    signal zoomChanged(bool zoomed)
    readonly property bool zoomed: content.scale > 1.01
    clip: true

    function report() { zoomChanged(zoomed) }
    function reset() {
        content.scale = 1
        content.x = 0
        content.y = 0
        report()
    }
    // Zooms by `factor` about a point of the page.
    function zoomBy(factor, px, py) {
        const s = Math.max(0.8, Math.min(5, content.scale * factor))
        const k = s / content.scale
        content.x = px - (px - content.x) * k
        content.y = py - (py - content.y) * k
        content.scale = s
        report()
    }
    // Fitted: 2.5 times about the point; zoomed: fitted again.
    function doubleTap(px, py) {
        const t = Viewers.doubleTapZoom(content.scale, content.x, content.y, px, py)
        content.scale = t.scale
        content.x = t.x
        content.y = t.y
        report()
    }

    Item {
        id: content
        objectName: "zoom-content"
        width: root.width
        height: root.height
        transformOrigin: Item.TopLeft
        DriveImage {
            objectName: root.opened ? "file-image-" + (root.file ? root.file.id : "") : "gallery-image"
            anchors.fill: parent
            fileId: root.file ? root.file.id : ""
            fileName: root.file ? root.file.name : ""
            fileSize: root.file ? root.file.size : 0
            hasThumbnail: root.file ? root.file.hasThumbnail : false
            gated: true
            fillMode: Image.PreserveAspectFit
            placeholderSize: 64
        }
    }
    PinchHandler {
        target: content
        minimumScale: 0.8
        maximumScale: 5
        onActiveChanged: if (!active) root.report()
    }
    DragHandler {
        target: content
        enabled: root.zoomed
        onActiveChanged: if (!active) root.report()
    }
    WheelHandler {
        acceptedModifiers: Qt.ControlModifier
        target: null
        onWheel: function(event) { root.zoomBy(event.angleDelta.y > 0 ? 1.15 : 1 / 1.15, point.position.x, point.position.y) }
    }
    TapHandler {
        onDoubleTapped: function(eventPoint) { root.doubleTap(eventPoint.position.x, eventPoint.position.y) }
    }
}
