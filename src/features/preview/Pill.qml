import QtQuick
import Kelpbox

// A small dark label over a picture.
Rectangle {
    id: root
    property alias text: label.text
    implicitWidth: label.implicitWidth + 24
    implicitHeight: 30
    radius: 15
    color: Qt.rgba(0, 0, 0, 0.5)
    Text {
        id: label
        objectName: "pill-text"
        anchors.centerIn: parent
        color: "white"
        font: App.theme.font("labelLarge")
    }
}
