import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nuvra

// A folder in the home screen's grid: its colour, name, count and lock, with a menu
// (Rename, Lock/Unlock folder, Delete), also on a right-click or the Menu key.
AbstractButton {
    id: card
    property string name
    property color color: Theme.seed
    property bool isLocked: false
    property string countLabel
    property bool useGlass: false
    // The already blurred picture behind the grid and where this card lies in it.
    property Item blurSource: null
    property point backdropPosition
    property bool showFocusRing: false
    readonly property bool isDark: Material.theme === Material.Dark
    // What lies under the text: glass lays the colour thinly over the page.
    readonly property color underText: useGlass
        ? NoteColors.over(Qt.alpha(color, 0.38), isDark ? Theme.darkBackground : Theme.lightBackground)
        : color
    readonly property color ink: NoteColors.textOn(underText)

    signal editRequested()
    signal lockToggleRequested()
    signal deleteRequested()

    function openMenu(x, y) { menu.popup(card, x, y) }

    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    Accessible.name: name

    background: Item {
        // Here, not on the button: there a right-click on a hovered card also
        // clicks the button, which opens the folder under its own menu.
        TapHandler {
            acceptedButtons: Qt.RightButton
            onTapped: (point) => card.openMenu(point.position.x, point.position.y)
        }
        // Without glass: the raised surface in the folder's colour, its shadow in the same colour.
        RectangularGlow {
            visible: !card.useGlass
            anchors.fill: surface
            anchors.topMargin: card.hovered ? 4 : 3
            glowRadius: card.hovered ? 9 : 6
            spread: 0.05
            cornerRadius: 16 + glowRadius
            color: Qt.alpha(card.color, 0.5)
            Behavior on glowRadius { NumberAnimation { duration: 200 } }
        }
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
        Rectangle {
            id: surface
            anchors.fill: parent
            radius: 16
            color: card.useGlass ? Qt.alpha(card.color, 0.38) : card.color
            border.width: card.useGlass ? 1.5 : 0
            border.color: Qt.alpha("white", 0.45)
        }
        Rectangle { // press feedback inside the rounded shape
            anchors.fill: parent
            radius: 16
            color: "white"
            opacity: card.pressed ? 0.16 : card.hovered ? 0.06 : 0
        }
        Rectangle { // keyboard focus ring
            anchors.fill: parent
            anchors.margins: -3
            radius: 19
            color: "transparent"
            border.width: 2
            border.color: Theme.seed
            visible: card.showFocusRing
        }
    }

    contentItem: ColumnLayout {
        spacing: 0
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            IconImage {
                id: folderIcon
                Accessible.ignored: true
                source: "qrc:/assets/icons/folder.svg"
                sourceSize: Qt.size(28, 28)
                color: card.ink
                anchors.verticalCenter: parent.verticalCenter
            }
            Rectangle {
                objectName: "folderLockBadge"
                visible: card.isLocked
                x: folderIcon.x + folderIcon.width - 9
                y: folderIcon.y + folderIcon.height - 9
                width: 17; height: 17; radius: 8.5
                color: Qt.darker(card.color, 1.25)
                IconImage {
                    Accessible.ignored: true
                    anchors.centerIn: parent
                    source: "qrc:/assets/icons/lock.svg"
                    sourceSize: Qt.size(13, 13)
                    color: NoteColors.textOn(parent.color)
                }
            }
            ToolButton {
                objectName: "folderMenuButton"
                anchors.right: parent.right
                anchors.rightMargin: -10
                anchors.verticalCenter: parent.verticalCenter
                icon.source: "qrc:/assets/icons/more.svg"
                icon.color: NoteColors.secondaryTextOn(card.underText, 0.7)
                icon.width: 20
                icon.height: 20
                focusPolicy: Qt.NoFocus
                Accessible.name: "Folder menu for " + card.name
                onClicked: card.openMenu(x, y + height)
            }
        }
        Item { Layout.fillHeight: true }
        Label {
            objectName: "folderName"
            Accessible.ignored: true
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: card.name
            color: card.ink
            font.pixelSize: 16
            font.weight: Font.Black
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Label {
            objectName: "folderCount"
            Accessible.ignored: true
            textFormat: Text.PlainText
            Layout.topMargin: 4
            text: card.countLabel
            color: NoteColors.secondaryTextOn(card.underText, 0.75)
            font.pixelSize: 12
            font.weight: Font.DemiBold
        }
    }
    padding: 16

    Menu {
        id: menu
        objectName: "folderMenu"
        MenuItem {
            objectName: "folderRename"
            text: "Rename"
            icon.source: "qrc:/assets/icons/edit.svg"
            height: 48
            onTriggered: card.editRequested()
        }
        MenuItem {
            objectName: "folderLock"
            text: card.isLocked ? "Unlock folder" : "Lock folder"
            icon.source: card.isLocked ? "qrc:/assets/icons/lock-open.svg" : "qrc:/assets/icons/lock.svg"
            height: 48
            onTriggered: card.lockToggleRequested()
        }
        MenuItem {
            id: deleteItem
            objectName: "folderDelete"
            text: "Delete"
            icon.source: "qrc:/assets/icons/delete.svg"
            icon.color: "#D32F2F"
            height: 48
            contentItem: IconLabel {
                spacing: deleteItem.spacing
                mirrored: deleteItem.mirrored
                display: deleteItem.display
                alignment: Qt.AlignLeft
                icon: deleteItem.icon
                text: deleteItem.text
                font: deleteItem.font
                color: "#D32F2F"
            }
            onTriggered: card.deleteRequested()
        }
    }
}
