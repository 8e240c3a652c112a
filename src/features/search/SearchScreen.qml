import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "SearchScreen"
    property var page: ({})
    title: "Search"
    icon: "search"
    showBack: false
    framed: !false
}
