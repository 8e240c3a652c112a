import QtQuick
import QtQuick.Controls.Basic
import Kelpbox

// Signing in to the user's own Telegram account: the app ID once per device,
// then the phone number and code (and the two-step password), or a QR code;
// then a moment while the storage channel is set up. The screen keeps only
// its texts and the chosen country; every step comes from the sign-in state.
Item {
    id: root
    objectName: "SignInScreen"
    property var page: ({})
    property bool alive: true
    Component.onDestruction: alive = false

    property string phoneText: ""
    property string codeText: ""
    property string passwordText: ""
    property var country: SignInService.initialCountry()

    // Watching the sign-in state keeps the attempt alive; leaving the screen ends it.
    ProviderWatch { id: signIn; provider: "accountSignInProvider" }
    ProviderWatch { id: credentials; provider: "hasAppCredentialsProvider" }
    ProviderWatch {
        id: session
        provider: "telegramSessionProvider"
        property bool had: false
        Component.onCompleted: had = !!value
        onChanged: {
            const has = !!value
            if (has && !had)
                root.signedIn(value)
            had = has
        }
    }
    readonly property var st: signIn.value || ({ step: "phone", busy: false, error: null })
    readonly property string stepKey: credentials.value === false ? "credentials" : st.step

    function signedIn(newSession) {
        App.completeOnboarding()
        App.router.go("/home")
        SnackBars.show(root, "Signed in. Files go to " + newSession.chatTitle + ".", { ms: 4000 })
    }

    function pickCountry() {
        if (st.busy)
            return
        Onboarding.showCountryPicker(root, function(picked) {
            if (picked && root.alive)
                root.country = picked
        })
    }

    Component { id: credentialsStep; AppCredentialsStep { screen: root } }
    Component { id: phoneStep; PhoneStep { screen: root } }
    Component { id: codeStep; CodeStep { screen: root } }
    Component { id: passwordStep; PasswordStep { screen: root } }
    Component { id: qrStep; QrStep { screen: root } }
    Component { id: finishingStep; FinishingStep { screen: root } }

    // Scrolls until `item`, and `below` more under it, shows whole when the
    // window is too short for the step.
    function reveal(item, below) {
        if (!item || !item.visible)
            return
        const top = item.mapToItem(scroller.contentItem, 0, 0).y
        const bottom = top + item.height + (below || 0) + 16
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top - 16)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(scroller.contentHeight - scroller.height, bottom - scroller.height)
    }
    function insideStep(item) {
        for (let i = item; i; i = i.parent)
            if (i === stage)
                return true
        return false
    }
    Connections {
        target: root.Window.window
        function onActiveFocusItemChanged() {
            const item = root.Window.window.activeFocusItem
            if (item && root.insideStep(item))
                root.reveal(item, 0)
        }
    }

    AppBackground { anchors.fill: parent }

    Flickable {
        id: scroller
        anchors.fill: parent
        anchors.topMargin: header.height
        contentHeight: Math.max(height, stage.height + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Item {
            id: stage
            objectName: "signin-step-" + root.stepKey
            width: Math.min(420, scroller.width - 48)
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.height - height) / 2)
            height: Math.max(1, current ? current.implicitHeight : 1)
            readonly property Item current: {
                for (let i = 0; i < steps.count; ++i) {
                    const loader = steps.itemAt(i)
                    if (loader && loader.key === root.stepKey)
                        return loader.item
                }
                return null
            }

            // Each step fades in over 200 ms while the one before fades out.
            Repeater {
                id: steps
                model: [
                    { key: "credentials", component: credentialsStep },
                    { key: "phone", component: phoneStep },
                    { key: "code", component: codeStep },
                    { key: "password", component: passwordStep },
                    { key: "qr", component: qrStep },
                    { key: "finishing", component: finishingStep }
                ]
                delegate: Loader {
                    required property var modelData
                    readonly property string key: modelData.key
                    width: stage.width
                    opacity: key === root.stepKey ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 200 } }
                    active: key === root.stepKey || opacity > 0
                    visible: active
                    enabled: key === root.stepKey
                    sourceComponent: modelData.component
                }
            }
        }
    }

    PageHeader {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        showBack: true
    }
}
