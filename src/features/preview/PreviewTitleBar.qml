import QtQuick
import Kelpbox

// The preview's top bar: back, the file's name and, when asked, "Details".
Rectangle {
    id: root
    property string title
    property bool dark: false
    property bool detailsButton: false
    signal detailsRequested()
    readonly property color tint: dark ? "white" : App.theme.text
    implicitHeight: 56
    color: dark ? "black" : "transparent"

    IconButton {
        id: back
        objectName: "page-back"
        anchors.left: parent.left
        anchors.leftMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        icon: "arrow_back"
        tooltip: "Back"
        color: root.tint
        onTapped: App.router.pop()
    }
    AppText {
        objectName: "preview-title"
        anchors.left: back.right
        anchors.leftMargin: 8
        anchors.right: details.visible ? details.left : parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        text: root.title
        textStyle: "titleMedium"
        color: root.tint
        maximumLineCount: 1
    }
    IconButton {
        id: details
        objectName: "preview-details"
        visible: root.detailsButton
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        icon: "info_outline"
        tooltip: "Details"
        color: root.tint
        onTapped: root.detailsRequested()
    }
}
