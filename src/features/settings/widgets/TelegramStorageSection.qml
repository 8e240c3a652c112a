import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// How the drive reaches Telegram, and the way to change it: the two ways to
// connect while there is no connection; else the sync status, the bot or
// account and the storage chat, "Sync now" and disconnecting.
Column {
    id: root
    objectName: "telegram-storage-section"
    property bool alive: true
    Component.onDestruction: alive = false
    width: parent ? parent.width : 0
    spacing: 0

    ProviderWatch { id: session; provider: "telegramSessionProvider" }
    ProviderWatch { id: sync; provider: session.value ? "syncStateProvider" : "" }
    ProviderWatch { id: forwardTarget; provider: session.value && session.value.kind === "account" ? "forwardTargetProvider" : "" }
    readonly property var current: session.value || null
    readonly property bool isAccount: !!current && current.kind === "account"
    readonly property color muted: App.theme.alpha(App.theme.text, 0.6)

    function connectBot() {
        Onboarding.showTelegramConnectSheet(root, function(connected) {
            if (connected && root.alive)
                SnackBars.show(root, "Telegram connected", { ms: 4000 })
        })
    }

    function confirmDisconnect() {
        const pending = !!(sync.value && sync.value.pending)
        const parent = Menus.host(root)
        if (!parent)
            return
        Menus.present(confirmDialog, parent, {
            title: root.isAccount ? "Sign out of Telegram?" : "Disconnect Telegram?",
            message: pending ? "Some changes haven't synced yet and will be lost. Your files stay in the Telegram chat."
                             : "Your files stay in Telegram. Sign in again (or connect the same bot) to get them back.",
            confirmLabel: "Continue"
        }, function(confirmed) {
            if (confirmed !== true || !root.alive)
                return
            const router = App.router
            App.disconnectTelegram().then(function() { router.go("/welcome") })
        })
    }

    Component { id: confirmDialog; ConfirmDialog {} }

    // ---- not connected
    Column {
        objectName: "storage-not-connected"
        width: parent.width
        visible: !root.current
        Row {
            spacing: 8
            Rectangle { width: 8; height: 8; radius: 4; color: App.theme.red; anchors.verticalCenter: parent.verticalCenter }
            AppText { textStyle: "bodyMedium"; text: "Not connected" }
        }
        Item { width: 1; height: 8 }
        AppText {
            width: parent.width
            textStyle: "bodySmall"
            color: root.muted
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            text: "These are sample files. Sign in with Telegram to store your own files privately. "
                  + "It is free, with no storage limit."
        }
        Item { width: 1; height: 16 }
        GradientButton {
            objectName: "storage-sign-in"
            width: Math.min(parent.width, implicitWidth + 40)
            label: "Sign in with Telegram"
            icon: "send"
            onTapped: App.router.push("/signin")
        }
        Item { width: 1; height: 8 }
        AppButton {
            objectName: "storage-use-bot"
            kind: "text"
            text: "Advanced: use a bot instead"
            onClicked: root.connectBot()
        }
    }

    // ---- connected
    Column {
        objectName: "storage-connected"
        width: parent.width
        visible: !!root.current
        SyncStatusIndicator { width: parent.width; syncState: sync.value || ({}) }
        Item { width: 1; height: 12 }
        StorageInfoRow {
            objectName: "storage-row-who"
            label: root.isAccount ? "Signed in as" : "Bot"
            value: !root.current ? ""
                 : root.isAccount ? (root.current.accountName || "Telegram account")
                 : "@" + root.current.botUsername + " · forward files to it"
        }
        StorageInfoRow {
            objectName: "storage-row-chat"
            label: "Storage chat"
            value: root.current ? root.current.chatTitle : ""
        }
        StorageInfoRow {
            objectName: "storage-row-forward"
            visible: root.isAccount
            label: "Forward files to"
            value: forwardTarget.value || ""
        }
        Item { width: 1; height: 4 }
        Tappable {
            objectName: "storage-sort-rules"
            width: parent.width
            height: 60
            Accessible.name: "Auto-sort forwarded files"
            onTapped: App.router.push("/sort-rules")
            Rectangle {
                anchors.fill: parent
                radius: App.theme.mdRadius
                color: parent.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
            }
            Icon { id: sortIcon; x: 4; name: "sort"; size: 22; anchors.verticalCenter: parent.verticalCenter }
            Column {
                anchors.left: sortIcon.right
                anchors.leftMargin: 16
                anchors.right: chevron.left
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                AppText { width: parent.width; textStyle: "bodyLarge"; text: "Auto-sort forwarded files" }
                AppText {
                    width: parent.width
                    textStyle: "bodySmall"
                    text: "Send forwarded photos, videos, documents… to your folders"
                }
            }
            Icon { id: chevron; name: "chevron_right"; anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter }
        }
        Item { width: 1; height: 8 }
        // One height for both, as in the dialogs: their labels and rings line up.
        Flow {
            width: parent.width
            spacing: 8
            AppButton {
                objectName: "storage-sync-now"
                kind: "outlined"
                height: 40
                iconName: "sync"
                text: "Sync now"
                enabled: !sync.value || sync.value.status !== "syncing"
                onClicked: App.fileActions.sync()
            }
            AppButton {
                objectName: "storage-disconnect"
                kind: "text"
                height: 40
                iconName: "link_off"
                text: root.isAccount ? "Sign out" : "Disconnect"
                tint: App.theme.red
                onClicked: root.confirmDisconnect()
            }
        }
    }
}
