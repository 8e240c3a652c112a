import QtQuick
import Kelpbox

// A frosted panel: what lies under it in `backdrop` blurred, under a
// translucent fill and a hairline border. Where shader effects are not
// available (the software renderer) a denser fill stands in for the blur.
Item {
    id: root
    property real radius: 14
    property Item backdrop: null
    property real blurStrength: 24
    property real inset: 0
    default property alias content: holder.data
    readonly property bool blurred: backdrop !== null && GraphicsInfo.shaderType === GraphicsInfo.RhiShader

    Loader {
        objectName: "backdropBlur"
        anchors.fill: parent
        active: root.blurred
        sourceComponent: Item {
            Rectangle { id: outline; anchors.fill: parent; radius: root.radius; visible: false }
            BackdropBlur {
                anchors.fill: parent
                backdrop: root.backdrop
                mask: outline
                sigma: root.blurStrength
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: root.radius
        color: root.blurred ? App.theme.frosted : App.theme.frostedFallback
        border.width: 1
        border.color: App.theme.border
    }
    Item {
        id: holder
        anchors.fill: parent
        anchors.margins: root.inset
    }
}
