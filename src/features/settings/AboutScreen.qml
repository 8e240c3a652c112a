import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "AboutScreen"
    title: "About"
    icon: "info"
}
