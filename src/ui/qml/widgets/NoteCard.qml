import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nuvra

// A note on the home screen's card view: a surface in the note's colour with its
// title, preview, chips and date in white or near-black, whichever reads on it.
Item {
    id: card
    property string displayTitle
    property string preview
    property bool hasPreview: false
    property color color: "#4D96FF"
    property bool isPinned: false
    property bool isLocked: false
    property string folderName
    // Shown in order; with a folder the first one is the folder's.
    property var chips: []
    property string dateLabel
    property int titleFontSize: 20
    property int previewFontSize: 14
    property bool useGlass: false
    // The already blurred picture behind the list, shared by every card so the blur
    // runs once; backdropPosition is where this card's top-left lies in it.
    property Item blurSource: null
    property point backdropPosition
    // Lists that cannot pin (Archive, Recently Deleted) show no pin control.
    property bool showPin: true
    // A note on the card's lower left, beside the date (days left of a deleted note).
    property string badgeText
    readonly property bool isDark: Material.theme === Material.Dark
    // What lies under the text: glass lays the note colour thinly over the page, whose
    // own colour stands in for a background picture.
    readonly property color underText: useGlass
        ? NoteColors.over(Qt.alpha(color, 0.38), isDark ? Theme.darkBackground : Theme.lightBackground)
        : color
    readonly property color ink: NoteColors.textOn(underText)
    readonly property bool inkIsLight: ink.r > 0.5
    // The note's name for a screen reader, which the pin toggle names too.
    property string accessibleTitle: displayTitle

    signal tapped()
    signal pinToggled()

    // Its own tap target: a press here neither opens nor swipes the note.
    component PinToggle: AbstractButton {
        id: toggle
        property bool isPinned
        property string noteTitle
        property int iconSize: 18
        property color onColor
        property color offColor
        implicitWidth: iconSize + 12
        implicitHeight: iconSize + 12
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        Accessible.role: Accessible.Button
        Accessible.name: (isPinned ? "Unpin " : "Pin ") + noteTitle
        ToolTip.visible: hovered
        ToolTip.text: isPinned ? "Unpin" : "Pin"
        ToolTip.delay: 600
        background: Rectangle {
            radius: width / 2
            color: toggle.hovered || toggle.pressed ? Qt.alpha(toggle.onColor, toggle.pressed ? 0.25 : 0.15) : "transparent"
        }
        contentItem: Item {
            IconImage {
                Accessible.ignored: true
                anchors.centerIn: parent
                source: "qrc:/assets/icons/pin.svg"
                sourceSize: Qt.size(toggle.iconSize, toggle.iconSize)
                color: toggle.isPinned ? toggle.onColor : toggle.offColor
            }
        }
    }

    implicitWidth: 360
    implicitHeight: content.implicitHeight + 32

    // Without glass: the solid surface and its soft shadow in the note's colour.
    SoftGlow {
        visible: !card.useGlass
        anchors.fill: surface
        anchors.topMargin: 3
        glowRadius: 6
        spread: 0.05
        cornerRadius: 16 + glowRadius
        color: Qt.alpha(card.color, 0.5)
    }
    Rectangle {
        id: surface
        anchors.fill: parent
        radius: 16
        color: card.useGlass ? Qt.alpha(card.color, 0.38) : card.color
        border.width: card.useGlass ? 1.5 : 0
        border.color: Qt.alpha("white", 0.45)
        z: 1
    }

    // With glass: the blurred picture behind the card, cut to its rounded shape.
    Loader {
        anchors.fill: parent
        active: card.useGlass && card.blurSource !== null
        sourceComponent: OpacityMask {
            maskSource: Rectangle { width: card.width; height: card.height; radius: 16; visible: false }
            source: ShaderEffectSource {
                sourceItem: card.blurSource
                sourceRect: Qt.rect(card.backdropPosition.x, card.backdropPosition.y, card.width, card.height)
                visible: false
            }
        }
    }

    TapHandler {
        onTapped: card.tapped()
    }

    ColumnLayout {
        id: content
        z: 2
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Label {
                id: title
                objectName: "cardTitle"
                Accessible.ignored: true
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: card.displayTitle
                color: card.ink
                font.pixelSize: card.titleFontSize
                font.weight: Font.Black
                elide: Text.ElideRight
                maximumLineCount: 1
                // The soft dark shadow: faint copies just below, drawn beneath the title.
                // A blur effect would render every card's title through its own
                // offscreen layer.
                Repeater {
                    model: [Qt.point(0, 1), Qt.point(0, 2)]
                    Label {
                        Accessible.ignored: true
                        textFormat: Text.PlainText
                        required property point modelData
                        z: -1
                        x: modelData.x
                        y: modelData.y
                        width: title.width
                        text: title.text
                        font: title.font
                        elide: title.elide
                        maximumLineCount: 1
                        color: "black"
                        // Under dark ink a dark shadow only blurs the letters.
                        visible: card.inkIsLight
                        opacity: modelData.y === 1 ? 0.2 : 0.1
                    }
                }
            }
            IconImage {
                objectName: "cardLock"
                Accessible.ignored: true
                visible: card.isLocked
                source: "qrc:/assets/icons/lock.svg"
                sourceSize: Qt.size(16, 16)
                color: card.ink
            }
            PinToggle {
                objectName: "pinToggle"
                isPinned: card.isPinned
                noteTitle: card.accessibleTitle
                iconSize: 18
                onColor: card.ink
                offColor: Qt.alpha(card.ink, 0.35)
                visible: card.showPin
                onClicked: card.pinToggled()
            }
        }

        Label {
            objectName: "cardPreview"
                Accessible.ignored: true
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: card.hasPreview
            text: Theme.firstLines(card.preview, 2)
            color: NoteColors.secondaryTextOn(card.underText, 0.85)
            font.pixelSize: card.previewFontSize
            lineHeight: 1.4
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        Flow {
            Layout.fillWidth: true
            visible: chipRepeater.count > 0
            spacing: 6
            Repeater {
                id: chipRepeater
                model: card.chips
                Rectangle {
                    required property string modelData
                    required property int index
                    readonly property bool isFolder: index === 0 && card.folderName !== ""
                    width: chipLabel.implicitWidth + 16
                    height: chipLabel.implicitHeight + 6
                    radius: 10
                    // Tinted away from the ink, so the label stands out more than on the card.
                    color: Qt.alpha(card.inkIsLight ? "black" : "white", isFolder ? 0.30 : 0.24)
                    Label {
                        id: chipLabel
                        Accessible.ignored: true
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: parent.modelData
                        color: card.ink
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            Label {
                objectName: "cardBadge"
                Accessible.ignored: true
                textFormat: Text.PlainText
                visible: card.badgeText !== ""
                text: card.badgeText
                color: card.ink
                font.pixelSize: 11
                font.weight: Font.DemiBold
                leftPadding: 8
                rightPadding: 8
                topPadding: 3
                bottomPadding: 3
                background: Rectangle { radius: 8; color: Qt.alpha(card.inkIsLight ? "black" : "white", 0.26) }
            }
            Item { Layout.fillWidth: true }
            Label {
                objectName: "cardDate"
                Accessible.ignored: true
                textFormat: Text.PlainText
                text: card.dateLabel
                color: NoteColors.secondaryTextOn(card.underText, 0.7)
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
        }
    }
}
