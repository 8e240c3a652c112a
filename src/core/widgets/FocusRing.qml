import QtQuick
import Kelpbox

// The keyboard focus, drawn as a brand ring just outside `target`: only while
// the keyboard drives the app, so a click never leaves one behind, and apart
// from the hover and selection looks of what it surrounds.
Rectangle {
    property Item target
    property real targetRadius: 10
    property bool shown: false
    // How far outside the target the ring runs; below 0, inside it.
    property real offset: 3
    objectName: "focus-ring"
    anchors.fill: target
    anchors.margins: -offset
    radius: Math.max(0, targetRadius + offset)
    color: "transparent"
    border.width: 2
    border.color: App.theme.brand
    visible: shown && InputMode.keyboard
    z: 10
}
