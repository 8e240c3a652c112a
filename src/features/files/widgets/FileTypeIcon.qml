import QtQuick
import Kelpbox

// The icon of a file type in the type's colour, the same wherever a file is
// shown by its type. `fileType` is FileType's position.
Icon {
    id: root
    property int fileType: 12
    readonly property var glyphs: ["picture_as_pdf", "description", "description", "table_chart", "folder_zip",
        "image", "image", "movie", "music_note", "notes", "data_object", "code", "insert_drive_file"]
    name: glyphs[Math.max(0, Math.min(12, fileType))]
    color: App.fileTypeColor(fileType, App.theme.text)
}
