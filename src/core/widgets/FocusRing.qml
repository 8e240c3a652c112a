import QtQuick
import Kelpbox

// The keyboard focus, drawn as a brand ring just outside `target`.
Rectangle {
    property Item target
    property real targetRadius: 10
    property bool shown: false
    objectName: "focus-ring"
    anchors.fill: target
    anchors.margins: -3
    radius: targetRadius + 3
    color: "transparent"
    border.width: 2
    border.color: App.theme.brand
    visible: shown
    z: 10
}
