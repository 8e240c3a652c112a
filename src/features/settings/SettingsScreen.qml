import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The Settings tab: appearance, storage, security, the Telegram connection and help.
SettingsPage {
    id: root
    objectName: "SettingsScreen"
    title: "Settings"
    showHeader: false

    StorageSettings { id: storage }

    AppText {
        objectName: "settings-title"
        text: "Settings"
        textStyle: "headlineSmall"
        pixelSize: 26
        weight: Font.Bold
        topPadding: 16
    }

    SettingsSection {
        title: "Appearance"
        Item {
            width: parent.width
            height: themeColumn.height + 8
            Column {
                id: themeColumn
                width: parent.width
                spacing: 8
                AppText { text: "Theme"; textStyle: "bodyLarge"; topPadding: 4 }
                Rectangle {
                    width: parent.width
                    height: 40
                    radius: 10
                    color: App.theme.fill
                    border.width: 1
                    border.color: App.theme.border
                    Row {
                        anchors.fill: parent
                        anchors.margins: 3
                        Repeater {
                            model: ["System", "Light", "Dark"]
                            Tappable {
                                required property string modelData
                                required property int index
                                readonly property bool chosen: App.theme.mode === index
                                objectName: "theme-" + modelData.toLowerCase()
                                width: parent.width / 3
                                height: parent.height
                                ringRadius: 8
                                Accessible.name: modelData
                                Accessible.checked: chosen
                                Rectangle {
                                    anchors.fill: parent
                                    radius: 8
                                    color: parent.chosen ? App.theme.surface : parent.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
                                    border.width: parent.chosen ? 1 : 0
                                    border.color: App.theme.border
                                }
                                AppText {
                                    anchors.centerIn: parent
                                    text: parent.modelData
                                    textStyle: "labelLarge"
                                    color: parent.chosen ? App.theme.text : App.theme.muted
                                }
                                onTapped: App.theme.mode = index
                            }
                        }
                    }
                }
            }
        }
    }

    SettingsSection {
        title: "Storage"
        StorageCard { width: parent.width; framed: false }
        Item { width: 1; height: 8 }
        SettingsRow {
            objectName: "device-storage-row"
            icon: "smartphone"
            title: "On this device"
            subtitle: storage.summary
            chevron: true
            onTapped: App.router.push("/device-storage")
        }
        SettingsRow {
            objectName: "trash-row"
            icon: "delete_outline"
            title: "Trash"
            subtitle: storage.trashSubtitle
            chevron: true
            onTapped: App.router.push("/trash")
        }
    }

    // Camera backup has no place here: this platform offers no camera roll.

    SettingsSection {
        title: "Security"
        SecuritySection {}
    }

    SettingsSection {
        title: "Telegram Storage"
        TelegramStorageSection {}
    }

    SettingsSection {
        title: "Help"
        SettingsRow {
            objectName: "about-row"
            icon: "help_outline"
            title: "About & help"
            subtitle: "How to use, privacy, troubleshooting, contact"
            chevron: true
            onTapped: App.router.push("/about")
        }
    }
}
