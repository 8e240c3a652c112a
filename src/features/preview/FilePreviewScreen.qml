import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "FilePreviewScreen"
    readonly property string fileId: page.params ? page.params.fileId : ""
    readonly property bool fromPhotos: page.params ? page.params.fromPhotos === true : false
    title: "Preview"
    icon: "visibility"
}
