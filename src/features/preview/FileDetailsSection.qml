import QtQuick
import Kelpbox

// A file's type, size, modified time and place in the drive.
Column {
    id: root
    property var file: null
    // White on the black of pictures and videos.
    property bool dark: false
    readonly property color textColor: dark ? "white" : App.theme.text
    readonly property color labelColor: dark ? Qt.rgba(1, 1, 1, 0.6) : App.theme.muted
    spacing: 10
    objectName: "file-details"

    ProviderWatch {
        id: path
        provider: root.file && root.file.folderId ? "folderPathProvider" : ""
        arg: root.file && root.file.folderId ? root.file.folderId : ""
    }
    readonly property string location: {
        const folders = path.hasValue && Array.isArray(path.value) ? path.value : []
        return Viewers.location(folders.map(function(f) { return f.name }))
    }

    AppText { text: "Details"; textStyle: "titleMedium"; color: root.textColor }
    Repeater {
        model: root.file ? [
            { label: "Type", value: root.file.typeLabel },
            { label: "Size", value: root.file.sizeLabel },
            { label: "Modified", value: Viewers.formatModified(root.file.modified) },
            { label: "Location", value: root.location }
        ] : []
        delegate: Row {
            required property var modelData
            objectName: "detail-" + modelData.label.toLowerCase()
            width: root.width
            spacing: 12
            AppText { width: 96; text: modelData.label; color: root.labelColor }
            AppText {
                objectName: "detail-value"
                width: parent.width - 108
                text: modelData.value
                color: root.textColor
                wrapMode: Text.Wrap
                elide: Text.ElideNone
            }
        }
    }
}
