import QtQuick
import Kelpbox

// Shows its content while the app is unlocked. The lock itself arrives with
// the app-lock settings; until then the gate is always open.
Item {
    property bool locked: false
    default property alias content: holder.data
    Item {
        id: holder
        anchors.fill: parent
        visible: !parent.locked
        enabled: !parent.locked
    }
}
