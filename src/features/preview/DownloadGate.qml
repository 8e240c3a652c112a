import QtQuick
import Kelpbox

// Shows `child` once nothing holds the file back (or the hold could not be
// worked out); while the policy holds it, asks first. Approving lets the
// child in without reopening the page.
Item {
    id: root
    property var file: null
    property Component child: null
    property bool playLabel: false
    property bool dark: false
    objectName: "download-gate"

    ProviderWatch {
        id: holdWatch
        provider: root.file ? "downloadHoldProvider" : ""
        arg: root.file ? App.downloadHoldKey(root.file.id, root.file.name, root.file.size) : ""
    }
    // "computing", "held" or "free"; a failed computation counts as free.
    readonly property string holdState: !holdWatch.hasValue && holdWatch.error === "" ? "computing"
                                  : holdWatch.hasValue && holdWatch.value ? "held" : "free"
    // Once let through, a later change of policy does not take the panel away.
    property bool released: false
    onHoldStateChanged: if (holdState === "free") released = true
    Component.onCompleted: if (holdState === "free") released = true

    Loader {
        anchors.fill: parent
        active: root.released || root.holdState === "held"
        sourceComponent: root.released ? root.child : ask
    }
    Component {
        id: ask
        AskToDownload {
            file: root.file
            hold: holdWatch.value
            playLabel: root.playLabel
            dark: root.dark
        }
    }
}
