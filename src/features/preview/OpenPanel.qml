import QtQuick
import Kelpbox

// For a file the app does not read itself: where it is, and a button that
// downloads it when needed and hands it to another application.
Flickable {
    id: root
    property var file: null
    objectName: "open-panel"
    contentHeight: Math.max(height, column.implicitHeight + 32)
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    PreviewFlows { id: flows }
    ProviderWatch { id: cached; provider: root.file ? "cachedFileProvider" : ""; arg: root.file ? root.file.id : "" }
    ProviderWatch { id: progress; provider: "downloadProgressProvider" }
    readonly property bool local: typeof cached.value === "string" && cached.value !== ""
    readonly property var progressEntry: root.file && progress.value ? progress.value[root.file.id] : undefined

    Column {
        id: column
        width: Math.min(root.width - 48, 420)
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(16, (root.height - implicitHeight) / 2)
        spacing: 12
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 88
            height: 88
            radius: 22
            color: App.theme.alpha(App.fileTypeColor(root.file ? root.file.type : 12, App.theme.text), 0.14)
            FileTypeIcon { anchors.centerIn: parent; fileType: root.file ? root.file.type : 12; size: 44 }
        }
        AppText {
            width: parent.width
            text: root.file ? root.file.name : ""
            textStyle: "titleMedium"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
        Row {
            anchors.horizontalCenter: parent.horizontalCenter
            spacing: 6
            Icon {
                name: root.local ? "offline_pin" : "cloud_queue"
                size: 16
                anchors.verticalCenter: parent.verticalCenter
            }
            AppText {
                objectName: "open-panel-where"
                text: (root.file ? root.file.sizeLabel : "") + (root.local ? " · Available offline" : " · Stored in Telegram")
                color: App.theme.muted
            }
        }
        Item { width: 1; height: 8 }
        GradientButton {
            objectName: "open-panel-open"
            visible: root.progressEntry === undefined
            anchors.horizontalCenter: parent.horizontalCenter
            width: 200
            icon: "open_in_new"
            label: root.local ? "Open" : "Download & open"
            onTapped: flows.openFileExternally(root, root.file)
        }
        Column {
            visible: root.progressEntry !== undefined
            width: parent.width
            spacing: 8
            SlimProgress {
                objectName: "open-panel-progress"
                width: parent.width
                height: 4
                value: root.progressEntry !== undefined ? root.progressEntry : 0
            }
            AppText {
                objectName: "open-panel-percent"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: "Downloading… " + Math.round((root.progressEntry || 0) * 100) + "%"
                color: App.theme.muted
            }
        }
    }
}
