import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// "Unlock your drive": the passphrase of an encrypted drive on a device
// that does not hold its key yet.
PassphraseDialog {
    id: root
    objectName: "unlock-dialog"
    title: "Unlock your drive"
    property string error: ""

    onOpened: field.forceActiveFocus()

    function submit() {
        if (busy)
            return
        busy = true
        error = ""
        const life = root.life
        App.fileActions.unlock(field.text).then(function(result) {
            if (!life.alive)
                return
            if (result.ok) {
                root.close()
            } else {
                root.busy = false
                root.error = "That passphrase doesn't unlock this drive."
                field.forceActiveFocus()
            }
        })
    }

    AppText {
        width: parent.width
        text: "This drive is encrypted. Enter the passphrase you chose when you turned encryption on."
        wrapMode: Text.Wrap
    }
    AppText { text: "Passphrase"; textStyle: "labelMedium"; bottomPadding: -8 }
    Column {
        width: parent.width
        spacing: 6
        AppTextField {
            id: field
            objectName: "unlock-field"
            width: parent.width
            placeholderText: "Passphrase"
            Accessible.name: "Passphrase"
            echoMode: TextInput.Password
            passwordCharacter: "•"
            enabled: !root.busy
            onAccepted: root.submit()
        }
        AppText {
            objectName: "unlock-error"
            visible: root.error !== ""
            width: parent.width
            text: root.error
            color: App.theme.red
            textStyle: "bodySmall"
            wrapMode: Text.Wrap
        }
    }

    actions: [
        AppButton {
            objectName: "unlock-later"
            kind: "text"
            text: "Later"
            height: 40
            enabled: !root.busy
            onClicked: root.close()
        },
        BusyIndicator {
            objectName: "unlock-busy"
            visible: root.busy
            running: root.busy
            width: 36
            height: 36
        },
        GradientButton {
            objectName: "unlock-submit"
            visible: !root.busy
            width: 110
            height: 40
            label: "Unlock"
            onTapped: root.submit()
        }
    ]
}
