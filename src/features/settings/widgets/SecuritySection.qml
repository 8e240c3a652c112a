import QtQuick
import Kelpbox

// Whether the drive is encrypted, the way to turn encryption on or to unlock
// a locked drive, and the app-lock switch.
Column {
    id: root
    objectName: "security-section"
    width: parent ? parent.width : 0
    spacing: 8

    ProviderWatch { id: encryption; provider: "encryptionStateProvider" }
    AppLockState { id: appLock }
    property bool switching: false

    readonly property string encState: encryption.value || "unsupported"
    readonly property var table: ({
        "unsupported": { title: "Encryption", text: "Available once Telegram storage is connected.", button: "" },
        "off": { title: "Encryption is off",
                 text: "Telegram can technically read what you upload. Turn on encryption so only your devices can.",
                 button: "Turn on" },
        "on": { title: "Encryption is on",
                text: "New uploads, names and folders are encrypted on this device before they reach Telegram.",
                button: "" },
        "locked": { title: "Drive is locked",
                    text: "This drive is encrypted. Enter your passphrase to see your files on this device.",
                    button: "Unlock" }
    })
    readonly property var row: table[encState] || table["unsupported"]

    function toggleAppLock(on) {
        if (switching)
            return
        switching = true
        appLock.setEnabled(on).then(function(result) {
            if (!DriveFlows.mounted(root))
                return
            root.switching = false
            if (!result.ok || !result.value)
                SnackBars.show(root, "Couldn't turn on the lock. Set up a screen lock on this device first.", { ms: 4000 })
        })
    }

    Item { width: 1; height: 4 }
    Row {
        width: parent.width
        spacing: 12
        Icon {
            objectName: "encryption-icon"
            name: root.encState === "on" ? "lock" : "lock_open"
            color: root.encState === "on" ? App.theme.green : App.theme.muted
            size: 22
            anchors.verticalCenter: parent.verticalCenter
        }
        AppText {
            objectName: "encryption-title"
            width: parent.width - 34
            text: root.row.title
            textStyle: "bodyLarge"
            weight: Font.DemiBold
            anchors.verticalCenter: parent.verticalCenter
        }
    }
    AppText {
        objectName: "encryption-description"
        width: parent.width
        text: root.row.text
        textStyle: "bodySmall"
        wrapMode: Text.Wrap
    }
    AppButton {
        objectName: root.encState === "locked" ? "encryption-unlock-button" : "encryption-turn-on-button"
        visible: root.row.button !== ""
        kind: "outlined"
        text: root.row.button
        iconName: root.encState === "locked" ? "lock_open" : "lock"
        onClicked: root.encState === "locked" ? SecurityFlows.showUnlockDialog(root) : SecurityFlows.showEnableEncryptionDialog(root)
    }
    Rectangle { width: parent.width; height: 1; color: App.theme.border }
    SettingsSwitchRow {
        objectName: "app-lock-switch"
        icon: "fingerprint"
        title: "Lock Kelpbox"
        subtitle: "Ask for your fingerprint, face or phone PIN to open the app"
        subtitleLines: 2
        checked: appLock.enabled
        onToggled: function(on) { root.toggleAppLock(on) }
    }
}
