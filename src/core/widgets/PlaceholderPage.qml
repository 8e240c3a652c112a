import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A screen that a later version builds: its title and a short note, and a
// way back when it was pushed over the shell.
Item {
    id: root
    property string title
    property string icon: "construction"
    property string message: "This part of Kelpbox is still being built."
    // The route match the page shows.
    property var page: ({})
    // Inside the shell's panel, a tab's page leaves the background to it;
    // a page pushed over the shell offers a way back.
    readonly property bool framed: page.branch >= 0
    property bool showBack: !framed

    AppBackground { anchors.fill: parent; visible: !root.framed }

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        title: root.title
        showBack: root.showBack
    }
    EmptyState {
        objectName: "placeholder"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        icon: root.icon
        title: root.title
        message: root.message
    }
}
