import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "FavoritesScreen"
    title: "Favorites"
    icon: "star_border"
}
