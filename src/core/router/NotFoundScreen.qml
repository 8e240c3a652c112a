import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "NotFoundScreen"
    title: "Page not found"
    icon: "explore_off"
    message: "There is nothing at " + (page.location || "this address") + "."
    showBack: App.router.rootDepth > 1
}
