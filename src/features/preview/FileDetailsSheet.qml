import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The details of a file in a sheet from the bottom; it may grow past half the window.
Drawer {
    id: root
    property var file: null
    signal finished(var value)

    edge: Qt.BottomEdge
    width: parent ? parent.width : 0
    height: Math.min(content.implicitHeight + 48, (parent ? parent.height : 0) * 0.9)
    modal: true
    focus: true
    onClosed: finished(null)

    background: Rectangle {
        color: App.theme.surface
        radius: 20
        Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 20; color: parent.color }
    }
    contentItem: Flickable {
        objectName: "details-sheet"
        contentHeight: content.implicitHeight + 48
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Keys.onEscapePressed: root.close()
        Rectangle {
            y: 12
            width: 36; height: 4; radius: 2
            color: App.theme.alpha(App.theme.text, 0.2)
            anchors.horizontalCenter: parent.horizontalCenter
        }
        FileDetailsSection {
            id: content
            x: 24
            y: 32
            width: Math.min(parent.width - 48, 640)
            file: root.file
        }
    }
}
