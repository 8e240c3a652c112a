import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "SettingsScreen"
    property var page: ({})
    title: "Settings"
    icon: "settings"
    showBack: false
    framed: !false
}
