import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// The phone number with its country, or a QR code instead.
Column {
    id: root
    // The sign-in screen: its state, its texts and its chosen country.
    property var screen
    readonly property var st: screen.st
    width: parent ? parent.width : 0

    function send() {
        if (!st.busy)
            SignInService.sendCode(SignInService.fullNumber(phone.text, screen.country.dialCode))
    }

    SignInHeader {
        icon: "send"
        title: "Sign in with Telegram"
        subtitle: "Your files will be stored privately in your own Telegram account. Only you can see them."
    }
    Item { width: 1; height: 28 }
    SignInFieldLabel { text: "Phone number"; leftPadding: countryButton.width + 8 }
    Item {
        width: parent.width
        height: Math.max(countryButton.height, phoneColumn.height)
        Tappable {
            id: countryButton
            objectName: "country-button"
            width: countryRow.implicitWidth + 24
            height: 56
            interactive: !root.st.busy
            Accessible.name: "Country: " + root.screen.country.name
            onTapped: root.screen.pickCountry()
            Rectangle {
                anchors.fill: parent
                radius: App.theme.mdRadius
                color: countryButton.hovered ? App.theme.alpha(App.theme.text, 0.04) : "transparent"
                border.width: 1
                border.color: App.theme.border
            }
            Row {
                id: countryRow
                anchors.centerIn: parent
                spacing: 6
                Text {
                    text: root.screen.country.flag
                    font.pixelSize: 22
                    anchors.verticalCenter: parent.verticalCenter
                }
                AppText {
                    objectName: "country-dial-code"
                    text: "+" + root.screen.country.dialCode
                    textStyle: "bodyLarge"
                    anchors.verticalCenter: parent.verticalCenter
                }
                Icon { name: "arrow_drop_down"; size: 20; anchors.verticalCenter: parent.verticalCenter }
            }
        }
        Column {
            id: phoneColumn
            anchors.left: countryButton.right
            anchors.leftMargin: 8
            anchors.right: parent.right
            AppTextField {
                id: phone
                objectName: "phone-number"
                width: parent.width
                height: 56
                placeholderText: "123 456 7890"
                inputMethodHints: Qt.ImhDialableCharactersOnly
                enabled: !root.st.busy
                text: root.screen.phoneText
                Component.onCompleted: forceActiveFocus()
                onTextEdited: {
                    // Digits, "+" and blanks only: anything else typed or pasted is dropped.
                    const kept = text.replace(/[^0-9+ ]/g, "")
                    if (kept !== text) {
                        const at = Math.max(0, cursorPosition - (text.length - kept.length))
                        text = kept
                        cursorPosition = at
                    }
                    root.screen.phoneText = text
                }
                onAccepted: root.send()
            }
            SignInFieldError { objectName: "phone-error"; error: root.st.error }
        }
    }
    AppText {
        objectName: "country-name"
        textStyle: "bodySmall"
        text: root.screen.country.name
        topPadding: 8
    }
    Item { width: 1; height: 24 }
    SignInSubmit {
        buttonName: "send-code"
        busy: root.st.busy
        label: "Send code"
        onTapped: root.send()
    }
    Item { width: 1; height: 12 }
    AppButton {
        objectName: "use-qr"
        kind: "text"
        iconName: "qr_code"
        text: "Sign in with a QR code instead"
        enabled: !root.st.busy
        anchors.horizontalCenter: parent.horizontalCenter
        onClicked: SignInService.startQr()
    }
}
