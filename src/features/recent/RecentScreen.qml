import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "RecentScreen"
    property var page: ({})
    title: "Recent"
    icon: "history"
    showBack: false
    framed: !false
}
