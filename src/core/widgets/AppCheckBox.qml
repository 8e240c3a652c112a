import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The theme's check box: a rounded box that fills with the brand colour and
// a white tick, and the app's focus ring around the box while the keyboard
// has it.
CheckBox {
    id: root
    spacing: 10
    hoverEnabled: true

    indicator: Rectangle {
        objectName: "check-box-box"
        implicitWidth: 20
        implicitHeight: 20
        x: root.leftPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: 4
        readonly property bool ticked: root.checkState === Qt.Checked
        color: ticked ? App.theme.brand
             : root.down ? App.theme.alpha(App.theme.text, 0.08)
             : root.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
        border.width: 1.5
        border.color: ticked ? App.theme.brand : App.theme.alpha(App.theme.text, 0.5)
        opacity: root.enabled ? 1 : 0.5
        Icon { anchors.centerIn: parent; visible: parent.ticked; name: "check"; size: 14; color: "white" }
    }
    FocusRing { target: root.indicator; targetRadius: 4; shown: root.activeFocus }
}
