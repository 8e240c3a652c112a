import QtQuick
import Kelpbox

// A placeholder block; under a Shimmer the band crosses it where it crosses
// the whole placeholder.
Rectangle {
    id: root
    property Item shimmer: null
    readonly property color base: App.theme.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.06)
    readonly property color highlight: App.theme.dark ? Qt.rgba(1, 1, 1, 0.14) : Qt.rgba(1, 1, 1, 0.7)
    radius: 10
    color: base

    // The gradient's value at this box's left and right edge, at its middle
    // height; the band's stops fall between them.
    readonly property point span: {
        if (!shimmer || width <= 0)
            return Qt.point(-1, -1)
        // Read for the binding: the box moves with its grid.
        void (shimmer.phase + shimmer.width + x + y + width)
        const p = mapToItem(shimmer, 0, height / 2)
        return Qt.point(shimmer.gradientAt(p.x, p.y), shimmer.gradientAt(p.x + width, p.y))
    }
    function stopAt(t) {
        const s = span.y === span.x ? 0 : (t - span.x) / (span.y - span.x)
        return Math.max(0, Math.min(1, s))
    }
    function tint(position) {
        const t = span.x + (span.y - span.x) * position
        return Qt.rgba(highlight.r, highlight.g, highlight.b, highlight.a * (shimmer ? shimmer.highlightAt(t) : 0))
    }

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        visible: root.shimmer !== null && root.span.x < 0.75 && root.span.y > 0.25
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: root.tint(0) }
            GradientStop { position: root.stopAt(0.25); color: root.tint(root.stopAt(0.25)) }
            GradientStop { position: root.stopAt(0.5); color: root.tint(root.stopAt(0.5)) }
            GradientStop { position: root.stopAt(0.75); color: root.tint(root.stopAt(0.75)) }
            GradientStop { position: 1; color: root.tint(1) }
        }
    }
}
