import QtQuick
import Kelpbox

// A label and its value on one line of the storage section.
Item {
    id: root
    property string label
    property string value
    width: parent ? parent.width : 0
    implicitHeight: visible ? Math.max(labelText.implicitHeight, valueText.implicitHeight) + 4 : 0

    AppText {
        id: labelText
        width: 110
        textStyle: "bodySmall"
        color: App.theme.alpha(App.theme.text, 0.6)
        text: root.label
    }
    AppText {
        id: valueText
        objectName: root.objectName + "-value"
        anchors.left: labelText.right
        anchors.right: parent.right
        textStyle: "bodyMedium"
        maximumLineCount: 1
        text: root.value
    }
}
