import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A modal sheet that rises from the bottom edge, centred and at most
// `maxWidth` wide. Escape, a click outside and the back action dismiss it;
// it reports once through `finished` with what `done` was given (null when
// dismissed).
Popup {
    id: root
    property real maxWidth: 560
    // Above 0: that share of the window's height; else as tall as the content allows.
    property real heightShare: 0
    property var result: null
    property real lift: 0
    signal finished(var value)

    function done(value) {
        result = value
        close()
    }

    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    width: Math.min(maxWidth, parent ? parent.width : maxWidth)
    height: {
        const room = parent ? parent.height - 24 : 600
        return heightShare > 0 ? Math.min(room, (parent ? parent.height : 800) * heightShare)
                               : Math.min(room, implicitHeight)
    }
    x: ((parent ? parent.width : width) - width) / 2
    y: (parent ? parent.height : height) - height + lift
    onClosed: finished(result)

    enter: Transition {
        NumberAnimation { property: "lift"; from: 48; to: 0; duration: 220; easing.type: Easing.OutCubic }
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 160 }
    }
    exit: Transition {
        NumberAnimation { property: "lift"; from: 0; to: 48; duration: 160; easing.type: Easing.InCubic }
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 160 }
    }

    background: Rectangle {
        color: App.theme.surface
        radius: 20
        // Square corners where the sheet meets the window's edge.
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: parent.color }
        Rectangle {
            width: 36; height: 4; radius: 2
            y: 10
            color: App.theme.alpha(App.theme.text, 0.2)
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
