import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The theme's outlined, text and filled buttons.
Button {
    id: root
    property string kind: "outlined" // "outlined", "text" or "filled"
    property string iconName
    // The label's and icon's colour.
    property color tint: kind === "filled" ? "white" : kind === "text" ? App.theme.brand : App.theme.text

    font: App.theme.font("labelLarge")
    leftPadding: kind === "text" ? 12 : 20
    rightPadding: leftPadding
    topPadding: kind === "text" ? 8 : 14
    bottomPadding: topPadding
    hoverEnabled: true
    // Space presses a button already; Enter does on the desktop as well.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Item {
        // Sized from the label's natural width: the row's own width follows the
        // button, so deriving the button's size from it would settle at zero.
        implicitWidth: (root.iconName !== "" ? 26 : 0) + label.implicitWidth
        implicitHeight: Math.max(label.implicitHeight, root.iconName !== "" ? 18 : 0)
        Row {
            id: contentRow
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 8
            Icon {
                visible: root.iconName !== ""
                name: root.iconName
                size: 18
                color: label.color
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                id: label
                text: root.text
                font: root.font
                color: root.tint
                elide: Text.ElideRight
                width: Math.min(implicitWidth, root.availableWidth - (root.iconName !== "" ? 26 : 0))
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    background: Rectangle {
        radius: 10
        color: root.kind === "filled" ? (root.down ? Qt.darker(App.theme.brand, 1.12) : App.theme.brand)
             : root.down ? App.theme.alpha(App.theme.text, 0.08)
             : root.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
        border.width: root.kind === "outlined" ? 1 : 0
        border.color: App.theme.border
    }
    FocusRing { target: root; targetRadius: 10; shown: root.activeFocus }
}
