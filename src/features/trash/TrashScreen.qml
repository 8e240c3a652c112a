import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "TrashScreen"
    title: "Trash"
    icon: "delete_outline"
}
