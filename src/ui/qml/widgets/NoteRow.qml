import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Nuvra

// One note of a list (a ListView delegate over a NoteDisplayModel): its card or row
// over the two panels a sideways drag uncovers. A drag past 40% of the width slides
// the note out and reports the swipe; a shorter one springs back.
Item {
    id: row
    required property int index
    required property string noteId
    required property string displayTitle
    required property string preview
    required property bool hasPreview
    required property color color
    required property bool isPinned
    required property bool isLocked
    required property string folderName
    required property var chips
    required property string dateLabel
    required property string shortDate

    // Set by the list.
    property bool cardView: true
    property bool useGlass: false
    property Item blurSource: null
    // Where the list's top-left lies in the blurred picture.
    property point listOrigin
    property int cardTitleSize: 20
    property int cardPreviewSize: 14
    property int rowTitleSize: 20
    property bool showPin: true
    property string badgeText
    property bool showFocusRing: false
    property color focusColor: Theme.seed
    // The swipe to the right ("start") and to the left ("end").
    property string startLabel: "Archive"
    property url startIcon: "qrc:/assets/icons/archive.svg"
    property color startColor: Theme.seed
    property string endLabel: "Delete"
    property url endIcon: "qrc:/assets/icons/delete.svg"
    property color endColor: Material.color(Material.Red)
    // The end swipe asks first: the note slides back at once and endSwiped follows.
    property bool endSlidesBack: false

    signal tapped()
    signal pinToggled()
    signal startSwiped()
    signal endSwiped()
    signal menuRequested(real x, real y)

    readonly property int margin: cardView ? 16 : 12
    // The note keeps to a readable width, centred in a wide window.
    readonly property real lane: Math.min(width, Theme.readingWidth)
    readonly property real laneX: Math.round((width - lane) / 2)
    // How far the note is dragged sideways: right is the start action, left the end one.
    property real offset: 0
    // +1 start, -1 end, 0 none: the action once the note has slid out.
    property int leaving: 0

    width: ListView.view ? ListView.view.width : 0
    height: face.height

    // One object for a screen reader: the title as its name, what else the face shows
    // as its description, and the same opening as a click.
    readonly property string accessibleTitle: displayTitle === "" || displayTitle === "Untitled" ? "Untitled note" : displayTitle
    property string accessibleState
    Accessible.role: Accessible.ListItem
    Accessible.name: accessibleTitle
    Accessible.description: [folderName, cardView ? dateLabel : shortDate, isPinned ? "pinned" : "",
                             isLocked ? "locked" : "", accessibleState, badgeText].filter(part => part !== "").join(", ")
    Accessible.focusable: true
    Accessible.selectable: true
    Accessible.selected: ListView.isCurrentItem
    Accessible.onPressAction: row.tapped()
    ListView.onReused: {
        slide.stop()
        leaving = 0
        offset = 0
    }

    function release() {
        const threshold = face.width * 0.4
        leaving = offset > threshold ? 1 : offset < -threshold ? -1 : 0
        if (leaving < 0 && endSlidesBack) {
            leaving = 0
            endSwiped()
        }
        slide.to = leaving * (row.width - row.laneX + 24)
        slide.restart()
    }
    function finishSlide() {
        const action = leaving
        leaving = 0
        if (action > 0)
            startSwiped()
        else if (action < 0)
            endSwiped()
        offset = 0 // back in place should the note stay
    }

    SwipeBackground {
        x: row.laneX + row.margin
        width: row.lane - 2 * row.margin
        height: row.height
        visible: row.offset > 0
        radius: row.cardView ? 16 : 12
        color: Theme.swipePanelColor(row.startColor, row.color)
        label: row.startLabel
        iconSource: row.startIcon
        atLeft: true
    }
    SwipeBackground {
        x: row.laneX + row.margin
        width: row.lane - 2 * row.margin
        height: row.height
        visible: row.offset < 0
        radius: row.cardView ? 16 : 12
        color: Theme.swipePanelColor(row.endColor, row.color)
        label: row.endLabel
        iconSource: row.endIcon
        atLeft: false
    }

    Loader {
        id: face
        objectName: "noteFace"
        x: row.laneX + row.margin + row.offset
        width: row.lane - 2 * row.margin
        sourceComponent: row.cardView ? cardFace : tileFace
        readonly property point backdropPosition: Qt.point(
            row.listOrigin.x + x, row.listOrigin.y + (row.ListView.view ? row.ListView.view.contentItem.y : 0) + row.y)
    }

    Component {
        id: cardFace
        NoteCard {
            displayTitle: row.displayTitle
            preview: row.preview
            hasPreview: row.hasPreview
            color: row.color
            isPinned: row.isPinned
            isLocked: row.isLocked
            folderName: row.folderName
            chips: row.chips
            dateLabel: row.dateLabel
            titleFontSize: row.cardTitleSize
            previewFontSize: row.cardPreviewSize
            useGlass: row.useGlass
            blurSource: row.blurSource
            backdropPosition: face.backdropPosition
            showPin: row.showPin
            badgeText: row.badgeText
            accessibleTitle: row.accessibleTitle
            onTapped: row.tapped()
            onPinToggled: row.pinToggled()
        }
    }
    Component {
        id: tileFace
        NoteListTile {
            displayTitle: row.displayTitle
            preview: row.preview
            hasPreview: row.hasPreview
            color: row.color
            isPinned: row.isPinned
            isLocked: row.isLocked
            shortDate: row.shortDate
            titleFontSize: row.rowTitleSize
            useGlass: row.useGlass
            blurSource: row.blurSource
            backdropPosition: face.backdropPosition
            accessibleTitle: row.accessibleTitle
            onTapped: row.tapped()
            onPinToggled: row.pinToggled()
        }
    }

    Rectangle { // keyboard focus ring
        anchors.fill: face
        anchors.margins: -3
        radius: row.cardView ? 19 : 15
        color: "transparent"
        border.width: 2
        border.color: row.focusColor
        visible: row.showFocusRing
    }

    // Sideways only, so vertical drags and wheel scrolling stay with the list.
    DragHandler {
        target: null
        xAxis.enabled: true
        yAxis.enabled: false
        enabled: row.leaving === 0
        onTranslationChanged: if (active) row.offset = translation.x
        onActiveChanged: if (!active) row.release()
    }
    NumberAnimation {
        id: slide
        target: row
        property: "offset"
        duration: 180
        easing.type: Easing.OutCubic
        onFinished: if (row.leaving !== 0) row.finishSlide()
    }
    TapHandler {
        acceptedButtons: Qt.RightButton
        onTapped: (point) => row.menuRequested(point.position.x, point.position.y)
    }
}
