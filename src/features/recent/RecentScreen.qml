import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "RecentScreen"
    title: "Recent"
    icon: "history"
}
