import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "SortRulesScreen"
    title: "Auto-sort forwarded files"
    icon: "rule_folder"
}
