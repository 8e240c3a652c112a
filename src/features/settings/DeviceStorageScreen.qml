import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// "On this device": how much room the drive's local copies take, clearing
// them, the cache limit, automatic downloads and the folders kept offline.
SettingsPage {
    id: root
    objectName: "DeviceStorageScreen"
    title: "On this device"

    StorageSettings { id: storage }

    readonly property var limitChoices: [1073741824, 2147483648, 5368709120, 10737418240, 0]
    readonly property var sizeChoices: [1048576, 5242880, 10485760, 26214400, 52428800]

    function choose(title, values, label, current, done) {
        const options = values.map(function(v) { return { value: v, label: label(v) } })
        const known = values.indexOf(current) >= 0 ? current : null
        Menus.present(choiceSheet, Menus.host(root), { title: title, options: options, current: known },
                      function(value) {
                          if (value !== null && value !== undefined)
                              done(value)
                      })
    }
    function openLimitSheet() {
        choose("Download limit", limitChoices, function(v) { return storage.limitLabelOf(v) }, storage.limit,
               function(v) { storage.setLimit(v).then(root.reportFailure) })
    }
    function openMaxSizeSheet() {
        choose("Auto-download files up to", sizeChoices, function(v) { return storage.sizeLabelOf(v) },
               storage.maxBytes, function(v) { storage.setMaxBytes(v).then(root.reportFailure) })
    }
    function openAutoSheet(wifi) {
        Menus.present(autoSheet, Menus.host(root), { wifi: wifi }, null)
    }
    function reportFailure(result) {
        if (result && !result.ok && DriveFlows.mounted(root))
            SnackBars.show(root, "Something went wrong. Try again.")
    }
    function clear() {
        storage.clearDownloads().then(function(result) {
            if (!DriveFlows.mounted(root))
                return
            if (!result.ok)
                return root.reportFailure(result)
            SnackBars.show(root, result.value ? "Downloads cleared. Offline folders were kept." : "Downloads cleared")
        })
    }

    Component { id: choiceSheet; ChoiceSheet {} }
    Component { id: autoSheet; AutoDownloadSheet {} }

    Column {
        width: parent.width
        spacing: 4
        AppText {
            objectName: "storage-total"
            text: storage.totalText
            textStyle: "headlineMedium"
            pixelSize: 34
            weight: Font.Bold
        }
        AppText { text: "used by Kelpbox on this device"; textStyle: "bodySmall" }
    }

    SettingsSection {
        title: "Storage"
        SettingsRow {
            objectName: "kept-offline-size"
            icon: "push_pin"
            title: "Kept offline"
            subtitle: storage.keptSubtitle
            interactive: false
        }
        SettingsRow {
            objectName: "other-downloads-size"
            icon: "download_done"
            title: "Other downloads"
            subtitle: storage.otherSubtitle
            interactive: false
            AppButton {
                objectName: "clear-downloads"
                kind: "outlined"
                text: "Clear"
                enabled: storage.figuresLoaded && storage.otherBytes > 0
                opacity: enabled ? 1 : 0.45
                onClicked: root.clear()
            }
        }
        SettingsRow {
            objectName: "download-limit"
            icon: "data_saver_off"
            title: "Download limit"
            subtitle: storage.limitLabel
            chevron: true
            onTapped: root.openLimitSheet()
        }
        AppText {
            width: parent.width
            topPadding: 4
            bottomPadding: 8
            text: "Files you open are saved here so they open instantly next time. Over the limit, the ones opened longest ago are removed first; kept-offline folders never are. Everything stays in Telegram."
            textStyle: "labelSmall"
            wrapMode: Text.Wrap
        }
    }

    SettingsSection {
        title: "Auto-download"
        AppText {
            width: parent.width
            topPadding: 4
            text: "Opening a file shows its preview and waits for you to tap Download or Play. Switch on the kinds that should download by themselves; bigger files always wait. Files already on this phone always open."
            textStyle: "bodySmall"
            wrapMode: Text.Wrap
        }
        SettingsRow {
            objectName: "auto-mobile"
            icon: "signal_cellular_alt"
            title: "When using mobile data"
            subtitle: storage.mobileLabel
            chevron: true
            onTapped: root.openAutoSheet(false)
        }
        SettingsRow {
            objectName: "auto-wifi"
            icon: "wifi"
            title: "When on Wi-Fi"
            subtitle: storage.wifiLabel
            chevron: true
            onTapped: root.openAutoSheet(true)
        }
        SettingsRow {
            objectName: "auto-max-size"
            icon: "straighten"
            title: "Largest file to auto-download"
            subtitle: storage.maxLabel
            chevron: true
            onTapped: root.openMaxSizeSheet()
        }
    }

    SettingsSection {
        title: "Kept offline"
        SettingsSwitchRow {
            objectName: "offline-wifi-only"
            icon: "wifi"
            title: "Download on Wi-Fi only"
            subtitle: "Kept folders won't use mobile data."
            checked: storage.wifiOnly
            onToggled: function(on) { storage.setWifiOnly(on).then(root.reportFailure) }
        }
        AppText {
            objectName: "offline-status"
            visible: text !== ""
            width: parent.width
            topPadding: 4
            bottomPadding: 4
            text: storage.statusLine
            textStyle: "bodySmall"
            wrapMode: Text.Wrap
        }
        Repeater {
            model: storage.keptFolders
            SettingsRow {
                required property var modelData
                objectName: "kept-folder-" + modelData.id
                icon: "folder"
                title: modelData.name
                subtitle: modelData.subtitle
                interactive: false
                IconButton {
                    objectName: "stop-keeping-" + modelData.id
                    icon: "close"
                    tooltip: "Stop keeping offline"
                    onTapped: storage.stopKeeping(modelData.id).then(root.reportFailure)
                }
            }
        }
        AppText {
            objectName: "kept-offline-hint"
            visible: storage.keptFolders.length === 0
            width: parent.width
            topPadding: 8
            bottomPadding: 8
            text: "Long-press a folder and choose \"Keep offline\" to have its files here without internet, like music for a trip."
            textStyle: "bodySmall"
            wrapMode: Text.Wrap
        }
    }
}
