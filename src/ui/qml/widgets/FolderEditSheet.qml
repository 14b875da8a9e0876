import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Nuvra

// "New Folder" or "Edit Folder": a folder's name and colour. Without a folder it
// creates one; given a Folder value it edits that one. A valid submit closes the
// sheet and then sends saved(trimmed name, colour index); the index stays as
// stored until a swatch is tapped. Closing any other way saves nothing.
BottomSheet {
    id: sheet
    objectName: "folderEditSheet"
    // A Folder value (FolderRecords.load, a screen state's folder), or nothing to create one.
    property var folder: undefined
    signal saved(string name, real colorIndex)

    readonly property alias rules: rules
    readonly property alias nameField: nameField
    readonly property alias messages: messageHost

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color primary: isDark ? Theme.darkPrimary : Theme.lightPrimary
    readonly property color onSurface: isDark ? "#E2E2E6" : "#1A1C1E"

    function submit() { rules.submit(nameField.text) }

    FolderEdit {
        id: rules
        folder: sheet.folder
        onAccepted: (name, colorIndex) => {
            sheet.close()
            sheet.saved(name, colorIndex)
        }
        onRejected: (message) => messageHost.show(message)
    }

    onAboutToShow: {
        rules.reset()
        nameField.text = rules.initialName
        nameField.cursorPosition = nameField.length
        nameField.forceActiveFocus()
    }
    onOpened: nameField.forceActiveFocus()
    onClosed: {
        messageHost.pending = []
        messageHost.next()
    }

    // The window's snack bars lie beneath every sheet: this sheet's message floats
    // just above it instead, over the scrim. It joins the overlay only while the
    // sheet shows: any item there makes the overlay take the window's clicks.
    property Item messageItem: SnackBarHost {
        id: messageHost
        objectName: "folderSheetMessages"
        parent: sheet.visible ? sheet.parent : null
        z: 1
        width: parent ? parent.width : 0
        height: sheet.y + 12
    }

    ColumnLayout {
        x: 24
        width: parent.width - 48
        spacing: 0

        Label {
            objectName: "folderSheetTitle"
            textFormat: Text.PlainText
            text: rules.title
            color: sheet.onSurface
            font.pixelSize: 18
            font.weight: Font.ExtraBold
            Layout.bottomMargin: 20
        }

        TextField {
            id: nameField
            objectName: "folderNameField"
            Layout.fillWidth: true
            Layout.topMargin: 6
            focus: true
            selectByMouse: true
            color: sheet.onSurface
            font.pixelSize: 16
            leftPadding: 48
            rightPadding: 16
            topPadding: 16
            bottomPadding: 16
            verticalAlignment: TextInput.AlignVCenter
            Accessible.name: "Folder name"
            onAccepted: sheet.submit()
            background: Rectangle {
                implicitHeight: 56
                radius: 8
                color: "transparent"
                border.width: nameField.activeFocus ? 2 : 1
                border.color: nameField.activeFocus ? sheet.primary
                            : Qt.alpha(sheet.onSurface, nameField.hovered ? 0.7 : 0.38)
                IconImage {
                    x: 14
                    anchors.verticalCenter: parent.verticalCenter
                    source: "qrc:/assets/icons/folder.svg"
                    sourceSize: Qt.size(22, 22)
                    color: nameField.activeFocus ? sheet.primary : Qt.alpha(sheet.onSurface, 0.6)
                }
                Label { // the outlined field's label, set into its border
                    objectName: "folderNameLabel"
                    textFormat: Text.PlainText
                    x: 10
                    y: -height / 2
                    leftPadding: 4
                    rightPadding: 4
                    text: "Folder name"
                    font.pixelSize: 12
                    color: nameField.activeFocus ? sheet.primary : Qt.alpha(sheet.onSurface, 0.6)
                    background: Rectangle { color: sheet.Material.dialogColor }
                }
            }
        }

        Label {
            textFormat: Text.PlainText
            text: "COLOUR"
            color: sheet.primary
            font.pixelSize: 11
            font.weight: Font.Bold
            font.letterSpacing: 1.5
            Layout.topMargin: 24
            Layout.bottomMargin: 12
        }

        Flow {
            objectName: "folderSwatches"
            Layout.fillWidth: true
            spacing: 10
            Repeater {
                model: Theme.palette
                AbstractButton {
                    id: swatch
                    required property color modelData
                    required property int index
                    readonly property bool isSelected: index === rules.colorIndex
                    objectName: "folderColour_" + index
                    width: 32
                    height: 32
                    Accessible.name: "Colour " + (index + 1)
                    Accessible.checkable: true
                    Accessible.checked: isSelected
                    onClicked: rules.colorIndex = index

                    background: Item {
                        DropShadow { // the glow of the selected colour
                            anchors.fill: circle
                            source: circle
                            horizontalOffset: 0
                            verticalOffset: 0
                            radius: 8
                            samples: 17
                            color: Qt.alpha(swatch.modelData, 0.5)
                            opacity: swatch.isSelected ? 1 : 0
                            visible: opacity > 0
                            Behavior on opacity { NumberAnimation { duration: 150 } }
                        }
                        Rectangle {
                            id: circle
                            anchors.fill: parent
                            radius: width / 2
                            color: swatch.modelData
                            border.width: swatch.isSelected ? 3 : 0
                            border.color: sheet.onSurface
                            Behavior on border.width { NumberAnimation { duration: 150 } }
                        }
                        Rectangle { // keyboard focus
                            anchors.fill: parent
                            anchors.margins: -4
                            radius: width / 2
                            color: "transparent"
                            border.width: 2
                            border.color: sheet.primary
                            visible: swatch.visualFocus
                        }
                    }
                    contentItem: Item {
                        IconImage {
                            anchors.centerIn: parent
                            source: "qrc:/assets/icons/check.svg"
                            sourceSize: Qt.size(18, 18)
                            color: "white"
                            opacity: swatch.isSelected ? 1 : 0
                            Behavior on opacity { NumberAnimation { duration: 150 } }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.bottomMargin: 20
            spacing: 12
            Button {
                objectName: "folderCancelButton"
                text: "Cancel"
                flat: true
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                font.capitalization: Font.MixedCase
                font.weight: Font.DemiBold
                Material.foreground: sheet.primary
                onClicked: sheet.close()
                background: Rectangle { // outlined, as wide as its neighbour
                    implicitHeight: 44
                    radius: 22
                    y: (parent.height - height) / 2
                    height: 44
                    width: parent.width
                    color: parent.down ? Qt.alpha(sheet.primary, 0.16)
                         : parent.hovered || parent.visualFocus ? Qt.alpha(sheet.primary, 0.08) : "transparent"
                    border.width: 1
                    border.color: Qt.alpha(sheet.onSurface, 0.3)
                }
            }
            Button {
                objectName: "folderSubmitButton"
                text: rules.submitText
                highlighted: true
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                font.capitalization: Font.MixedCase
                font.weight: Font.DemiBold
                Material.accent: Theme.seed
                Material.foreground: "white"
                Material.elevation: 0
                onClicked: sheet.submit()
                background: Rectangle {
                    implicitHeight: 44
                    radius: 22
                    y: (parent.height - height) / 2
                    height: 44
                    width: parent.width
                    color: parent.down ? Qt.darker(Theme.seed, 1.15)
                         : parent.hovered || parent.visualFocus ? Qt.darker(Theme.seed, 1.06) : Theme.seed
                }
            }
        }
    }
}
