import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A step's main action: a full-width primary button, or a progress
// indicator in its place while the step waits.
Item {
    id: root
    property bool busy: false
    property string label
    property alias buttonName: button.objectName
    signal tapped()
    width: parent ? parent.width : 0
    implicitHeight: button.implicitHeight

    BusyIndicator {
        objectName: "signin-busy"
        anchors.centerIn: parent
        height: parent.height
        width: height
        running: root.busy
        visible: root.busy
        palette.dark: App.theme.brand
    }
    GradientButton {
        id: button
        anchors.fill: parent
        visible: !root.busy
        label: root.label
        onTapped: root.tapped()
    }
}
