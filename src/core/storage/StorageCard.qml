import QtQuick
import Kelpbox

// How much the drive holds, split by kind of file. Framed: a standalone card
// with a header (home); otherwise only the body, for a page that frames it.
Item {
    id: root
    objectName: "storageCard"
    property bool framed: true
    implicitHeight: body.implicitHeight + (framed ? 40 : 0)

    StorageFigures { id: figures }

    Rectangle {
        anchors.fill: parent
        visible: root.framed
        radius: 14
        color: App.theme.surface
        border.width: 1
        border.color: App.theme.border
    }

    Column {
        id: body
        x: root.framed ? 20 : 0
        y: root.framed ? 20 : 0
        width: root.width - 2 * x
        spacing: 12

        Item {
            visible: root.framed
            width: parent.width
            height: root.framed ? header.implicitHeight : 0
            Text {
                id: header
                text: "STORAGE"
                color: App.theme.muted
                font.family: App.theme.fontFamily
                font.pixelSize: 11
                font.weight: Font.Bold
                font.letterSpacing: 1
            }
            AppText {
                objectName: "storageFileCount"
                anchors.right: parent.right
                textStyle: "labelMedium"
                text: figures.fileCountText
            }
        }

        // The used figure, its unit, then the capacity, on one baseline; the
        // capacity gives way when the line is too long.
        Item {
            id: usedLine
            objectName: "storageUsedLine"
            readonly property string text: figures.usedNumber + " " + figures.usedUnit + "  " + figures.capacityText
            width: parent.width
            height: usedNumber.implicitHeight
            Text {
                id: usedNumber
                text: figures.usedNumber
                color: App.theme.text
                font.family: App.theme.fontFamily
                font.pixelSize: 28
                font.weight: Font.Bold
            }
            Text {
                id: usedUnit
                anchors.left: usedNumber.right
                anchors.leftMargin: 4
                anchors.baseline: usedNumber.baseline
                text: figures.usedUnit
                color: App.theme.text
                font.family: App.theme.fontFamily
                font.pixelSize: 15
                font.weight: Font.DemiBold
            }
            Text {
                anchors.left: usedUnit.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.baseline: usedNumber.baseline
                text: figures.capacityText
                elide: Text.ElideRight
                color: App.theme.muted
                font.family: App.theme.fontFamily
                font.pixelSize: 13
            }
        }

        Rectangle {
            objectName: "storageBar"
            visible: figures.hasCapacity
            width: parent.width
            height: figures.hasCapacity ? 6 : 0
            radius: 3
            color: App.theme.alpha(App.theme.text, 0.08)
            Rectangle {
                objectName: "storageBarFill"
                width: parent.width * figures.usedFraction
                height: parent.height
                radius: 3
                color: "#128574"
            }
        }

        // The breakdown: a bar of one segment per kind, then its legend.
        Row {
            id: segments
            objectName: "storageBreakdown"
            visible: figures.breakdown.length > 0
            width: parent.width
            height: figures.breakdown.length > 0 ? 6 : 0
            spacing: 2
            readonly property real weightSum: figures.breakdown.reduce((s, k) => s + k.weight, 0)
            Repeater {
                model: figures.breakdown
                Rectangle {
                    required property var modelData
                    objectName: "storageSegment-" + modelData.name
                    height: 6
                    radius: 3
                    width: Math.max(0, (segments.width - 2 * (figures.breakdown.length - 1))
                                       * modelData.weight / segments.weightSum)
                    color: modelData.color
                }
            }
        }
        Flow {
            visible: figures.breakdown.length > 0
            width: parent.width
            spacing: 14
            Repeater {
                model: figures.breakdown
                Row {
                    required property var modelData
                    spacing: 6
                    Rectangle {
                        width: 8
                        height: 8
                        radius: 4
                        color: modelData.color
                        anchors.verticalCenter: parent.verticalCenter
                    }
                    Text {
                        objectName: "storageLegend-" + modelData.name
                        textFormat: Text.StyledText
                        elide: Text.ElideRight
                        color: App.theme.text
                        font.family: App.theme.fontFamily
                        font.pixelSize: 12
                        text: "<b>" + modelData.name + " </b><font color='" + App.theme.muted + "'>"
                              + modelData.bytesText + "</font>"
                    }
                }
            }
        }
    }
}
