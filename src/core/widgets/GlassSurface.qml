import QtQuick
import Kelpbox

// A frosted panel: translucent fill and a hairline border. The backdrop blur
// needs shader effects this Qt does not offer; the fill alone carries the look.
Rectangle {
    color: App.theme.frosted
    border.width: 1
    border.color: App.theme.border
    radius: 14
}
