import QtQuick
import Kelpbox

// A checklist for a newly connected drive. It stays, with every step done,
// until dismissed, and stays dismissed across restarts.
Item {
    id: root
    objectName: "getting-started-card"
    required property HomeModel home
    readonly property bool shown: home.gettingStartedShown
    implicitHeight: shown ? panel.height + 24 : 0
    visible: shown

    Rectangle {
        id: panel
        width: parent.width
        height: column.implicitHeight + 32
        radius: 14
        color: App.theme.alpha(App.theme.brand, 0.07)
        border.width: 1
        border.color: App.theme.alpha(App.theme.brand, 0.18)
        Column {
            id: column
            x: 16
            y: 16
            width: parent.width - 32
            Item {
                width: parent.width
                height: 32
                AppText {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Getting started"
                    textStyle: "titleMedium"
                }
                IconButton {
                    objectName: "getting-started-dismiss"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 32
                    height: 32
                    icon: "close"
                    iconSize: 18
                    tooltip: "Dismiss"
                    onTapped: App.browser.dismissGettingStarted()
                }
            }
            AppText {
                width: parent.width
                textStyle: "bodySmall"
                wrapMode: Text.Wrap
                text: "Your files live in \"" + root.home.chatTitle
                      + "\" in your Telegram. Keep its messages: they are your files."
            }
            Item { width: 1; height: 8 }
            Step {
                objectName: "step-upload"
                done: root.home.fileCount > 0
                label: "Upload your first file"
                action: function() { DriveFlows.browser.pickAndUploadFile("") }
            }
            Item {
                objectName: "getting-started-tip"
                visible: root.home.forwardTarget !== ""
                width: parent.width
                height: visible ? tipText.implicitHeight + 12 : 0
                Icon { id: tipIcon; y: 6; name: "shortcut"; size: 20; color: App.theme.brand }
                AppText {
                    id: tipText
                    objectName: "getting-started-tip-text"
                    x: 28
                    y: 6
                    width: parent.width - x
                    textStyle: "bodySmall"
                    wrapMode: Text.Wrap
                    text: "Tip: in Telegram, forward any photo, video or file to " + root.home.forwardTarget
                          + ". It shows up here in \"From Telegram\"."
                }
            }
            Step {
                objectName: "step-encryption"
                done: root.home.encrypted
                label: "Turn on encryption"
                action: function() { App.router.go("/settings") }
            }
            Step {
                objectName: "step-lock"
                done: root.home.appLockOn
                label: "Lock Kelpbox with your fingerprint"
                action: function() { App.router.go("/settings") }
            }
        }
    }

    // A step: a check or an open circle, its label, and while not done a chevron and a tap.
    component Step: Tappable {
        id: step
        property bool done: false
        property string label
        property var action: null
        width: parent ? parent.width : 0
        height: 36
        interactive: !done
        ringRadius: 6
        Accessible.name: label
        onTapped: if (!done && action) action()
        Rectangle {
            anchors.fill: parent
            radius: 6
            color: step.hovered && !step.done ? App.theme.alpha(App.theme.brand, 0.06) : "transparent"
        }
        Item {
            x: 4
            width: 20
            height: 20
            anchors.verticalCenter: parent.verticalCenter
            Icon {
                objectName: "step-done-icon"
                name: "check_circle"
                size: 20
                color: App.theme.green
                opacity: step.done ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
            Icon {
                name: "radio_button_unchecked"
                size: 20
                color: App.theme.brand
                opacity: step.done ? 0 : 1
                Behavior on opacity { NumberAnimation { duration: 200 } }
            }
        }
        AppText {
            id: stepLabel
            objectName: "step-label"
            x: 32
            width: Math.min(implicitWidth, parent.width - x - 28)
            anchors.verticalCenter: parent.verticalCenter
            text: step.label
            color: step.done ? App.theme.alpha(App.theme.text, 0.5) : App.theme.text
            // Struck through when done; the theme's font is kept whole.
            Rectangle {
                objectName: "step-strike"
                visible: step.done
                width: parent.width
                height: 1
                y: parent.height / 2
                color: parent.color
            }
        }
        Icon {
            visible: !step.done
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            name: "chevron_right"
            size: 18
            color: App.theme.alpha(App.theme.text, 0.4)
        }
    }
}
