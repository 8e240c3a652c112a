import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A centred message for a page with nothing to show; scrolls when the page is low.
Flickable {
    id: root
    property string icon
    property string title
    property string message
    property string primaryLabel
    property var primaryAction: null
    property string secondaryLabel
    property var secondaryAction: null

    readonly property bool showPrimary: primaryLabel !== "" && primaryAction !== null
    contentHeight: Math.max(height, column.implicitHeight + 32)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: column
        width: Math.min(root.width - 32, 420)
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(16, (root.height - implicitHeight) / 2)
        spacing: 0
        Icon {
            name: root.icon
            size: 40
            color: App.theme.alpha(App.theme.text, 0.5)
            anchors.horizontalCenter: parent.horizontalCenter
        }
        Item { width: 1; height: 16 }
        AppText {
            textStyle: "titleMedium"
            text: root.title
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Item { width: 1; height: 4; visible: root.message !== "" }
        AppText {
            visible: root.message !== ""
            text: root.message
            color: App.theme.muted
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
        }
        Item { width: 1; height: 24; visible: root.showPrimary }
        Flow {
            visible: root.showPrimary
            spacing: 8
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(parent.width, implicitWidth)
            AppButton {
                kind: "filled"
                text: root.primaryLabel
                onClicked: root.primaryAction()
            }
            AppButton {
                visible: root.secondaryLabel !== "" && root.secondaryAction !== null
                kind: "outlined"
                text: root.secondaryLabel
                onClicked: root.secondaryAction()
            }
        }
    }
}
