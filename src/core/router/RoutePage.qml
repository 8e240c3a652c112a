import QtQuick
import Kelpbox

// One page of a navigator: the screen of a route match.
Loader {
    property var page: ({})
    objectName: "page-" + (page.screen || "")
    Component.onCompleted: setSource(Screens.urlOf(page.screen), { page: page })
}
