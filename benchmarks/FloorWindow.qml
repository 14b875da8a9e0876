import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// Same default size as the app's window (Main.qml).
ApplicationWindow {
    width: 1100
    height: 760
    visible: true
    title: "Floor"
    font.capitalization: Font.MixedCase

    header: ToolBar {
        Label {
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            text: "Floor"
            font.pixelSize: 20
        }
    }

    ListView {
        anchors.fill: parent
        model: 50
        delegate: ItemDelegate {
            required property int index
            width: ListView.view.width
            contentItem: Column {
                Label { text: "Row " + (index + 1); font.bold: true }
                Label { text: "Second line of row " + (index + 1); opacity: 0.7 }
            }
        }
        ScrollBar.vertical: ScrollBar {}
    }
}
