import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "SettingsScreen"
    title: "Settings"
    icon: "settings"
}
