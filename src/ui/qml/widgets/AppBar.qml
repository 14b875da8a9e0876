import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import Nuvra

// The app bar of every screen: the same dark bar in light and dark themes.
ToolBar {
    id: bar
    property alias title: titleLabel.text
    // Shown before the title (a logo, a back button).
    property alias leading: leadingRow.data
    default property alias actions: actionRow.data

    Material.background: Theme.appBar
    Material.foreground: Theme.appBarForeground
    Material.elevation: 0
    height: 56

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 10
        RowLayout {
            id: leadingRow
            visible: children.length > 0
        }
        Label {
            id: titleLabel
            objectName: "appBarTitle"
            textFormat: Text.PlainText
            color: Theme.appBarForeground
            font.pixelSize: 22
            font.weight: Font.Black
            font.letterSpacing: 0.5
            elide: Label.ElideRight
            Layout.fillWidth: true
        }
        RowLayout {
            id: actionRow
        }
    }
}
