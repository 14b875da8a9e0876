import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Nuvra

// The guided tour's step over the whole window: the dim layer with a spotlight
// around the control, and the card. What shows and where comes from the controller.
Item {
    id: overlay
    objectName: "coachMarkOverlay"
    required property CoachMarkController controller

    readonly property bool shown: controller !== null && controller.active
    // The user works the real control: every pointer event goes through.
    readonly property bool interactive: shown && controller.step.interactive
    readonly property color accent: "#4D96FF"

    anchors.fill: parent
    visible: shown
    opacity: 0

    NumberAnimation {
        id: fadeIn
        target: overlay
        property: "opacity"
        from: 0
        to: 1
        duration: 300
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] // ease-out
    }
    Connections {
        target: overlay.controller
        function onStepShown() { fadeIn.restart() }
    }

    Shortcut {
        sequence: "Escape"
        enabled: overlay.shown
        onActivated: overlay.controller.skip()
    }
    Shortcut {
        sequences: ["Return", "Enter", "Right"]
        enabled: overlay.shown && !overlay.interactive
        onActivated: overlay.controller.next()
    }

    // A rounded rectangle as an SVG path; the radius never exceeds half a side.
    function roundedRect(r, radius) {
        const k = Math.max(0, Math.min(radius, r.width / 2, r.height / 2))
        const x = r.x, y = r.y, w = r.width, h = r.height
        return "M " + (x + k) + " " + y + " L " + (x + w - k) + " " + y
             + " A " + k + " " + k + " 0 0 1 " + (x + w) + " " + (y + k)
             + " L " + (x + w) + " " + (y + h - k)
             + " A " + k + " " + k + " 0 0 1 " + (x + w - k) + " " + (y + h)
             + " L " + (x + k) + " " + (y + h)
             + " A " + k + " " + k + " 0 0 1 " + x + " " + (y + h - k)
             + " L " + x + " " + (y + k)
             + " A " + k + " " + k + " 0 0 1 " + (x + k) + " " + y + " Z"
    }
    readonly property string holePath: shown && controller.hasTarget
        ? roundedRect(controller.spotlightRect, controller.step.spotlightMargin) : ""

    // The dim layer: everything but the hole, by the even-odd rule.
    Shape {
        objectName: "coachMarkDimLayer"
        anchors.fill: parent
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            fillColor: Qt.rgba(0, 0, 0, 0.72)
            strokeColor: "transparent"
            strokeWidth: 0
            fillRule: ShapePath.OddEvenFill
            PathSvg {
                path: "M 0 0 L " + overlay.width + " 0 L " + overlay.width + " " + overlay.height
                      + " L 0 " + overlay.height + " Z " + overlay.holePath
            }
        }
        ShapePath {
            fillColor: "transparent"
            strokeColor: overlay.holePath === "" ? "transparent" : Qt.rgba(1, 1, 1, 0.9)
            strokeWidth: 2.5
            PathSvg { path: overlay.holePath }
        }
    }

    // Other steps take every pointer event; a tap on the dim layer moves on.
    MouseArea {
        objectName: "coachMarkDim"
        anchors.fill: parent
        enabled: overlay.shown && !overlay.interactive
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onClicked: (mouse) => { if (mouse.button === Qt.LeftButton) overlay.controller.next() }
        onWheel: (wheel) => wheel.accepted = true
    }

    component Arrow: Shape {
        property bool pointsDown
        width: 20
        height: 10
        layer.enabled: true
        layer.samples: 4
        ShapePath {
            fillColor: "white"
            strokeColor: "transparent"
            strokeWidth: 0
            startX: 0
            startY: pointsDown ? 0 : 10
            PathLine { x: 10; y: pointsDown ? 10 : 0 }
            PathLine { x: 20; y: pointsDown ? 0 : 10 }
            PathLine { x: 0; y: pointsDown ? 0 : 10 }
        }
    }

    Column {
        id: tooltip
        objectName: "coachMarkTooltip"
        x: overlay.shown ? overlay.controller.cardX : 0
        y: overlay.shown ? overlay.controller.cardY : 0
        width: 300

        Arrow {
            objectName: "coachMarkArrowAbove"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: overlay.shown && overlay.controller.arrowAbove
            pointsDown: false
        }

        Item {
            objectName: "coachMarkCard"
            width: 300
            height: content.implicitHeight + 40

            RectangularGlow {
                anchors.fill: card
                anchors.topMargin: 6
                anchors.bottomMargin: -6
                glowRadius: 16
                spread: 0.05
                cornerRadius: card.radius + glowRadius
                color: Qt.rgba(0, 0, 0, 0.3)
            }
            Rectangle {
                id: card
                anchors.fill: parent
                radius: 16
                color: "white"
            }
            // The card is not the dim layer: a tap on it does nothing.
            MouseArea {
                anchors.fill: parent
                enabled: overlay.shown && !overlay.interactive
                hoverEnabled: true
                acceptedButtons: Qt.AllButtons
                onWheel: (wheel) => wheel.accepted = true
            }

            ColumnLayout {
                id: content
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 0

                Text {
                    objectName: "coachMarkCounter"
                    textFormat: Text.PlainText
                    text: overlay.shown ? (overlay.controller.index + 1) + " of " + overlay.controller.total : ""
                    color: Qt.alpha(overlay.accent, 0.7)
                    font.pixelSize: 11
                    font.weight: Font.Bold
                    font.letterSpacing: 1.2
                }
                Text {
                    objectName: "coachMarkTitle"
                    textFormat: Text.PlainText
                    Layout.topMargin: 6
                    Layout.fillWidth: true
                    text: overlay.shown ? overlay.controller.step.title : ""
                    wrapMode: Text.Wrap
                    color: Qt.rgba(0, 0, 0, 0.87)
                    font.pixelSize: 16
                    font.weight: Font.ExtraBold
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.25
                }
                Text {
                    objectName: "coachMarkDescription"
                    textFormat: Text.PlainText
                    Layout.topMargin: 8
                    Layout.fillWidth: true
                    text: overlay.shown ? overlay.controller.step.description : ""
                    wrapMode: Text.Wrap
                    color: Qt.rgba(0, 0, 0, 0.54)
                    // 13.5 logical pixels: pixelSize takes whole numbers only.
                    font.pointSize: 13.5 * 72 / (Screen.logicalPixelDensity * 25.4)
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.5
                }
                Text {
                    objectName: "coachMarkHint"
                    textFormat: Text.PlainText
                    Layout.topMargin: 12
                    Layout.fillWidth: true
                    visible: overlay.interactive && overlay.controller.step.actionHint !== ""
                    text: visible ? overlay.controller.step.actionHint : ""
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: Qt.rgba(0, 0, 0, 0.38)
                    font.pixelSize: 12
                    font.italic: true
                }
                RowLayout {
                    Layout.topMargin: 12 + 4
                    Layout.fillWidth: true
                    visible: !(overlay.interactive && overlay.controller.step.actionHint !== "")
                    spacing: 0

                    AbstractButton {
                        id: skipButton
                        objectName: "coachMarkSkip"
                        visible: overlay.shown && !overlay.controller.isLast
                        padding: 0
                        background: null
                        contentItem: Text {
                            textFormat: Text.PlainText
                            text: "Skip tour"
                            color: Qt.rgba(0, 0, 0, skipButton.pressed ? 0.6 : skipButton.hovered ? 0.5 : 0.38)
                            font.pixelSize: 14
                            font.weight: Font.Medium
                        }
                        onClicked: overlay.controller.skip()
                    }
                    Item { Layout.fillWidth: true; Layout.preferredHeight: 1 }
                    AbstractButton {
                        id: nextButton
                        objectName: "coachMarkNext"
                        leftPadding: 20
                        rightPadding: 20
                        topPadding: 10
                        bottomPadding: 10
                        background: Rectangle {
                            radius: 10
                            color: nextButton.pressed ? Qt.darker(overlay.accent, 1.15)
                                 : nextButton.hovered ? Qt.darker(overlay.accent, 1.06) : overlay.accent
                        }
                        contentItem: Text {
                            textFormat: Text.PlainText
                            text: overlay.shown && overlay.controller.isLast ? "Done ✓" : "Next →"
                            color: "white"
                            font.pixelSize: 14
                            font.weight: Font.Bold
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: overlay.controller.next()
                    }
                }
            }
        }

        Arrow {
            objectName: "coachMarkArrowBelow"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: overlay.shown && overlay.controller.arrowBelow
            pointsDown: true
        }
    }
}
