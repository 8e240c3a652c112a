import QtQuick
import Kelpbox

// A row of a settings list: leading icon, title and subtitle, then a chevron
// or whatever the trailing slot holds. Tapping it (or Enter on it) runs `tapped`.
Tappable {
    id: root
    property string icon
    property color iconColor: App.theme.muted
    property string title
    property string subtitle
    property int subtitleLines: 1
    property bool chevron: false
    default property alias trailing: trailingSlot.data
    width: parent ? parent.width : 0
    implicitHeight: Math.max(56, texts.implicitHeight + 20)
    Accessible.name: title

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: -8
        anchors.rightMargin: -8
        radius: 10
        color: root.pressed && root.interactive ? App.theme.alpha(App.theme.text, 0.08)
             : root.hovered && root.interactive ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
    }
    Icon {
        id: leading
        visible: root.icon !== ""
        name: root.icon
        size: 22
        color: root.iconColor
        anchors.verticalCenter: parent.verticalCenter
    }
    Column {
        id: texts
        anchors.left: leading.visible ? leading.right : parent.left
        anchors.leftMargin: leading.visible ? 16 : 0
        anchors.right: trailingSlot.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        AppText {
            objectName: root.objectName !== "" ? root.objectName + "-title" : ""
            width: parent.width
            text: root.title
            textStyle: "bodyLarge"
        }
        AppText {
            objectName: root.objectName !== "" ? root.objectName + "-subtitle" : ""
            visible: root.subtitle !== ""
            width: parent.width
            text: root.subtitle
            textStyle: "bodySmall"
            wrapMode: root.subtitleLines > 1 ? Text.Wrap : Text.NoWrap
            maximumLineCount: root.subtitleLines
        }
    }
    Row {
        id: trailingSlot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Icon {
            visible: root.chevron
            name: "chevron_right"
            size: 22
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
