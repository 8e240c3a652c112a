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
        // Side by side and centred; one above the other when they don't fit.
        Grid {
            id: buttons
            readonly property bool showSecondary: root.secondaryLabel !== "" && root.secondaryAction !== null
            visible: root.showPrimary
            spacing: 8
            columns: !showSecondary || primaryButton.implicitWidth + 8 + secondaryButton.implicitWidth <= column.width ? 2 : 1
            horizontalItemAlignment: Grid.AlignHCenter
            anchors.horizontalCenter: parent.horizontalCenter
            AppButton {
                id: primaryButton
                objectName: "empty-state-primary"
                kind: "filled"
                text: root.primaryLabel
                onClicked: root.primaryAction()
            }
            AppButton {
                id: secondaryButton
                objectName: "empty-state-secondary"
                visible: buttons.showSecondary
                kind: "outlined"
                text: root.secondaryLabel
                onClicked: root.secondaryAction()
            }
        }
    }
}
