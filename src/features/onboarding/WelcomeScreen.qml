import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The first-run page: what the product does, and its three ways in.
Item {
    id: root
    objectName: "WelcomeScreen"
    property var page: ({})
    property bool alive: true
    Component.onDestruction: alive = false

    function finish() {
        App.completeOnboarding().then(function() {
            if (root.alive)
                App.router.go("/home")
        })
    }

    AppBackground { anchors.fill: parent }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: content.height + 32 + 24
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Item {
            id: content
            width: Math.min(440, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: 32
            // On a tall window the steps stand at the top and the buttons at the bottom.
            height: Math.max(intro.height + 24 + ways.height, scroller.height - 64)

            Column {
                id: intro
                width: parent.width
                KelpboxWordmark { size: 36 }
                Item { width: 1; height: 40 }
                Text {
                    width: parent.width
                    text: "Your files, kept in your own Telegram."
                    wrapMode: Text.WordWrap
                    font.family: App.theme.fontFamily
                    font.pixelSize: 28
                    font.weight: 700
                    font.letterSpacing: -0.6
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 28 * 1.15
                    color: App.theme.text
                }
                Item { width: 1; height: 16 }
                AppText {
                    width: parent.width
                    textStyle: "bodyLarge"
                    color: App.theme.alpha(App.theme.text, 0.65)
                    wrapMode: Text.WordWrap
                    text: "Kelpbox stores everything in a private channel that only you can see. There is no storage limit."
                }
                Item { width: 1; height: 32 }
                Repeater {
                    model: [
                        "Sign in with your phone number.",
                        "Kelpbox creates a private \"Kelpbox Storage\" channel for you.",
                        "Upload files here, or forward them from any chat in Telegram."
                    ]
                    Row {
                        required property string modelData
                        required property int index
                        width: intro.width
                        bottomPadding: 16
                        Text {
                            width: 28
                            text: index + 1
                            font.family: App.theme.fontFamily
                            font.pixelSize: 14
                            font.weight: 700
                            color: App.theme.brand
                        }
                        AppText {
                            width: parent.width - 28
                            textStyle: "bodyMedium"
                            wrapMode: Text.WordWrap
                            text: modelData
                        }
                    }
                }
            }

            Column {
                id: ways
                width: parent.width
                anchors.bottom: parent.bottom
                GradientButton {
                    objectName: "welcome-signin"
                    width: parent.width
                    label: "Sign in with Telegram"
                    icon: "send"
                    onTapped: App.router.push("/signin")
                }
                Item { width: 1; height: 12 }
                AppButton {
                    objectName: "welcome-demo"
                    width: parent.width
                    kind: "outlined"
                    text: "Look around with sample files"
                    onClicked: root.finish()
                }
                Item { width: 1; height: 8 }
                AppButton {
                    objectName: "welcome-bot"
                    kind: "text"
                    text: "Use a Telegram bot instead"
                    anchors.horizontalCenter: parent.horizontalCenter
                    onClicked: Onboarding.showTelegramConnectSheet(root, function(connected) {
                        if (connected && root.alive)
                            root.finish()
                    })
                }
                AppText {
                    width: parent.width
                    textStyle: "bodySmall"
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: "Simpler setup, but files you forward to a bot must be under 20 MB."
                }
            }
        }
    }
}
