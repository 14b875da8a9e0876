import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// Name, version, the Qt it runs on, and where the notes are kept, with a way to that folder.
Dialog {
    id: dialog
    required property VelloNotesApp app

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 440, 440)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24
    topPadding: 24

    readonly property bool isDark: Material.theme === Material.Dark
    Material.background: isDark ? Theme.darkSurface : Theme.lightSurface
    Overlay.modal: Scrim {}
    background: Rectangle {
        radius: 24
        color: dialog.Material.background
    }

    onAboutToShow: openProblem.visible = false
    // Shown as focused, so Enter is seen to close it.
    onOpened: closeButton.forceActiveFocus(Qt.TabFocusReason)

    ColumnLayout {
        width: parent.width
        spacing: 6

        RowLayout {
            spacing: 16
            Layout.bottomMargin: 12
            Image {
                source: "qrc:/assets/images/icon.png"
                sourceSize: Qt.size(112, 112)
                Layout.preferredWidth: 56
                Layout.preferredHeight: 56
            }
            ColumnLayout {
                spacing: 2
                Label {
                    textFormat: Text.PlainText
                    text: "Nuvra Notes"
                    font.pixelSize: 22
                    font.weight: Font.Bold
                }
                Label {
                    objectName: "aboutVersion"
                    textFormat: Text.PlainText
                    text: "Version " + dialog.app.version
                    font.pixelSize: 15
                    opacity: 0.8
                }
                Label {
                    objectName: "aboutQtVersion"
                    textFormat: Text.PlainText
                    text: "Qt " + dialog.app.qtVersion
                    font.pixelSize: 13
                    opacity: 0.6
                }
            }
        }
        Label {
            textFormat: Text.PlainText
            text: "Your notes are kept in"
            font.pixelSize: 14
            opacity: 0.8
        }
        // Selectable, so the path can be copied.
        TextEdit {
            objectName: "aboutDataFile"
            textFormat: TextEdit.PlainText
            Layout.fillWidth: true
            text: dialog.app.dataFilePath
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            font.pixelSize: 14
            font.family: dialog.app.fixedPitchFamily
            color: dialog.Material.foreground
            selectionColor: dialog.Material.accent
            activeFocusOnTab: false
        }
        Label {
            id: openProblem
            objectName: "aboutOpenProblem"
            textFormat: Text.PlainText
            visible: false
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "No file manager could be opened. The folder is shown above."
            color: "#D32F2F"
            font.pixelSize: 13
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        RowLayout {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            spacing: 8
            Button {
                objectName: "aboutOpenFolder"
                text: "Open data folder"
                flat: true
                font.capitalization: Font.MixedCase
                icon.source: "qrc:/assets/icons/folder-open.svg"
                onClicked: openProblem.visible = !dialog.app.openDataFolder()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            Button {
                id: closeButton
                objectName: "aboutClose"
                text: "Close"
                flat: true
                font.capitalization: Font.MixedCase
                onClicked: dialog.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
