import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// A QR code to scan with a phone where the account is signed in.
Column {
    id: root
    property var screen
    readonly property var st: screen.st
    width: parent ? parent.width : 0

    SignInHeader {
        icon: "qr_code_scanner"
        title: "Scan with Telegram"
        subtitle: "On a phone where you use Telegram, open Settings → Devices → Link Desktop Device, and scan this code."
    }
    Item { width: 1; height: 28 }
    Rectangle {
        objectName: "qr-square"
        width: 240
        height: 240
        radius: 14
        color: "white"
        anchors.horizontalCenter: parent.horizontalCenter
        QrCode {
            objectName: "qr-code"
            anchors.fill: parent
            anchors.margins: 16
            visible: !!root.st.qrLink
            text: root.st.qrLink || ""
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: !root.st.qrLink && !root.st.error
            running: visible
            palette.dark: App.theme.brand
        }
        Icon {
            objectName: "qr-error-icon"
            anchors.centerIn: parent
            visible: !root.st.qrLink && !!root.st.error
            name: "error"
            size: 40
            color: App.theme.red
        }
    }
    AppText {
        objectName: "qr-error"
        width: parent.width
        visible: !!root.st.error
        text: root.st.error || ""
        textStyle: "bodySmall"
        color: App.theme.red
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        topPadding: 12
    }
    Item { width: 1; height: 20 }
    AppButton {
        objectName: "use-phone"
        kind: "text"
        iconName: "smartphone"
        text: "Use my phone number instead"
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: SignInService.usePhone()
    }
}
