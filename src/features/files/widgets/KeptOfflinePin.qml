import QtQuick
import Kelpbox

// Marks a folder kept on this device.
Icon {
    objectName: "kept-offline"
    name: "offline_pin"
    size: 14
    color: App.theme.brand
    HoverHandler { id: hover }
    AppToolTip { text: "Kept offline"; shown: hover.hovered }
}
