import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The extended floating button: icon and label in white on its Material.background,
// raised by a soft shadow. Material's raised button draws itself and its shadow through
// two offscreen layers, which a software renderer pays for in the window's first frame;
// the same three shadows (Material's elevation 6) are drawn here straight behind it.
RoundButton {
    id: fab
    // Over glass cards a black shadow reads as a dark smudge on the frosted surface:
    // there the button glows in its own colour instead, as the cards do.
    property bool overGlass: false
    readonly property color shadowColor: overGlass ? fab.Material.background : "black"

    component Shadow: SoftGlow {
        property int offset
        property int blur
        property int grow
        x: -grow
        y: offset - grow
        width: parent.width + 2 * grow
        height: parent.height + 2 * grow
        glowRadius: blur / 2
        spread: 0.05
        cornerRadius: blur + fab.radius
    }

    icon.color: "white"
    icon.width: 22
    icon.height: 22
    radius: 16
    topInset: 0
    bottomInset: 0
    leftInset: 0
    rightInset: 0
    implicitHeight: 56
    leftPadding: 18
    rightPadding: 22
    spacing: 8
    Material.foreground: "white"
    font.pixelSize: 15
    font.weight: Font.Bold
    font.capitalization: Font.MixedCase

    background: Item {
        implicitHeight: 56
        Shadow { offset: 3; blur: 5; grow: -1; color: Qt.alpha(fab.shadowColor, fab.overGlass ? 0.3 : 0.2) }
        Shadow { offset: 6; blur: 10; grow: 0; color: Qt.alpha(fab.shadowColor, fab.overGlass ? 0.22 : 0.14) }
        Shadow { offset: 1; blur: 18; grow: 0; color: Qt.alpha(fab.shadowColor, fab.overGlass ? 0.18 : 0.12) }
        Rectangle {
            objectName: "fabSurface"
            anchors.fill: parent
            radius: fab.radius
            color: fab.Material.background
            Rectangle { // hover and keyboard focus
                anchors.fill: parent
                radius: parent.radius
                visible: fab.enabled && (fab.hovered || fab.visualFocus)
                color: fab.Material.rippleColor
            }
            Rectangle { // pressed
                anchors.fill: parent
                radius: parent.radius
                visible: fab.down
                color: fab.Material.rippleColor
            }
        }
    }
}
