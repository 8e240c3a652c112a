import QtQuick
import Kelpbox

// Small pictures of the gallery's images under it; the current one framed
// and kept in the middle.
ListView {
    id: root
    property var images: []
    property int current: 0
    signal selected(int index)
    objectName: "filmstrip"
    orientation: ListView.Horizontal
    spacing: 6
    clip: true
    height: 52 + 16
    topMargin: 8
    bottomMargin: 8
    model: images
    boundsBehavior: Flickable.StopAtBounds

    function centre(animated) {
        const target = Viewers.filmstripOffset(current, width, Math.max(0, contentWidth - width)) + originX
        if (animated) {
            scroll.to = target
            scroll.restart()
        } else {
            contentX = target
        }
    }
    onCurrentChanged: Qt.callLater(centre, true)
    Component.onCompleted: Qt.callLater(centre, false)
    NumberAnimation { id: scroll; target: root; property: "contentX"; duration: 220; easing.type: Easing.OutCubic }

    delegate: Item {
        id: cell
        required property var modelData
        required property int index
        readonly property bool isCurrent: index === root.current
        objectName: "filmstrip-" + index
        width: 52
        height: 52
        opacity: isCurrent ? 1 : 0.55
        Behavior on opacity { NumberAnimation { duration: 150 } }
        DriveImage {
            anchors.fill: parent
            radius: 8
            fileId: cell.modelData.id
            fileName: cell.modelData.name
            fileSize: cell.modelData.size
            hasThumbnail: cell.modelData.hasThumbnail
            fillMode: Image.PreserveAspectCrop
            decodeWidth: 156
            placeholderSize: 28
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -2
            radius: 10
            color: "transparent"
            border.width: cell.isCurrent ? 2 : 0
            border.color: "white"
        }
        TapHandler { onTapped: root.selected(cell.index) }
    }
}
