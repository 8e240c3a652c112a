import QtQuick
import Kelpbox

// A step's head: its icon in a tinted square, the title and a short explanation.
Column {
    id: root
    property string icon
    property string title
    property string subtitle
    width: parent ? parent.width : 0

    Rectangle {
        width: 64
        height: 64
        radius: 14
        color: App.theme.alpha(App.theme.brand, 0.12)
        anchors.horizontalCenter: parent.horizontalCenter
        Icon { anchors.centerIn: parent; name: root.icon; size: 30; color: App.theme.brand }
    }
    Item { width: 1; height: 20 }
    AppText {
        objectName: "signin-title"
        width: parent.width
        textStyle: "headlineSmall"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        text: root.title
    }
    Item { width: 1; height: 8 }
    AppText {
        width: parent.width
        textStyle: "bodyMedium"
        color: App.theme.alpha(App.theme.text, 0.65)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        text: root.subtitle
    }
}
