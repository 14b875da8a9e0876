import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import Nuvra

// "SORT BY": the four orders of the notes list; choosing one closes the sheet.
BottomSheet {
    id: sheet
    objectName: "sortSheet"
    required property SettingsController settings
    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color primary: isDark ? Theme.darkPrimary : Theme.lightPrimary
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"

    Label {
        textFormat: Text.PlainText
        width: parent.width
        leftPadding: 24
        topPadding: 4
        bottomPadding: 8
        text: "SORT BY"
        color: sheet.primary
        font.pixelSize: 11
        font.weight: Font.Bold
        font.letterSpacing: 1.5
    }
    SortOption { order: SettingsController.NewestFirst; text: "Newest first"; iconName: "clock" }
    SortOption { order: SettingsController.OldestFirst; text: "Oldest first"; iconName: "history" }
    SortOption { order: SettingsController.Alphabetical; text: "Alphabetical (A → Z)"; iconName: "sort-alpha" }
    SortOption { order: SettingsController.ByColor; text: "By colour"; iconName: "palette" }
    Item { width: 1; height: 16 }

    component SortOption: RadioDelegate {
        id: option
        property int order
        property string iconName
        objectName: "sortOption_" + iconName
        width: parent ? parent.width : 0
        checkable: false
        checked: sheet.settings.sortOrder === order
        leftPadding: 24 + indicator.width + 16
        rightPadding: 24
        indicator: RadioIndicator {
            control: option
            x: 24
            y: (option.height - height) / 2
        }
        contentItem: RowLayout {
            spacing: 12
            Label {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: option.text
                color: sheet.textColor
                font.pixelSize: 15
                elide: Text.ElideRight
            }
            IconImage {
                source: "qrc:/assets/icons/" + option.iconName + ".svg"
                sourceSize: Qt.size(22, 22)
                color: option.checked ? sheet.primary : Qt.alpha(sheet.textColor, 0.55)
            }
        }
        onClicked: {
            sheet.settings.sortOrder = order
            sheet.close()
        }
    }
}
