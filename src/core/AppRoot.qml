import QtQuick
import QtQuick.Controls
import QtQuick.Window

ApplicationWindow {
    id: window
    objectName: "appRoot"
    width: 1100
    height: 720
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Kelpbox"
    color: "#F7F9FB"

    Column {
        anchors.centerIn: parent
        spacing: 12
        Label {
            objectName: "appRootTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Kelpbox"
            font.pixelSize: 32
            font.weight: Font.DemiBold
            color: "#1B2530"
        }
        Label {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "Your files, kept in your own Telegram."
            font.pixelSize: 15
            color: "#5A6673"
        }
    }
}
