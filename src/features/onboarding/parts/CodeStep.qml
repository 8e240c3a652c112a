import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The login code Telegram sent, with a resend once the wait is over.
Column {
    id: root
    property var screen
    readonly property var st: screen.st
    readonly property var delivery: st.delivery || null
    readonly property int length: delivery && delivery.codeLength ? delivery.codeLength : 5
    width: parent ? parent.width : 0

    function submit() {
        if (!st.busy)
            SignInService.submitCode(code.text)
    }

    SignInHeader {
        icon: "mark_chat_read"
        title: "Enter the code"
        subtitle: root.delivery ? "We sent a " + root.length + "-digit code " + root.delivery.phrase + "."
                                : "Telegram sent you a login code."
    }
    Item { width: 1; height: 28 }
    AppTextField {
        id: code
        objectName: "login-code"
        width: parent.width
        font.family: App.theme.fontFamily
        font.pixelSize: 24
        font.weight: 700
        font.letterSpacing: 8
        horizontalAlignment: TextInput.AlignHCenter
        // The field's own hint hides while a centred field has the focus.
        Text {
            anchors.fill: parent
            visible: code.length === 0
            text: "\u2022".repeat(root.length)
            font: code.font
            color: App.theme.muted
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        maximumLength: root.length
        inputMethodHints: Qt.ImhDigitsOnly
        enabled: !root.st.busy
        text: root.screen.codeText
        Component.onCompleted: forceActiveFocus()
        onTextEdited: {
            const kept = text.replace(/[^0-9]/g, "").substring(0, root.length)
            if (kept !== text)
                text = kept
            root.screen.codeText = text
            // A code of the announced length goes by itself.
            if (root.delivery && root.delivery.codeLength && text.length === root.delivery.codeLength)
                root.submit()
        }
        onAccepted: root.submit()
    }
    SignInFieldError { objectName: "code-error"; error: root.st.error; horizontalAlignment: Text.AlignHCenter }
    Item { width: 1; height: 24 }
    SignInSubmit {
        buttonName: "submit-code"
        busy: root.st.busy
        label: "Continue"
        onTapped: root.submit()
    }
    Item { width: 1; height: 8 }
    SignInResendButton {
        visible: !!(root.delivery && root.delivery.canResend)
        active: visible
        sentAt: root.st.codeSentAt
        wait: root.delivery ? root.delivery.resendAfter : 30
        actionEnabled: !root.st.busy
        anchors.horizontalCenter: parent.horizontalCenter
        onResend: SignInService.resendCode()
    }
    AppButton {
        objectName: "use-different-number"
        kind: "text"
        text: "Use a different number"
        enabled: !root.st.busy
        anchors.horizontalCenter: parent.horizontalCenter
        // A code sent to the last number is no use for the next one.
        onClicked: {
            root.screen.codeText = ""
            SignInService.usePhone()
        }
    }
}
