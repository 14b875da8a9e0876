import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts

// "Move to folder": no folder, then every folder in stored order.
BottomSheet {
    id: sheet
    // Outside the scrolling part: a long list stops short of the window's edge.
    bottomPadding: 24
    property var folders: []       // [{ id, name, color }]
    property string selectedFolderId
    signal selected(string folderId) // "" for no folder

    function choose(id) { selected(id); close() }

    Label {
        textFormat: Text.PlainText
        text: "MOVE TO FOLDER"
        color: sheet.Material.accent
        font.pixelSize: 11
        font.weight: Font.Bold
        font.letterSpacing: 1.5
        leftPadding: 20
        bottomPadding: 8
    }
    ItemDelegate {
        width: parent.width
        onClicked: sheet.choose("")
        contentItem: RowLayout {
            spacing: 16
            IconImage {
                source: "qrc:/assets/icons/folder-off.svg"
                sourceSize: Qt.size(22, 22)
                color: sheet.selectedFolderId === "" ? sheet.Material.accent : Qt.alpha(sheet.Material.foreground, 0.5)
            }
            Label { textFormat: Text.PlainText; text: "No folder"; Layout.fillWidth: true }
            IconImage {
                visible: sheet.selectedFolderId === ""
                source: "qrc:/assets/icons/check.svg"
                sourceSize: Qt.size(20, 20)
                color: sheet.Material.accent
            }
        }
    }
    Repeater {
        model: sheet.folders
        ItemDelegate {
            required property var modelData
            objectName: "folderRow_" + modelData.id
            width: sheet.width
            onClicked: sheet.choose(modelData.id)
            contentItem: RowLayout {
                spacing: 16
                IconImage {
                    source: "qrc:/assets/icons/folder.svg"
                    sourceSize: Qt.size(22, 22)
                    color: modelData.color
                }
                Label { textFormat: Text.PlainText; text: modelData.name; Layout.fillWidth: true; elide: Label.ElideRight }
                IconImage {
                    visible: sheet.selectedFolderId === modelData.id
                    source: "qrc:/assets/icons/check.svg"
                    sourceSize: Qt.size(20, 20)
                    color: sheet.Material.accent
                }
            }
        }
    }
}
