import QtQuick
import Kelpbox

// A frosted panel: translucent fill and a hairline border. The backdrop blur
// needs shader effects this Qt does not offer; the fill alone carries the look.
Rectangle {
    property real inset: 0
    default property alias content: inner.data
    color: App.theme.frosted
    border.width: 1
    border.color: App.theme.border
    radius: 14
    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: parent.inset
    }
}
