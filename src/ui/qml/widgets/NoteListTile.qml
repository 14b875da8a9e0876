import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nuvra

// A note on the home screen's list view: a compact row on the theme's surface with
// a stripe in the note's colour.
Item {
    id: tile
    property string displayTitle
    property string preview
    property bool hasPreview: false
    property color color: "#4D96FF"
    property bool isPinned: false
    property bool isLocked: false
    property string shortDate
    property int titleFontSize: 20
    property bool useGlass: false
    // As NoteCard's: the shared blurred picture and where this row lies in it.
    property Item blurSource: null
    property point backdropPosition
    // The note's name for a screen reader, which the pin toggle names too.
    property string accessibleTitle: displayTitle

    signal tapped()
    signal pinToggled()

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"

    component PinToggle: AbstractButton {
        id: toggle
        property bool isPinned
        property string noteTitle
        property color onColor
        property color offColor
        implicitWidth: 26
        implicitHeight: 26
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: (isPinned ? "Unpin " : "Pin ") + noteTitle
        ToolTip.visible: hovered
        ToolTip.text: isPinned ? "Unpin" : "Pin"
        ToolTip.delay: 600
        background: Rectangle {
            radius: width / 2
            color: toggle.hovered || toggle.pressed ? Qt.alpha(toggle.onColor, toggle.pressed ? 0.2 : 0.1) : "transparent"
        }
        contentItem: Item {
            IconImage {
                Accessible.ignored: true
                anchors.centerIn: parent
                source: "qrc:/assets/icons/pin.svg"
                sourceSize: Qt.size(14, 14)
                color: toggle.isPinned ? toggle.onColor : toggle.offColor
            }
        }
    }

    implicitWidth: 360
    implicitHeight: Math.max(56, row.implicitHeight + 20)

    Loader {
        anchors.fill: parent
        active: tile.useGlass && tile.blurSource !== null
        sourceComponent: OpacityMask {
            maskSource: Rectangle { width: tile.width; height: tile.height; radius: 12; visible: false }
            source: ShaderEffectSource {
                sourceItem: tile.blurSource
                sourceRect: Qt.rect(tile.backdropPosition.x, tile.backdropPosition.y, tile.width, tile.height)
                visible: false
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        radius: 12
        color: tile.useGlass ? Qt.alpha(tile.color, 0.15) : (tile.isDark ? Theme.darkSurface : Theme.lightSurface)
        border.width: tile.useGlass ? 1.5 : 1
        border.color: tile.useGlass ? Qt.alpha(tile.color, 0.45) : Qt.alpha(tile.textColor, 0.06)
    }
    // The stripe follows the row's rounded left corners.
    Item {
        width: 5
        height: parent.height
        clip: true
        Rectangle {
            width: 24
            height: parent.height
            radius: 12
            color: tile.useGlass ? Qt.alpha(tile.color, 0.8) : tile.color
        }
    }

    TapHandler {
        onTapped: tile.tapped()
    }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 17
        anchors.rightMargin: 14
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: 2
            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                Label {
                Accessible.ignored: true
                    objectName: "tileTitle"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: tile.displayTitle
                    color: tile.textColor
                    font.pixelSize: tile.titleFontSize
                    font.weight: Font.ExtraBold
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                IconImage {
                Accessible.ignored: true
                    visible: tile.isLocked
                    source: "qrc:/assets/icons/lock.svg"
                    sourceSize: Qt.size(13, 13)
                    color: tile.color
                }
                // A pinned row marks itself, then offers the toggle: two pins.
                IconImage {
                Accessible.ignored: true
                    objectName: "pinnedMark"
                    visible: tile.isPinned
                    source: "qrc:/assets/icons/pin.svg"
                    sourceSize: Qt.size(14, 14)
                    color: tile.color
                }
                PinToggle {
                    objectName: "pinToggle"
                    isPinned: tile.isPinned
                    noteTitle: tile.accessibleTitle
                    onColor: tile.color
                    offColor: Qt.alpha(tile.textColor, 0.25)
                    onClicked: tile.pinToggled()
                }
            }
            Label {
                Accessible.ignored: true
                objectName: "tilePreview"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: tile.hasPreview
                text: Theme.firstLines(tile.preview, 1)
                color: Qt.alpha(tile.textColor, 0.55)
                font.pixelSize: tile.titleFontSize - 3
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        Label {
                Accessible.ignored: true
            objectName: "tileDate"
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignVCenter
            text: tile.shortDate
            color: Qt.alpha(tile.textColor, 0.45)
            font.pixelSize: 11
        }
    }
}
