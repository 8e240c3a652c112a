import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "TrashScreen"
    property var page: ({})
    title: "Trash"
    icon: "delete_outline"
    showBack: true
    framed: !true
}
