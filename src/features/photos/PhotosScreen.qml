import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "PhotosScreen"
    property var page: ({})
    title: "Photos"
    icon: "photo_library"
    showBack: true
    framed: !true
}
