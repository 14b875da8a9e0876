import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// Asks before a destructive action. Exactly one of confirmed() or cancelled() follows
// each opening; dismissing it (Escape, a click outside) counts as cancelled.
Dialog {
    id: dialog
    property alias text: message.text
    property string actionText: "Delete"
    property string cancelText: "Cancel"
    property color actionColor: "#D32F2F"
    // The current opening has had its answer.
    property bool decided: true

    signal confirmed()
    signal cancelled()

    function decide(ok) {
        if (decided)
            return
        decided = true
        if (ok)
            confirmed()
        else
            cancelled()
    }
    function finish(ok) {
        decide(ok)
        close()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 400, 400)
    modal: true
    // Escape only reaches a popup that has the keys.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    readonly property bool isDark: Material.theme === Material.Dark
    Material.background: isDark ? Theme.darkSurface : Theme.lightSurface
    Overlay.modal: Scrim {}
    background: Rectangle {
        radius: 24
        color: dialog.Material.background
    }
    header: Label {
        textFormat: Text.PlainText
        text: dialog.title
        visible: text !== ""
        padding: 24
        bottomPadding: 0
        elide: Label.ElideRight
        font.pixelSize: 20
        font.weight: Font.Bold
    }

    onAboutToShow: decided = false
    onAboutToHide: decide(false)

    // The safe answer has the focus, shown as keyboard focus, so Enter and Escape are
    // seen to mean Cancel.
    property Item focusedButton: cancelButton
    onOpened: {
        focusedButton = cancelButton
        cancelButton.forceActiveFocus(Qt.TabFocusReason)
    }
    // Whoever opened it (a menu closing behind it, a list taking its focus back) must not
    // take the keys away while it is open.
    onActiveFocusChanged: if (!activeFocus && opened) Qt.callLater(keepFocus)
    function keepFocus() {
        const win = contentItem.Window.window
        if (opened && !activeFocus && win && win.active)
            focusedButton.forceActiveFocus(Qt.TabFocusReason)
    }

    Label {
        id: message
        objectName: "confirmText"
        textFormat: Text.PlainText
        width: parent.width
        wrapMode: Text.Wrap
        font.pixelSize: 15
        opacity: 0.8
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        RowLayout {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.top: parent.top
            spacing: 8
            Button {
                id: cancelButton
                objectName: "confirmCancel"
                text: dialog.cancelText
                flat: true
                font.capitalization: Font.MixedCase
                KeyNavigation.tab: actionButton
                KeyNavigation.backtab: actionButton
                KeyNavigation.right: actionButton
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onActiveFocusChanged: if (activeFocus) dialog.focusedButton = cancelButton
                onClicked: dialog.finish(false)
                FocusRing { objectName: "focusRing"; target: cancelButton }
            }
            Button {
                id: actionButton
                objectName: "confirmAction"
                text: dialog.actionText
                font.capitalization: Font.MixedCase
                KeyNavigation.tab: cancelButton
                KeyNavigation.backtab: cancelButton
                KeyNavigation.left: cancelButton
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                onActiveFocusChanged: if (activeFocus) dialog.focusedButton = actionButton
                Material.foreground: "white"
                leftPadding: 24
                rightPadding: 24
                background: Rectangle {
                    implicitWidth: 64
                    implicitHeight: 40
                    y: (actionButton.height - height) / 2
                    height: 40
                    radius: 20
                    color: actionButton.down ? Qt.darker(dialog.actionColor, 1.2)
                         : actionButton.hovered ? Qt.darker(dialog.actionColor, 1.08) : dialog.actionColor
                    // Keyboard focus: a ring outside the filled button, in the accent colour.
                    Rectangle {
                        objectName: "focusRing"
                        anchors.fill: parent
                        anchors.margins: -3
                        radius: parent.radius + 3
                        color: "transparent"
                        border.width: 2
                        border.color: dialog.isDark ? Theme.darkPrimary : Theme.lightPrimary
                        visible: actionButton.visualFocus
                    }
                }
                onClicked: dialog.finish(true)
            }
        }
    }
}
