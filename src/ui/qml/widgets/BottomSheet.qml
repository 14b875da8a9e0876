import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A modal sheet rising from the bottom edge with rounded top corners and a drag handle.
Popup {
    id: sheet
    property int cornerRadius: 20
    default property alias content: body.data

    parent: Overlay.overlay
    modal: true
    dim: true
    width: Math.min(parent ? parent.width : 600, 640)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 180; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 } }

    background: Rectangle {
        color: sheet.Material.dialogColor
        radius: sheet.cornerRadius
        Rectangle { // square off the bottom corners
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: sheet.cornerRadius
            color: parent.color
        }
    }
    contentItem: Column {
        Item {
            width: parent.width
            height: 22
            Rectangle {
                anchors.centerIn: parent
                width: 36; height: 4; radius: 2
                color: Qt.alpha(sheet.Material.foreground, 0.25)
            }
        }
        Column {
            id: body
            width: parent.width
        }
    }
}
