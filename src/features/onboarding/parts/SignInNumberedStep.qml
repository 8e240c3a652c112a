import QtQuick
import Kelpbox

// One numbered instruction: the number in a tinted circle, then the text.
Item {
    id: root
    property int number
    property string text
    width: parent ? parent.width : 0
    implicitHeight: Math.max(24, label.implicitHeight)

    Rectangle {
        id: circle
        width: 24
        height: 24
        radius: 12
        color: App.theme.alpha(App.theme.brand, 0.12)
        AppText {
            anchors.centerIn: parent
            text: root.number
            textStyle: "labelMedium"
            weight: 700
            color: App.theme.brand
        }
    }
    AppText {
        id: label
        anchors.left: circle.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 2
        textStyle: "bodyMedium"
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        text: root.text
    }
}
