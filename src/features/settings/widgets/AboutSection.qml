import QtQuick
import Kelpbox

// A help section: its heading, then a card of questions whose answers open
// and close on a tap. Every entry starts closed; several may be open at once.
Column {
    id: root
    property string icon
    property string title
    property string key
    // [[question, answer]]
    property var entries: []
    width: parent ? parent.width : 0
    spacing: 8

    AboutHeading { icon: root.icon; title: root.title }
    AboutCard {
        Repeater {
            model: root.entries
            Column {
                id: entry
                required property var modelData
                required property int index
                property bool expanded: false
                width: parent.width
                Tappable {
                    objectName: "about-" + root.key + "-" + entry.index
                    width: parent.width
                    height: Math.max(52, question.implicitHeight + 24)
                    Accessible.name: entry.modelData[0]
                    Accessible.checked: entry.expanded
                    AppText {
                        id: question
                        anchors.left: parent.left
                        anchors.right: chevron.left
                        anchors.rightMargin: 8
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData[0]
                        textStyle: "bodyLarge"
                        wrapMode: Text.Wrap
                    }
                    Icon {
                        id: chevron
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        name: entry.expanded ? "expand_less" : "expand_more"
                    }
                    onTapped: entry.expanded = !entry.expanded
                }
                AppText {
                    objectName: "about-" + root.key + "-" + entry.index + "-answer"
                    visible: entry.expanded
                    width: parent.width
                    bottomPadding: 14
                    text: entry.modelData[1]
                    textStyle: "bodySmall"
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
