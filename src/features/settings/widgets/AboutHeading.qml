import QtQuick
import Kelpbox

Row {
    property string icon
    property string title
    spacing: 10
    topPadding: 8
    Icon { name: parent.icon; color: App.theme.brand; size: 22; anchors.verticalCenter: parent.verticalCenter }
    AppText { text: parent.title; textStyle: "titleMedium"; anchors.verticalCenter: parent.verticalCenter }
}
