import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Once per device: the user's own app ID from Telegram's developer site.
Column {
    id: root
    property bool alive: true
    // The sign-in screen, which scrolls the error into view.
    property var screen: null
    property string error: ""
    property bool saving: false
    readonly property string site: SignInService.developerSite
    width: parent ? parent.width : 0
    spacing: 0
    Component.onDestruction: alive = false

    function paste(field) {
        const text = SignInService.clipboardText()
        if (text === "")
            return
        field.text = text
        error = ""
    }

    function save() {
        if (saving)
            return
        saving = true
        SignInService.saveCredentials(apiId.text, apiHash.text).then(function(result) {
            if (!root.alive)
                return
            if (result.ok && result.value)
                return
            root.saving = false
            apiHash.forceActiveFocus()
            root.error = result.ok
                ? "api_id is a number and api_hash is 32 letters and digits. Copy them exactly from " + root.site + "."
                : "Couldn't save the app ID: " + result.error
        })
    }

    function openSite() {
        if (!SignInService.openDeveloperSite() && root.alive) {
            SnackBars.hide()
            SnackBars.show(root, "Open " + root.site + " in a browser", { ms: 4000 })
        }
    }

    SignInHeader {
        icon: "key"
        title: "Get your Telegram app ID"
        subtitle: "Kelpbox connects to Telegram straight from your device, with an app ID that belongs to you. "
                  + "It's free, takes about two minutes, and you only do it once."
    }
    Item { width: 1; height: 24 }
    Column {
        width: parent.width
        spacing: 12
        SignInNumberedStep {
            number: 1
            text: "Open " + root.site + " and log in with your phone number, with the country code (like +251…). "
                  + "The code arrives in your Telegram app, not by SMS."
        }
        SignInNumberedStep { number: 2; text: "Tap \"API development tools\"." }
        SignInNumberedStep {
            number: 3
            text: "Type any App title (like Kelpbox) and Short name (like kelpbox), then tap \"Create application\". "
                  + "The other fields can stay as they are."
        }
        SignInNumberedStep { number: 4; text: "Copy \"App api_id\" and \"App api_hash\" into the boxes below." }
    }
    Item { width: 1; height: 20 }
    AppButton {
        objectName: "open-developer-site"
        width: parent.width
        kind: "outlined"
        iconName: "open_in_new"
        text: "Open " + root.site
        enabled: !root.saving
        onClicked: root.openSite()
    }
    Item { width: 1; height: 20 }
    SignInFieldLabel { text: "App api_id" }
    AppTextField {
        id: apiId
        objectName: "api-id"
        width: parent.width
        placeholderText: "e.g. 1234567"
        inputMethodHints: Qt.ImhDigitsOnly
        validator: RegularExpressionValidator { regularExpression: /[0-9]*/ }
        enabled: !root.saving
        rightPadding: 52
        Component.onCompleted: forceActiveFocus()
        onAccepted: apiHash.forceActiveFocus()
        Keys.onPressed: function(event) {
            if (event.matches(StandardKey.Paste)) {
                event.accepted = true
                const text = SignInService.clipboardText().replace(/[^0-9]/g, "")
                if (text !== "")
                    apiId.insert(apiId.cursorPosition, text)
            }
        }
        IconButton {
            objectName: "api-id-paste"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            icon: "content_paste"
            tooltip: "Paste"
            enabled: !root.saving
            onTapped: root.paste(apiId)
        }
    }
    Item { width: 1; height: 16 }
    SignInFieldLabel { text: "App api_hash" }
    AppTextField {
        id: apiHash
        objectName: "api-hash"
        width: parent.width
        placeholderText: "32 letters and digits"
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        enabled: !root.saving
        rightPadding: 52
        onAccepted: root.save()
        onTextEdited: root.error = ""
        IconButton {
            objectName: "api-hash-paste"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            icon: "content_paste"
            tooltip: "Paste"
            enabled: !root.saving
            onTapped: root.paste(apiHash)
        }
    }
    SignInFieldError {
        id: hashError
        objectName: "api-hash-error"
        error: root.error !== "" ? root.error : null
        // Laid out a moment later: the field above it stands already.
        onVisibleChanged: if (visible && root.screen) root.screen.reveal(apiHash, implicitHeight)
    }
    Item { width: 1; height: 24 }
    SignInSubmit {
        buttonName: "save-credentials"
        busy: root.saving
        label: "Save and continue"
        onTapped: root.save()
    }
    Item { width: 1; height: 16 }
    AppText {
        width: parent.width
        textStyle: "bodySmall"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        text: "Your app ID is kept only on this device. Don't share your api_hash with anyone."
    }
}
