import QtQuick
import Kelpbox

Item {
    id: root
    property string title
    default property alias trailing: trailingSlot.data
    implicitHeight: Math.max(label.implicitHeight, trailingSlot.childrenRect.height)
    AppText {
        id: label
        textStyle: "titleMedium"
        text: root.title
        anchors.left: parent.left
        anchors.right: trailingSlot.left
        anchors.verticalCenter: parent.verticalCenter
    }
    Item {
        id: trailingSlot
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        width: childrenRect.width
        height: childrenRect.height
    }
}
