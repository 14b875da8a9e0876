pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Nuvra

// The PIN entry sheet of a PinDialogs: opens on each of its requests and answers
// it once, with four digits or, when dismissed, with nothing. The screen shows the
// dialogs' messages itself, e.g.
//   PinDialogs { onSnackBarRequested: text => ApplicationWindow.window.showSnackBar(text) }
Popup {
    id: pad
    required property PinDialogs dialogs
    property string title
    property string subtitle
    // The current request has had its answer.
    property bool answered: true
    readonly property alias entry: entryState

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color primary: isDark ? Theme.darkPrimary : Theme.lightPrimary
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"
    readonly property color outline: isDark ? "#8C9199" : "#73777F"
    // A short window gets a tighter sheet (no lock, lower keys) so the title stays on screen.
    readonly property bool compact: parent ? parent.height < 600 : false
    readonly property int keyHeight: compact ? 48 : 56
    // 0 shown, 1 below the window; the transitions animate this so y keeps its binding.
    property real slide: 0

    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }

    function answer(digits) {
        if (answered)
            return
        answered = true
        if (dialogs)
            dialogs.finishPinPad(digits)
    }

    parent: Overlay.overlay
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(parent ? parent.width : 440, 440)
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? parent.height - implicitHeight * (1 - slide) : 0
    height: implicitHeight
    padding: 0
    topPadding: 12
    bottomPadding: 20

    enter: Transition { NumberAnimation { property: "slide"; from: 1; to: 0; duration: 200; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "slide"; from: 0; to: 1; duration: 150; easing.type: Easing.InCubic } }

    Overlay.modal: Scrim {}

    // Dismissed any way but by the fourth digit: no PIN.
    onAboutToHide: answer("")

    Connections {
        target: pad.dialogs
        function onPinPadRequested(title, subtitle) {
            pad.title = title
            pad.subtitle = subtitle
            entryState.reset()
            pad.answered = false
            pad.slide = 0
            pad.open()
        }
    }

    PinPadState {
        id: entryState
        onCompleted: digits => {
            if (pad.answered)
                return // closed during the pause
            pad.answer(digits)
            pad.close()
        }
    }

    background: Rectangle {
        color: pad.isDark ? Theme.darkSurface : Theme.lightSurface
        radius: 24
        Rectangle { // squares off the bottom corners
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 24
            color: parent.color
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        focus: true

        Keys.onPressed: event => {
            if (event.key === Qt.Key_Backspace) {
                entryState.backspace()
                event.accepted = true
            } else if (event.text.length === 1 && event.text >= "0" && event.text <= "9") {
                entryState.addDigit(Number(event.text))
                event.accepted = true
            }
        }

        Rectangle { // drag handle
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 32
            implicitHeight: 4
            radius: 2
            color: pad.withAlpha(pad.textColor, 0.3)
        }

        Item { // lock
            objectName: "pinLockIcon"
            visible: !pad.compact
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 20
            implicitWidth: 36
            implicitHeight: 36
            Item { // shackle: the upper half of a rounded ring
                x: 9; y: 2
                width: 18; height: 13
                clip: true
                Rectangle {
                    width: 18; height: 26
                    radius: 9
                    color: "transparent"
                    border.width: 3.5
                    border.color: pad.primary
                }
            }
            Rectangle {
                x: 5; y: 15
                width: 26; height: 19
                radius: 4
                color: pad.primary
                Rectangle { // keyhole
                    anchors.centerIn: parent
                    width: 4; height: 8
                    radius: 2
                    color: pad.isDark ? Theme.darkSurface : Theme.lightSurface
                }
            }
        }

        Label {
            objectName: "pinTitle"
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            text: pad.title
            color: pad.textColor
            font.pixelSize: 20
            font.weight: Font.ExtraBold
        }

        Label {
            objectName: "pinSubtitle"
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 4
            // A subtitle may be a sentence or two: it wraps within the sheet.
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.rightMargin: 24
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            visible: pad.subtitle !== ""
            text: pad.subtitle
            color: pad.withAlpha(pad.textColor, 0.55)
            font.pixelSize: 14
        }

        Row {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: pad.compact ? 16 : 24
            Layout.bottomMargin: pad.compact ? 16 : 24
            spacing: 20
            Repeater {
                model: entryState.length
                Item {
                    id: slot
                    required property int index
                    readonly property bool filled: index < entryState.count
                    objectName: "pinDot" + index
                    width: 18
                    height: 18

                    Shape { // soft glow behind a filled dot
                        anchors.centerIn: parent
                        width: 38
                        height: 38
                        opacity: slot.filled ? 1 : 0
                        visible: opacity > 0
                        Behavior on opacity { NumberAnimation { duration: 150 } }
                        ShapePath {
                            strokeColor: "transparent"
                            fillGradient: RadialGradient {
                                centerX: 19; centerY: 19; centerRadius: 19
                                focalX: 19; focalY: 19
                                GradientStop { position: 0.4; color: pad.withAlpha(pad.primary, 0.4) }
                                GradientStop { position: 1; color: pad.withAlpha(pad.primary, 0) }
                            }
                            PathAngleArc { centerX: 19; centerY: 19; radiusX: 19; radiusY: 19; startAngle: 0; sweepAngle: 360 }
                        }
                    }
                    Rectangle {
                        objectName: "pinDotFill"
                        anchors.centerIn: parent
                        width: slot.filled ? 18 : 16
                        height: width
                        radius: width / 2
                        color: slot.filled ? pad.primary : pad.withAlpha(pad.textColor, 0.15)
                        Behavior on width { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }
                        Behavior on color { ColorAnimation { duration: 150 } }
                    }
                }
            }
        }

        Grid {
            Layout.alignment: Qt.AlignHCenter
            columns: 3
            columnSpacing: 16
            rowSpacing: 12
            Repeater {
                model: ["1", "2", "3", "4", "5", "6", "7", "8", "9", "", "0", "⌫"]
                Item {
                    id: cell
                    required property string modelData
                    readonly property bool isDigit: modelData !== "" && modelData !== "⌫"
                    width: 80
                    height: pad.keyHeight

                    Button {
                        id: digitKey
                        objectName: cell.isDigit ? "pinKey" + cell.modelData : ""
                        visible: cell.isDigit
                        anchors.fill: parent
                        focusPolicy: Qt.NoFocus
                        padding: 0
                        topInset: 0
                        bottomInset: 0
                        leftInset: 0
                        rightInset: 0
                        background: Rectangle {
                            radius: 16
                            color: digitKey.down ? pad.withAlpha(pad.primary, 0.16)
                                 : digitKey.hovered ? pad.withAlpha(pad.primary, 0.06) : "transparent"
                            border.width: 1
                            border.color: pad.withAlpha(pad.outline, 0.4)
                        }
                        contentItem: Text {
                            textFormat: Text.PlainText
                            text: cell.modelData
                            color: pad.textColor
                            font.pixelSize: 22
                            font.weight: Font.DemiBold
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        onClicked: entryState.addDigit(Number(cell.modelData))
                    }

                    ToolButton {
                        objectName: cell.modelData === "⌫" ? "pinKeyBackspace" : ""
                        visible: cell.modelData === "⌫"
                        anchors.centerIn: parent
                        focusPolicy: Qt.NoFocus
                        text: "⌫"
                        font.pixelSize: 22
                        Material.foreground: pad.textColor
                        onClicked: entryState.backspace()
                    }
                }
            }
        }

        Button {
            objectName: "pinCancel"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            flat: true
            focusPolicy: Qt.NoFocus
            text: "Cancel"
            font.capitalization: Font.MixedCase
            Material.foreground: pad.primary
            onClicked: pad.close()
        }
    }
}
