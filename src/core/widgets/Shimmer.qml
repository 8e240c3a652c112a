import QtQuick
import Kelpbox

// One sweep controller for a whole placeholder: its boxes read `phase`.
Item {
    id: root
    property real phase: 0
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item { id: holder; anchors.fill: parent }
    NumberAnimation on phase {
        from: 0
        to: 1
        duration: 1300
        loops: Animation.Infinite
        running: root.visible
    }
}
