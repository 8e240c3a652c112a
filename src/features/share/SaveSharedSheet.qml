import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Files shared in from another application: where in the drive to save
// them, and "Save", which queues one upload per file.
DraggableSheet {
    id: root
    objectName: "save-shared-sheet"
    required property var files // local paths
    property string folderId: ""
    property bool saving: false
    readonly property int count: files.length
    naturalHeight: column.implicitHeight + 24
    maxWidth: 640

    SharedFiles { id: shared; paths: root.files }
    DriveItemsModel { id: folders; provider: "allFoldersProvider" }

    function destinationName() {
        if (folderId === "")
            return "Home"
        for (let i = 0; i < folders.count; ++i) {
            const f = folders.get(i)
            if (f.itemId === folderId)
                return f.name
        }
        return "Home"
    }
    function pickDestination() {
        DriveFlows.showMoveFolderPicker(root.contentItem, { title: "Save to" }, function(dest) {
            if (dest)
                root.folderId = dest.folderId
        })
    }
    function save() {
        saving = true
        const sheet = root
        const host = Menus.host(root.contentItem)
        const count = root.count
        shared.save(folderId).then(function() {
            if (!sheet || !sheet.opened)
                return
            sheet.close()
            SnackBars.show(host, count === 1 ? "Saving to Kelpbox…" : "Saving " + count + " files to Kelpbox…")
        })
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: column
            x: 24
            width: scroll.width - 48
            AppText {
                objectName: "save-shared-title"
                textStyle: "titleLarge"
                text: root.count === 1 ? "Save to Kelpbox" : "Save " + root.count + " files to Kelpbox"
            }
            Item { width: 1; height: 16 }
            ListView {
                objectName: "save-shared-files"
                width: parent.width
                height: Math.min(contentHeight, (root.parent ? root.parent.height : 600) * 0.35)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: shared.entries
                delegate: Item {
                    required property var modelData
                    width: ListView.view.width
                    height: 40
                    FileTypeIcon { anchors.verticalCenter: parent.verticalCenter; fileType: modelData.fileType; size: 20 }
                    AppText {
                        x: 32
                        width: parent.width - x - size.width - 12
                        anchors.verticalCenter: parent.verticalCenter
                        text: modelData.name
                    }
                    AppText {
                        id: size
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        textStyle: "bodySmall"
                        text: modelData.sizeLabel
                    }
                }
            }
            Rectangle { width: parent.width; height: 1; color: App.theme.border }
            Tappable {
                objectName: "save-shared-destination"
                width: parent.width
                height: 56
                interactive: !root.saving
                opacity: root.saving ? 0.5 : 1
                Accessible.name: "Folder"
                onTapped: root.pickDestination()
                Icon { id: where; x: 4; anchors.verticalCenter: parent.verticalCenter; name: root.folderId === "" ? "home" : "folder_open"; size: 22 }
                Column {
                    x: 40
                    anchors.verticalCenter: parent.verticalCenter
                    AppText { text: "Folder" }
                    AppText { objectName: "save-shared-folder"; textStyle: "bodySmall"; text: root.destinationName() }
                }
                Icon { anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter; name: "chevron_right"; size: 20 }
            }
            Item { width: 1; height: 16 }
            GradientButton {
                objectName: "save-shared-save"
                width: parent.width
                enabled: !root.saving
                label: "Save"
                icon: "cloud_upload"
                onTapped: root.save()
            }
        }
    }
}
