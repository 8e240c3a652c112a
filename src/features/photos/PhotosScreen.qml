import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "PhotosScreen"
    title: "Photos"
    icon: "photo_library"
}
