import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import Nuvra

// "Note colour": the ten palette colours as circles.
BottomSheet {
    id: sheet
    // Outside the scrolling part: a long list stops short of the window's edge.
    bottomPadding: 24
    width: Math.min(parent ? parent.width : 700, 700) // all ten colours on one row when there is room
    property int selectedIndex: 0
    signal selected(int index)

    Label {
        textFormat: Text.PlainText
        text: "NOTE COLOUR"
        color: sheet.Material.accent
        font.pixelSize: 11
        font.weight: Font.Bold
        font.letterSpacing: 1.5
        leftPadding: 20
        bottomPadding: 12
    }
    Flow {
        x: 20
        width: parent.width - 40
        spacing: 16
        Repeater {
            model: Theme.palette
            AbstractButton {
                id: swatch
                required property color modelData
                required property int index
                readonly property bool isSelected: index === sheet.selectedIndex
                objectName: "colour_" + index
                width: 48; height: 48
                onClicked: { sheet.selected(index); sheet.close() }
                Accessible.name: "Colour " + (index + 1)
                background: Rectangle {
                    radius: 24
                    color: swatch.modelData
                    border.width: swatch.isSelected ? 3 : (swatch.visualFocus ? 2 : 0)
                    border.color: sheet.Material.foreground
                    Behavior on border.width { NumberAnimation { duration: 200 } }
                    scale: swatch.hovered ? 1.06 : 1
                }
                contentItem: IconImage {
                    visible: swatch.isSelected
                    source: "qrc:/assets/icons/check.svg"
                    sourceSize: Qt.size(22, 22)
                    color: "white"
                }
            }
        }
    }
}
