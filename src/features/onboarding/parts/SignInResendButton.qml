import QtQuick
import Kelpbox

// "Send the code again", after a countdown from when the code was sent.
Item {
    id: root
    property bool active: true
    property var sentAt: null
    property int wait: 30
    property bool actionEnabled: true
    signal resend()
    // When the state carries no time: from when this button came.
    readonly property date shownAt: new Date()
    property string countdown: ""
    implicitWidth: countdown !== "" ? label.implicitWidth : button.implicitWidth
    implicitHeight: countdown !== "" ? label.implicitHeight + 16 : button.implicitHeight

    function tick() { countdown = SignInService.resendCountdown(sentAt ? sentAt : shownAt, wait) }
    onSentAtChanged: tick()
    onWaitChanged: tick()
    Component.onCompleted: tick()
    Timer {
        interval: 1000
        repeat: true
        running: root.active && root.countdown !== ""
        onTriggered: root.tick()
    }

    AppText {
        id: label
        objectName: "resend-countdown"
        visible: root.countdown !== ""
        anchors.centerIn: parent
        textStyle: "bodySmall"
        text: "Send the code again in " + root.countdown
    }
    AppButton {
        id: button
        objectName: "resend-code"
        visible: root.countdown === ""
        anchors.centerIn: parent
        kind: "text"
        text: "Send the code again"
        enabled: root.actionEnabled
        onClicked: root.resend()
    }
}
