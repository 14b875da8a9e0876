import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A section's name over its tiles: capitals in the primary colour.
Label {
    textFormat: Text.PlainText
    required property string label
    readonly property bool isDark: Material.theme === Material.Dark
    text: label.toUpperCase()
    color: isDark ? "#9ECAFF" : "#0061A6"
    font.pointSize: 11
    font.bold: true
    font.letterSpacing: 1.5
    leftPadding: 16
    rightPadding: 16
    topPadding: 20
    bottomPadding: 6
    Accessible.role: Accessible.Heading
}
