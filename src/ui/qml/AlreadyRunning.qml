import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// Shown by a launch that finds another copy holding the notes but not answering.
ApplicationWindow {
    id: window
    title: "Nuvra Notes"
    width: 440
    height: column.implicitHeight + 48
    minimumWidth: 360
    visible: true
    font.capitalization: Font.MixedCase
    Material.accent: Theme.lightPrimary

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 24
        spacing: 16
        Label {
            textFormat: Text.PlainText
            text: "Nuvra Notes is already running"
            font.pixelSize: 20
            font.weight: Font.Bold
            Layout.fillWidth: true
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "alreadyRunningText"
            textFormat: Text.PlainText
            text: "Another copy has your notes open but does not respond. Nothing was changed. Wait a moment and try again, or close the other copy first."
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            opacity: 0.8
        }
        Button {
            text: "OK"
            Layout.alignment: Qt.AlignRight
            highlighted: true
            focus: true
            onClicked: Qt.quit()
            Keys.onReturnPressed: Qt.quit()
            Keys.onEscapePressed: Qt.quit()
        }
    }
}
