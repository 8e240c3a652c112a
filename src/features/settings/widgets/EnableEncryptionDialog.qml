import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// "Encrypt your drive": a passphrase typed twice and an acknowledgement that
// a forgotten passphrase cannot be recovered.
PassphraseDialog {
    id: root
    objectName: "enable-encryption-dialog"
    title: "Encrypt your drive"
    property bool acknowledged: false
    property string error: ""

    onOpened: passphrase.forceActiveFocus()

    function submit() {
        if (!acknowledged || busy)
            return
        // Length first, in UTF-16 code units as typed.
        if (passphrase.text.length < 8) {
            error = "Use at least 8 characters."
            return
        }
        if (repeat.text !== passphrase.text) {
            error = "The passphrases don't match."
            return
        }
        busy = true
        error = ""
        const life = root.life
        const host = root.parent // the window's content item; the dialog itself is no item
        App.fileActions.enableEncryption(passphrase.text).then(function(result) {
            if (!life.alive)
                return
            if (result.ok) {
                root.close()
                SnackBars.show(host, "Encryption is on for new uploads", { ms: 4000 })
            } else {
                root.busy = false
                root.error = result.error
            }
        })
    }

    AppText {
        width: parent.width
        text: "New uploads, their names and your folder list are encrypted on this device before they reach Telegram. Files you've already uploaded stay as they are."
        wrapMode: Text.Wrap
    }
    AppText { text: "Passphrase"; textStyle: "labelMedium"; bottomPadding: -8 }
    AppTextField {
        id: passphrase
        objectName: "passphrase-field"
        width: parent.width
        placeholderText: "Passphrase"
        Accessible.name: "Passphrase"
        echoMode: TextInput.Password
        passwordCharacter: "•"
        enabled: !root.busy
        KeyNavigation.tab: repeat
    }
    AppText { text: "Repeat passphrase"; textStyle: "labelMedium"; bottomPadding: -8 }
    Column {
        width: parent.width
        spacing: 6
        AppTextField {
            id: repeat
            objectName: "repeat-field"
            width: parent.width
            placeholderText: "Repeat passphrase"
            Accessible.name: "Repeat passphrase"
            echoMode: TextInput.Password
            passwordCharacter: "•"
            enabled: !root.busy
            onAccepted: root.submit()
        }
        AppText {
            objectName: "encryption-error"
            visible: root.error !== ""
            width: parent.width
            text: root.error
            color: App.theme.red
            textStyle: "bodySmall"
            wrapMode: Text.Wrap
            maximumLineCount: 3
        }
    }
    AppCheckBox {
        id: ack
        objectName: "encryption-ack"
        width: parent.width
        enabled: !root.busy
        checked: root.acknowledged
        text: "I understand that if I forget this passphrase, my encrypted files cannot be recovered by anyone."
        onToggled: root.acknowledged = checkState === Qt.Checked
        contentItem: AppText {
            leftPadding: ack.indicator.width + ack.spacing
            text: ack.text
            textStyle: "bodySmall"
            color: App.theme.red
            wrapMode: Text.Wrap
        }
    }

    actions: [
        AppButton {
            objectName: "encryption-cancel"
            kind: "text"
            text: "Cancel"
            height: 40
            enabled: !root.busy
            onClicked: root.close()
        },
        BusyIndicator {
            objectName: "encryption-busy"
            visible: root.busy
            running: root.busy
            width: 36
            height: 36
        },
        GradientButton {
            objectName: "encryption-turn-on"
            visible: !root.busy
            width: 120
            height: 40
            label: "Turn on"
            enabled: root.acknowledged
            onTapped: root.submit()
        }
    ]
}
