import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// One row of the settings list: a leading icon (or item), a title and a subtitle, and
// what trails it. Tab reaches it; Space, Enter or a click runs it.
ItemDelegate {
    id: tile
    property string iconName
    property color iconColor: textColor
    property string subtitle
    // Replaces the icon when set (a thumbnail, a spinner).
    property Component leadingItem: null
    default property alias trailing: trailingRow.data
    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"

    focusPolicy: Qt.StrongFocus
    Layout.fillWidth: true
    leftPadding: 16
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    Accessible.name: text
    Accessible.description: subtitle

    // Keyboard focus shows as a ring, apart from the hover shade.
    FocusRing { target: tile }

    contentItem: RowLayout {
        spacing: 16
        Item {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
            Loader {
                anchors.centerIn: parent
                sourceComponent: tile.leadingItem ? tile.leadingItem : iconComponent
            }
            Component {
                id: iconComponent
                IconImage {
                    source: tile.iconName === "" ? "" : "qrc:/assets/icons/" + tile.iconName + ".svg"
                    sourceSize: Qt.size(24, 24)
                    color: tile.iconColor
                    opacity: tile.enabled ? 0.85 : 0.4
                }
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: "tileTitle"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: tile.text
                color: tile.textColor
                opacity: tile.enabled ? 1 : 0.5
                font.pixelSize: 16
                elide: Label.ElideRight
            }
            Label {
                objectName: "tileSubtitle"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: text !== ""
                text: tile.subtitle
                color: tile.textColor
                opacity: tile.enabled ? 0.65 : 0.35
                font.pixelSize: 13
                wrapMode: Text.Wrap
            }
        }
        RowLayout {
            id: trailingRow
            visible: children.length > 0
            spacing: 4
        }
    }
}
