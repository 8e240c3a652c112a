import QtQuick
import Kelpbox

// The primary button: brand fill with a soft glow, or a tinted inert box
// when it is not enabled, whose label then takes the text colour so that it
// still reads (white on the tint would not).
Tappable {
    id: root
    property string label
    property string icon
    // Between the icon and the label, and the glow's strength.
    property real gap: 8
    property real glow: 0.7
    property real verticalInset: 14

    interactive: enabled
    implicitWidth: row.implicitWidth + 40
    implicitHeight: Math.max(labelText.implicitHeight, root.icon !== "" ? 18 : 0) + 2 * verticalInset
    Accessible.name: label

    Shadow { target: face; strength: root.glow; visible: root.enabled }
    Rectangle {
        id: face
        objectName: "gradient-face"
        anchors.fill: parent
        radius: 10
        color: root.enabled ? (root.pressed ? Qt.darker(App.theme.brand, 1.12)
                                            : root.hovered ? Qt.lighter(App.theme.brand, 1.08) : App.theme.brand)
                            : App.theme.alpha(App.theme.text, 0.12)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: root.gap
            Icon {
                name: root.icon
                size: 18
                color: labelText.color
                visible: root.icon !== ""
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                id: labelText
                objectName: "gradient-label"
                text: root.label
                color: root.enabled ? "white" : App.theme.alpha(App.theme.text, 0.7)
                textStyle: "labelLarge"
                width: Math.min(implicitWidth, root.width - 40 - (root.icon !== "" ? 18 + root.gap : 0))
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
}
