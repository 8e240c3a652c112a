import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "SortRulesScreen"
    property var page: ({})
    title: "Auto-sort forwarded files"
    icon: "rule_folder"
    showBack: true
    framed: !true
}
