import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "NotFoundScreen"
    property var page: ({})
    title: "Page not found"
    icon: "explore_off"
    message: "There is nothing at " + (page.location || "this address") + "."
    showBack: App.router.rootDepth > 1
}
