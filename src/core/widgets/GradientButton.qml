import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The primary button: brand fill with a soft glow, or a tinted inert box
// when it has nothing to do.
Item {
    id: root
    property string label
    property string icon
    property bool enabled: true
    signal tapped()

    implicitWidth: row.implicitWidth + 40
    implicitHeight: Math.max(row.implicitHeight, 20) + 28
    activeFocusOnTab: root.enabled
    Accessible.role: Accessible.Button
    Accessible.name: label

    Shadow { target: face; strength: 0.7; visible: root.enabled }
    Rectangle {
        id: face
        anchors.fill: parent
        radius: 10
        color: root.enabled ? (mouse.pressed ? Qt.darker(App.theme.brand, 1.12)
                                             : mouse.containsMouse ? Qt.lighter(App.theme.brand, 1.08)
                                                                   : App.theme.brand)
                            : App.theme.alpha(App.theme.text, 0.12)
        border.width: root.activeFocus ? 2 : 0
        border.color: App.theme.alpha("white", 0.6)
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            Icon {
                name: root.icon
                size: 18
                color: "white"
                visible: root.icon !== ""
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                text: root.label
                color: "white"
                textStyle: "labelLarge"
                elide: Text.ElideRight
                width: Math.min(implicitWidth, root.width - 40 - (root.icon !== "" ? 26 : 0))
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        enabled: root.enabled
        hoverEnabled: true
        cursorShape: root.enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.tapped()
    }
    Keys.onReturnPressed: if (root.enabled) root.tapped()
    Keys.onSpacePressed: if (root.enabled) root.tapped()
}
