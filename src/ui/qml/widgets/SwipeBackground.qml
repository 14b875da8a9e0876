import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// The panel a swiped note uncovers: its action's icon above its label, on the side
// the note moves away from.
Rectangle {
    id: panel
    property string label
    property url iconSource
    // The note moves right, uncovering the left side (else the right side).
    property bool atLeft: true

    radius: 16

    Column {
        anchors.verticalCenter: parent.verticalCenter
        anchors.left: panel.atLeft ? parent.left : undefined
        anchors.right: panel.atLeft ? undefined : parent.right
        anchors.leftMargin: 24
        anchors.rightMargin: 24
        spacing: 4
        // The row's own actions name these; a reader need not meet the panels.
        IconImage {
            Accessible.ignored: true
            anchors.horizontalCenter: parent.horizontalCenter
            source: panel.iconSource
            sourceSize: Qt.size(28, 28)
            color: "white"
        }
        Label {
            Accessible.ignored: true
            textFormat: Text.PlainText
            anchors.horizontalCenter: parent.horizontalCenter
            text: panel.label
            color: "white"
            font.pixelSize: 12
            font.weight: Font.Bold
        }
    }
}
