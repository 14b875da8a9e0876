import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A modal sheet rising from the bottom edge with rounded top corners and a drag handle.
// Its content scrolls when it is taller than most of the window. Escape closes it.
Popup {
    id: sheet
    property int cornerRadius: 20
    default property alias content: body.data
    // Highest the content may grow before it scrolls.
    readonly property real maxBodyHeight: Math.max(120, (parent ? parent.height : 600) * 0.85 - handle.height)

    parent: Overlay.overlay
    modal: true
    dim: true
    focus: true
    width: Math.min(parent ? parent.width : 600, 640)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height : 0
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Overlay.modal: Scrim {}

    enter: Transition { NumberAnimation { property: "y"; from: sheet.parent ? sheet.parent.height : 0; duration: 180; easing.type: Easing.OutCubic } }
    exit: Transition { NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 } }
    onAboutToShow: scroller.contentY = 0

    background: Rectangle {
        color: sheet.Material.dialogColor
        radius: sheet.cornerRadius
        Rectangle { // square off the bottom corners
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: sheet.cornerRadius
            color: parent.color
        }
    }
    // Follows the content: rows a Repeater adds later make the sheet grow.
    implicitHeight: sheetColumn.implicitHeight + topPadding + bottomPadding
    height: implicitHeight // a Popup keeps the height it first had otherwise
    contentItem: Column {
        id: sheetColumn
        Item {
            id: handle
            width: parent.width
            height: 22
            Rectangle {
                anchors.centerIn: parent
                width: 40; height: 4; radius: 2
                color: Qt.alpha(sheet.Material.foreground, 0.25)
            }
        }
        Flickable {
            id: scroller
            objectName: "sheetBody"
            width: parent.width
            height: Math.min(body.implicitHeight, sheet.maxBodyHeight)
            contentHeight: body.implicitHeight
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            clip: interactive
            ScrollBar.vertical: ScrollBar { policy: scroller.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
            Column {
                id: body
                width: scroller.width
            }
        }
    }
}
