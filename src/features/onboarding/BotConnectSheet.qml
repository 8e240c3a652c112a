import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Connecting a bot of the user's own: its token, then a pairing code to post
// in the chat that is to hold the files. Closes by itself with true once the
// bot session is stored; any other way out gives false.
BottomSheet {
    id: root
    objectName: "botConnectSheet"
    maxWidth: 560
    result: false
    property bool alive: true
    Component.onDestruction: alive = false
    // The token field's text: it outlives the token step, so "Use a different bot" finds it again.
    property string tokenText: ""

    // The pairing lives while the sheet watches it: closing the sheet ends the polling.
    ProviderWatch { id: pairing; provider: "telegramConnectProvider" }
    ProviderWatch {
        id: session
        provider: "telegramSessionProvider"
        property bool had: false
        Component.onCompleted: had = !!value
        onChanged: {
            const has = !!value
            if (has && !had && root.alive && root.opened)
                root.done(true)
            had = has
        }
    }
    readonly property var st: pairing.value || ({ step: "enterToken", busy: false, error: null })
    readonly property string stepKey: st.step === "enterToken" ? "token" : "pair"
    readonly property bool connected: !!session.value

    function submit() {
        body.forceActiveFocus()
        SignInService.submitToken(tokenText)
    }

    function useAccount() {
        const router = App.router
        root.done(false)
        router.push("/signin")
    }

    contentItem: Flickable {
        id: body
        objectName: "bot-sheet-body"
        implicitHeight: stage.height + 40 + 24
        contentHeight: implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        focus: true

        Item {
            id: stage
            x: 24
            y: 40
            width: body.width - 48
            height: Math.max(1, current ? current.implicitHeight : 1)
            readonly property Item current: stepKey === "token" ? tokenLoader.item : pairLoader.item
            readonly property string stepKey: root.stepKey

            Loader {
                id: tokenLoader
                width: parent.width
                opacity: root.stepKey === "token" ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                active: root.stepKey === "token" || opacity > 0
                visible: active
                enabled: root.stepKey === "token"
                sourceComponent: tokenStep
            }
            Loader {
                id: pairLoader
                width: parent.width
                opacity: root.stepKey === "pair" ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                active: root.stepKey === "pair" || opacity > 0
                visible: active
                enabled: root.stepKey === "pair"
                sourceComponent: pairStep
            }
        }
    }

    Component {
        id: tokenStep
        Column {
            objectName: "bot-token-step"
            spacing: 0
            // A token turned back: the field takes the keyboard again.
            readonly property bool turnedBack: !root.st.busy && !!root.st.error
            onTurnedBackChanged: if (turnedBack) token.forceActiveFocus()
            AppText { textStyle: "titleLarge"; text: "Connect Telegram"; width: parent.width }
            Item { width: 1; height: 8 }
            BotSheetMuted { text: "Kelpbox stores your files in a private Telegram chat through a bot that only you control." }
            Item { width: 1; height: 16 }
            BotLimitNote {
                width: parent.width
                showAction: !root.connected
                onAction: root.useAccount()
            }
            Item { width: 1; height: 20 }
            Column {
                width: parent.width
                spacing: 12
                BotSheetStep { number: 1; text: "Open @BotFather in Telegram, send /newbot and follow the steps." }
                BotSheetStep { number: 2; text: "Copy the token it gives you." }
                BotSheetStep { number: 3; text: "Paste it below." }
            }
            Item { width: 1; height: 20 }
            SignInFieldLabel { text: "Bot token" }
            SecretField {
                id: token
                objectName: "bot-token"
                toggleName: "bot-token-visibility"
                width: parent.width
                placeholderText: "123456789:AAHdqTc…"
                showTip: "Show token"
                hideTip: "Hide token"
                enabled: !root.st.busy
                text: root.tokenText
                Component.onCompleted: forceActiveFocus()
                onTextEdited: root.tokenText = text
                onAccepted: root.submit()
            }
            SignInFieldError { objectName: "bot-token-error"; error: root.st.error }
            Item { width: 1; height: 20 }
            SignInSubmit {
                buttonName: "bot-token-continue"
                busy: root.st.busy
                label: "Continue"
                onTapped: root.submit()
            }
        }
    }

    Component {
        id: pairStep
        Column {
            id: pairColumn
            objectName: "bot-pair-step"
            spacing: 0
            readonly property string bot: root.st.botUsername || ""
            AppText { textStyle: "titleLarge"; text: "Choose where files live"; width: parent.width }
            Item { width: 1; height: 8 }
            BotSheetMuted { text: "Recommended: a private channel only you can see." }
            Item { width: 1; height: 20 }
            Column {
                width: parent.width
                spacing: 12
                BotSheetStep { number: 1; text: "Create a new private channel." }
                BotSheetStep {
                    objectName: "bot-pair-admin-step"
                    number: 2
                    text: "Add @" + pairColumn.bot + " as an administrator with permission to post, edit, delete and pin messages."
                }
                BotSheetStep { number: 3; text: "Post this code in the channel:" }
            }
            Item { width: 1; height: 12 }
            BotCodeCard { width: parent.width; code: root.st.code || "" }
            Item { width: 1; height: 12 }
            BotSheetMuted {
                objectName: "bot-pair-private-hint"
                text: "Or simply send the code to @" + pairColumn.bot + " in a private chat."
            }
            Item { width: 1; height: 16 }
            Row {
                width: parent.width
                spacing: 10
                Icon {
                    name: "autorenew"
                    size: 16
                    color: App.theme.brand
                    anchors.verticalCenter: parent.verticalCenter
                    RotationAnimation on rotation { from: 0; to: 360; duration: 1000; loops: Animation.Infinite }
                }
                AppText {
                    objectName: "bot-pair-status"
                    width: parent.width - 26
                    textStyle: "bodyMedium"
                    wrapMode: Text.WordWrap
                    elide: Text.ElideNone
                    color: root.st.error ? App.theme.red : App.theme.text
                    text: root.st.error || "Waiting for the code…"
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
            Item { width: 1; height: 12 }
            AppButton {
                objectName: "bot-use-different"
                kind: "text"
                iconName: "arrow_back"
                text: "Use a different bot"
                onClicked: SignInService.resetPairing()
            }
        }
    }
}
