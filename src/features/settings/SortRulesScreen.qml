import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// "Auto-sort": where forwarded files of each kind go, a one-tap set-up when
// no rule exists, and sorting what already waits in "From Telegram".
SettingsPage {
    id: root
    objectName: "SortRulesScreen"
    title: "Auto-sort"

    SortRulesState { id: rules }
    property bool settingUp: false
    property bool sorting: false

    function failed(result) {
        if (result && !result.ok && DriveFlows.mounted(root))
            SnackBars.show(root, "Something went wrong. Try again.")
    }
    function pick(kind) {
        DriveFlows.showMoveFolderPicker(root, {}, function(dest) {
            if (!dest || !DriveFlows.mounted(root))
                return
            const toHome = dest.folderId === null || dest.folderId === undefined || dest.folderId === ""
            App.fileActions.setSortRule(kind, toHome ? "" : dest.folderId, toHome).then(root.failed)
        })
    }
    function setUp() {
        if (settingUp)
            return
        settingUp = true
        App.fileActions.setUpDefaultSorting().then(function(result) {
            if (!DriveFlows.mounted(root))
                return
            root.settingUp = false
            root.failed(result)
        })
    }
    function sortNow() {
        if (sorting || rules.empty)
            return
        sorting = true
        // The snack goes to the window the page had when the button was pressed.
        const host = Menus.host(root)
        App.fileActions.sortForwardedNow().then(function(result) {
            if (DriveFlows.mounted(root))
                root.sorting = false
            if (!host)
                return
            if (!result.ok)
                SnackBars.show(host, "Something went wrong. Try again.")
            else
                SnackBars.show(host, rules.sortedText(result.value))
        })
    }

    AppText {
        objectName: "sort-intro"
        width: parent.width
        text: rules.intro
        textStyle: "bodyMedium"
        color: App.theme.muted
        wrapMode: Text.Wrap
    }

    Rectangle {
        objectName: "quick-setup-card"
        visible: rules.empty
        width: parent.width
        height: visible ? setupColumn.height + 40 : 0
        radius: 14
        color: App.theme.alpha(App.theme.brand, 0.08)
        border.width: 1
        border.color: App.theme.alpha(App.theme.brand, 0.25)
        Column {
            id: setupColumn
            x: 20
            y: 20
            width: parent.width - 40
            spacing: 10
            AppText { text: "Quick setup"; textStyle: "titleMedium" }
            AppText {
                width: parent.width
                text: "Create Photos, Videos, Documents, Audio and Archives folders and sort into them automatically."
                textStyle: "bodyMedium"
                wrapMode: Text.Wrap
            }
            GradientButton {
                objectName: "set-up-sorting"
                width: 190
                label: "Set up for me"
                icon: "auto_awesome"
                enabled: !root.settingUp
                onTapped: root.setUp()
            }
        }
    }

    SettingsSection {
        title: "Sort by kind"
        Repeater {
            model: rules.rows
            SettingsRow {
                required property var modelData
                objectName: "sort-rule-" + modelData.name
                icon: modelData.icon
                title: modelData.label
                subtitle: modelData.destination
                chevron: !modelData.hasRule
                onTapped: root.pick(modelData.kind)
                IconButton {
                    objectName: "stop-sorting-" + modelData.name
                    visible: modelData.hasRule
                    icon: "close"
                    tooltip: "Stop sorting " + modelData.label.toLowerCase()
                    onTapped: App.fileActions.setSortRule(modelData.kind, "", false).then(root.failed)
                }
            }
        }
    }

    AppButton {
        objectName: "sort-now"
        kind: "outlined"
        iconName: "sort"
        text: "Sort \"From Telegram\" now"
        enabled: !rules.empty && !root.sorting
        opacity: enabled ? 1 : 0.45
        onClicked: root.sortNow()
    }
}
