import QtQuick
import Kelpbox

// The label above a field.
AppText {
    width: parent ? parent.width : 0
    textStyle: "labelMedium"
    bottomPadding: 6
}
