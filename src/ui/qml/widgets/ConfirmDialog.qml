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
                objectName: "confirmCancel"
                text: dialog.cancelText
                flat: true
                font.capitalization: Font.MixedCase
                onClicked: dialog.finish(false)
            }
            Button {
                id: actionButton
                objectName: "confirmAction"
                text: dialog.actionText
                font.capitalization: Font.MixedCase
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
                }
                onClicked: dialog.finish(true)
            }
        }
    }
}
