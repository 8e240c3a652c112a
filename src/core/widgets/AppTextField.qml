import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The theme's text field: filled, with a hairline border that turns into a
// brand border 1.4 wide while the field has the focus.
TextField {
    id: root
    font: App.theme.font("bodyLarge")
    color: App.theme.text
    placeholderTextColor: App.theme.muted
    selectionColor: App.theme.alpha(App.theme.brand, 0.3)
    selectedTextColor: App.theme.text
    leftPadding: 16
    rightPadding: 16
    topPadding: 14
    bottomPadding: 14
    background: Rectangle {
        objectName: "field-frame"
        implicitWidth: 200
        radius: App.theme.mdRadius
        color: App.theme.fill
        border.width: root.activeFocus ? 1.4 : 1
        border.color: root.activeFocus ? App.theme.brand : App.theme.border
    }
}
