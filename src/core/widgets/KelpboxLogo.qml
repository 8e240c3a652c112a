import QtQuick
import Kelpbox

KelpboxLogoItem {
    property real size: 36
    width: size
    height: size
    Accessible.role: Accessible.Graphic
    Accessible.name: "Kelpbox"
}
