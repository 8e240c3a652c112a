import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The system's authentication in the app's own dialog: why it asks, what the
// system says, and its question (a password, or a finger on a reader with
// nothing to type). It stays above the lock screen; Cancel or Escape ends the
// request, which then counts as not authenticated.
PassphraseDialog {
    id: root
    objectName: "auth-dialog"
    property QtObject host: App.authDialog
    readonly property bool asking: host !== null && host.asking
    property Item focusBefore: null
    // Once a question was answered the field stays, focused, while the system
    // checks and after a refusal, as the desktop's own prompts keep theirs.
    property bool answered: false

    // A height to open below when there is room (the lock screen's title); centred when negative.
    property real keepBelow: -1

    title: host ? host.reason : ""
    z: 100001
    y: parent ? (keepBelow >= 0 ? Math.max(16, Math.min(keepBelow + 24, parent.height - height - 16))
                                : (parent.height - height) / 2) : 0
    closePolicy: Popup.CloseOnEscape
    onAboutToShow: focusBefore = parent && parent.Window.window ? parent.Window.window.activeFocusItem : null
    onClosed: {
        field.clear()
        answered = false
        if (host && host.active)
            host.cancel()
        if (focusBefore && focusBefore.visible)
            focusBefore.forceActiveFocus(Qt.OtherFocusReason)
        focusBefore = null
    }
    onAskingChanged: if (asking) field.forceActiveFocus()
    onOpened: if (asking) field.forceActiveFocus()

    Connections {
        target: root.host
        function onChanged() {
            if (root.host.active && !root.visible)
                root.open()
            else if (!root.host.active && root.visible)
                root.close()
        }
    }

    function submit() {
        if (!asking)
            return
        answered = true
        host.answer(field.text)
        field.clear()
    }

    AppText {
        width: parent.width
        text: "Confirm it's you the way you sign in to this computer."
        wrapMode: Text.Wrap
        color: App.theme.muted
    }
    Repeater {
        model: root.host ? root.host.messages : []
        AppText {
            objectName: "auth-message"
            required property var modelData
            width: parent.width
            text: modelData.text
            color: modelData.error ? App.theme.red : App.theme.text
            wrapMode: Text.Wrap
        }
    }
    AppText {
        objectName: "auth-question"
        visible: root.asking && text !== ""
        text: root.host ? root.host.question : ""
        textStyle: "labelMedium"
        bottomPadding: -8
    }
    AppTextField {
        id: field
        objectName: "auth-field"
        visible: root.asking || root.answered
        readOnly: !root.asking
        width: parent.width
        placeholderText: root.host ? root.host.question : ""
        Accessible.name: placeholderText
        echoMode: root.host && !root.host.secret ? TextInput.Normal : TextInput.Password
        passwordCharacter: "•"
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
        onAccepted: root.submit()
    }
    Row {
        visible: !root.asking
        spacing: 12
        BusyIndicator {
            objectName: "auth-busy"
            running: root.visible && !root.asking
            width: 32
            height: 32
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            text: "Checking…"
            color: App.theme.muted
        }
    }

    actions: [
        AppButton {
            objectName: "auth-cancel"
            kind: "text"
            text: "Cancel"
            height: 40
            onClicked: root.close()
        },
        GradientButton {
            objectName: "auth-submit"
            enabled: root.asking
            width: 120
            height: 40
            label: "Continue"
            onTapped: root.submit()
        }
    ]
}
