import QtQuick
import Kelpbox

// A numbered instruction of the bot sheet.
Item {
    id: root
    property int number
    property string text
    width: parent ? parent.width : 0
    implicitHeight: Math.max(22, label.implicitHeight)

    Rectangle {
        id: circle
        width: 22
        height: 22
        radius: 11
        color: App.theme.alpha(App.theme.brand, 0.14)
        AppText {
            anchors.centerIn: parent
            text: root.number
            textStyle: "labelSmall"
            weight: 700
            color: App.theme.brand
        }
    }
    AppText {
        id: label
        anchors.left: circle.right
        anchors.leftMargin: 16
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 1
        textStyle: "bodyMedium"
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        text: root.text
    }
}
