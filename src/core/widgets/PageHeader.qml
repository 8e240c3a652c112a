import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The top bar of a page: an optional back button and the title.
Item {
    id: root
    property string title
    property bool showBack: false
    default property alias trailing: trailingSlot.data
    implicitHeight: 64

    IconButton {
        id: back
        objectName: "page-back"
        visible: root.showBack
        anchors.left: parent.left
        anchors.leftMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        icon: "arrow_back"
        tooltip: "Back"
        onTapped: App.router.pop()
    }
    AppText {
        objectName: "page-title"
        textStyle: "headlineSmall"
        pixelSize: 22
        text: root.title
        anchors.left: root.showBack ? back.right : parent.left
        anchors.leftMargin: root.showBack ? 8 : 24
        anchors.right: trailingSlot.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
    }
    Row {
        id: trailingSlot
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }
}
