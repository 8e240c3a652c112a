import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "SearchScreen"
    title: "Search"
    icon: "search"
}
