import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.impl

// A small rounded chip of the editor's metadata row; the whole chip is the tap target.
AbstractButton {
    id: chip
    property string label
    property url iconSource
    property url trailingIconSource
    property color color
    property color accentColor
    property bool isActive: false

    implicitHeight: 28
    implicitWidth: row.implicitWidth + 20
    hoverEnabled: true
    focusPolicy: Qt.TabFocus

    background: Rectangle {
        radius: 14
        color: chip.isActive ? Qt.alpha(chip.accentColor, chip.hovered ? 0.2 : 0.12)
                             : (chip.hovered ? Qt.alpha(chip.color, 0.08) : "transparent")
        border.width: chip.visualFocus ? 2 : 1
        border.color: chip.isActive ? Qt.alpha(chip.accentColor, 0.35) : Qt.alpha(chip.color, 0.35)
    }
    contentItem: Item {
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 4
            IconImage {
                visible: chip.iconSource != ""
                source: chip.iconSource
                sourceSize: Qt.size(13, 13)
                color: chip.color
            }
            Label {
                textFormat: Text.PlainText
                text: chip.label
                color: chip.color
                font.pixelSize: 12
                font.weight: chip.isActive ? Font.DemiBold : Font.Normal
            }
            IconImage {
                visible: chip.trailingIconSource != ""
                source: chip.trailingIconSource
                sourceSize: Qt.size(11, 11)
                color: chip.color
            }
        }
    }
}
