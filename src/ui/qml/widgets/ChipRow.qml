import QtQuick

// A row of chips that scrolls sideways: by dragging, and by the mouse wheel, whose
// vertical turns scroll it sideways too (with or without Shift).
Flickable {
    id: flick
    default property alias chips: row.data
    property real leftMargin: 16
    property alias spacing: row.spacing

    contentWidth: row.implicitWidth + 2 * leftMargin
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    clip: true

    function scrollBy(dx) {
        contentX = Math.max(0, Math.min(contentWidth - width, contentX + dx))
    }

    Row {
        id: row
        x: flick.leftMargin
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8
    }
    // Wheel only: clicks and drags go to the chips and the flickable.
    MouseArea {
        parent: flick
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        onWheel: (wheel) => {
            const delta = wheel.pixelDelta.x !== 0 || wheel.pixelDelta.y !== 0
                ? (Math.abs(wheel.pixelDelta.x) > Math.abs(wheel.pixelDelta.y) ? wheel.pixelDelta.x : wheel.pixelDelta.y)
                : (Math.abs(wheel.angleDelta.x) > Math.abs(wheel.angleDelta.y) ? wheel.angleDelta.x : wheel.angleDelta.y) / 2
            if (flick.contentWidth <= flick.width) {
                wheel.accepted = false
                return
            }
            flick.scrollBy(-delta)
        }
    }
}
