import QtQuick
import QtQuick.Controls.Material
import Nuvra

// A ring around a control that has the keyboard focus (Tab), not after a click.
Rectangle {
    required property Item target
    readonly property bool isDark: Material.theme === Material.Dark
    parent: target
    anchors.fill: parent
    anchors.margins: 2
    radius: 6
    color: "transparent"
    border.width: 2
    border.color: isDark ? Theme.darkPrimary : Theme.lightPrimary
    visible: target.visualFocus
}
