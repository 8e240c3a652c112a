import QtQuick
import Kelpbox

PlaceholderPage {
    objectName: "DeviceStorageScreen"
    title: "Device storage"
    icon: "storage"
}
