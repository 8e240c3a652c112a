import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "DeviceStorageScreen"
    property var page: ({})
    title: "Device storage"
    icon: "storage"
    showBack: true
    framed: !true
}
