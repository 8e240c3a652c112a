import QtQuick
import Kelpbox

// The account's two-step password.
Column {
    id: root
    property var screen
    readonly property var st: screen.st
    width: parent ? parent.width : 0

    function submit() {
        if (!st.busy)
            SignInService.submitPassword(password.text)
    }

    SignInHeader {
        icon: "password"
        title: "Two-step verification"
        subtitle: "Your Telegram account has a password. Enter it to finish signing in."
    }
    Item { width: 1; height: 28 }
    SignInFieldLabel { text: "Telegram password" }
    SecretField {
        id: password
        objectName: "two-step-password"
        toggleName: "password-visibility"
        width: parent.width
        showTip: "Show password"
        hideTip: "Hide password"
        enabled: !root.st.busy
        text: root.screen.passwordText
        Component.onCompleted: forceActiveFocus()
        onTextEdited: root.screen.passwordText = text
        onAccepted: root.submit()
    }
    SignInFieldError { objectName: "password-error"; error: root.st.error }
    Item { width: 1; height: 24 }
    SignInSubmit {
        buttonName: "submit-password"
        busy: root.st.busy
        label: "Sign in"
        onTapped: root.submit()
    }
}
