import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The first tab: the drive at a glance.
Item {
    id: root
    objectName: "HomeScreen"
    property var page: ({})

    ProviderWatch { id: connected; provider: "isTelegramConnectedProvider" }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24 + 120
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: column
            x: 24
            y: 24
            width: scroller.width - 48
            Item {
                width: parent.width
                height: 48
                AppText {
                    textStyle: "headlineMedium"
                    text: "Home"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Rectangle {
                    objectName: "demoBadge"
                    visible: connected.hasValue && connected.value === false
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    height: 28
                    width: demoRow.implicitWidth + 20
                    radius: 14
                    color: App.theme.alpha(App.theme.amber, 0.12)
                    Row {
                        id: demoRow
                        anchors.centerIn: parent
                        spacing: 6
                        Icon { name: "science"; size: 15; color: App.theme.amber; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            text: "Demo mode"
                            color: App.theme.amber
                            font.family: App.theme.fontFamily
                            font.pixelSize: 12
                            font.weight: 600
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
            }
            Item { width: 1; height: 20 }
            StorageCard { width: parent.width; framed: true }
            Item { width: 1; height: 20 }
            DriveListing {
                width: parent.width
                folderId: ""
                fileLimit: 8
                filesAnywhere: true
                filesTitle: "Files"
            }
        }
    }
}
