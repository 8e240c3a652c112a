import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "AboutScreen"
    property var page: ({})
    title: "About"
    icon: "info"
    showBack: true
    framed: !true
}
