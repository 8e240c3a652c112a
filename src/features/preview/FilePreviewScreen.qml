import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "FilePreviewScreen"
    property var page: ({})
    readonly property string fileId: page.params ? page.params.fileId : ""
    readonly property bool fromPhotos: page.params ? page.params.fromPhotos === true : false
    title: "Preview"
    icon: "visibility"
    showBack: true
}
