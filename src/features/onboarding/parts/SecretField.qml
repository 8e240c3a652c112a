import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A field for a secret (a bot token, a password): hidden behind dots until
// the eye button shows it. What it holds never goes to the clipboard, shown
// or not: copying and cutting do nothing, and the mouse does not select (a
// mouse selection would fill the system's selection buffer).
AppTextField {
    id: root
    property bool obscured: true
    property string showTip: "Show"
    property string hideTip: "Hide"
    property alias toggleName: toggle.objectName

    echoMode: obscured ? TextInput.Password : TextInput.Normal
    passwordCharacter: "\u2022"
    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
    selectByMouse: false
    persistentSelection: false
    rightPadding: 52

    Keys.onPressed: function(event) {
        if (event.matches(StandardKey.Copy) || event.matches(StandardKey.Cut))
            event.accepted = true
    }

    IconButton {
        id: toggle
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        icon: root.obscured ? "visibility" : "visibility_off"
        tooltip: root.obscured ? root.showTip : root.hideTip
        enabled: root.enabled
        onTapped: root.obscured = !root.obscured
    }
}
