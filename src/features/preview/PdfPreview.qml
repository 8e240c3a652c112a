import QtQuick
import Kelpbox

// The demo drive's stand-in for a PDF: six mock pages to leaf through.
Item {
    id: root
    objectName: "pdf-preview"
    property int page: 1
    readonly property int pageCount: 6
    focus: true
    Component.onCompleted: forceActiveFocus()
    Keys.onLeftPressed: if (page > 1) page -= 1
    Keys.onRightPressed: if (page < pageCount) page += 1

    Item {
        id: area
        anchors.top: parent.top
        anchors.bottom: controls.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        Rectangle {
            id: paper
            objectName: "mock-page"
            // 8.5 : 11, at most 420 wide.
            readonly property real ratio: 8.5 / 11
            width: Math.min(420, area.width, area.height * ratio)
            height: width / ratio
            anchors.centerIn: parent
            color: App.theme.dark ? "#24242C" : "white"
            radius: 4
            border.width: 1
            border.color: App.theme.border
            clip: true
            Column {
                id: lines
                x: parent.width * 0.1
                y: parent.height * 0.08
                width: parent.width * 0.8
                spacing: paper.height * 0.035
                Rectangle {
                    width: parent.width * 0.45
                    height: paper.height * 0.03
                    radius: 2
                    color: App.theme.brand
                }
                Repeater {
                    model: 9
                    Rectangle {
                        required property int index
                        objectName: "mock-line"
                        width: lines.width * Viewers.mockPageLineWidth(root.page, index)
                        height: paper.height * 0.014
                        radius: height / 2
                        color: App.theme.alpha(App.theme.text, 0.12)
                    }
                }
            }
        }
    }
    Row {
        id: controls
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 8
        IconButton {
            objectName: "mock-previous-page"
            icon: "chevron_left"
            tooltip: "Previous page"
            interactive: root.page > 1
            opacity: interactive ? 1 : 0.35
            onTapped: root.page -= 1
        }
        AppText {
            objectName: "mock-page-label"
            anchors.verticalCenter: parent.verticalCenter
            text: "Page " + root.page + " of " + root.pageCount
        }
        IconButton {
            objectName: "mock-next-page"
            icon: "chevron_right"
            tooltip: "Next page"
            interactive: root.page < root.pageCount
            opacity: interactive ? 1 : 0.35
            onTapped: root.page += 1
        }
    }
}
