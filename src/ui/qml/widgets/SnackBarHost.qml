import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// Short messages at the bottom centre, floating above the content it fills, one after
// another in the order they came. A plain message shows for `duration`; one with an
// action stays until the action is pressed or the message is put away (its close
// button, or a sideways swipe), and later ones wait their turn. `onDropped` runs when a
// message goes without its action (put away, timed out, or never shown), so what the
// action would have used can be freed.
Item {
    id: host
    property int duration: 4000
    // The message on screen ({ text, actionText, onAction, onDropped }), or null.
    property var current: null
    property var pending: []

    function show(text, actionText, onAction, onDropped) {
        pending.push({ text: String(text),
                       actionText: actionText ? String(actionText) : "",
                       onAction: typeof onAction === "function" ? onAction : null,
                       onDropped: typeof onDropped === "function" ? onDropped : null })
        if (current === null)
            next()
    }

    function drop(message) {
        if (message && message.onDropped)
            message.onDropped()
    }

    // Puts the message on screen away without its action.
    function dismiss() {
        if (current !== null)
            next()
    }

    // The message on screen goes: without its action unless `used`.
    function next(used) {
        bar.x = Qt.binding(() => (host.width - bar.width) / 2)
        const gone = current
        current = pending.length > 0 ? pending.shift() : null
        if (!used)
            drop(gone)
        if (current !== null)
            shown = current
        if (current !== null && current.actionText === "")
            timer.restart()
        else
            timer.stop()
    }

    function triggerAction() {
        const message = current
        next(true)
        if (message && message.onAction)
            message.onAction()
    }

    Component.onDestruction: {
        drop(current)
        pending.forEach(drop)
    }

    // What the bar displays; kept while it fades out.
    property var shown: null

    Timer {
        id: timer
        interval: host.duration
        onTriggered: host.next()
    }

    Rectangle {
        id: bar
        objectName: "snackBar"
        readonly property string text: host.shown ? host.shown.text : ""
        x: (host.width - width) / 2
        anchors.bottom: parent.bottom
        anchors.bottomMargin: host.current ? 24 : 12
        width: Math.min(host.width - 32, Math.max(288, Math.min(560, row.implicitWidth + 32)))
        height: Math.max(48, row.implicitHeight + 16)
        radius: 8
        color: "#2F3033"
        opacity: host.current ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 150 } }
        Behavior on anchors.bottomMargin { NumberAnimation { duration: 150; easing.type: Easing.OutCubic } }

        MouseArea { anchors.fill: parent } // keeps clicks off what lies beneath
        // A sideways swipe puts a message away.
        DragHandler {
            id: swipe
            target: bar
            yAxis.enabled: false
            enabled: host.current !== null
            onActiveChanged: {
                if (active)
                    return
                if (Math.abs(bar.x - (host.width - bar.width) / 2) > bar.width / 3)
                    host.dismiss()
                else
                    bar.x = Qt.binding(() => (host.width - bar.width) / 2)
            }
        }

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: actionButton.visible ? 8 : 16
            spacing: 8
            Label {
                objectName: "snackBarText"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: bar.text
                color: "white"
                font.pixelSize: 14
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
            Button {
                id: actionButton
                objectName: "snackBarAction"
                visible: host.shown !== null && host.shown.actionText !== ""
                text: host.shown ? host.shown.actionText : ""
                flat: true
                focusPolicy: Qt.NoFocus
                // The accent in its light tone, readable on the dark bar in both themes.
                Material.foreground: Theme.darkPrimary
                font.weight: Font.DemiBold
                font.capitalization: Font.MixedCase
                onClicked: host.triggerAction()
            }
            ToolButton {
                objectName: "snackBarClose"
                visible: actionButton.visible
                icon.source: "qrc:/assets/icons/close.svg"
                icon.color: Qt.alpha("white", 0.7)
                icon.width: 18
                icon.height: 18
                focusPolicy: Qt.NoFocus
                Accessible.name: "Dismiss"
                onClicked: host.dismiss()
            }
        }
    }
}
