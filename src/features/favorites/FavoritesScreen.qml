import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "FavoritesScreen"
    property var page: ({})
    title: "Favorites"
    icon: "star_border"
    showBack: false
    framed: !false
}
