import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Nuvra

// The notes view of the home screen: the tag filter bar over the notes as cards or
// rows, with swipes, the pin toggle, a right-click menu and keyboard use.
Item {
    id: view
    required property HomeScreenState home
    required property SettingsController settings
    // The blurred picture the glass cards show through, or null.
    property Item blurSource: null
    property bool pictureShown: false
    // While the screen slides in or out: chips scrolled past the bar's ends would then
    // show beside it. At rest the bar spans the window, whose edges cut them off.
    property bool sliding: false
    readonly property alias list: list
    readonly property alias menuOpen: noteMenu.visible

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color primary: isDark ? Theme.darkPrimary : Theme.lightPrimary
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"
    readonly property bool cardView: settings.viewMode === SettingsController.Cards
    // Set by arrow keys, so the focus ring shows for keyboard use only.
    property bool keyboardNav: false
    // Where the list's top-left lies in the blurred picture; re-read when the layout moves it.
    readonly property point listOrigin: {
        void (list.parent.y + list.parent.x + view.width + view.height + tagBar.height + view.y)
        return blurSource ? list.mapToItem(blurSource, 0, 0) : Qt.point(0, 0)
    }

    // The tag chips come in two parts: those that fit the bar's width with the first
    // cards, the rest made between the frames after, so forty tags do not hold up the
    // first screen. Six pixels a character is narrower than the chips' text, so every
    // chip in sight is in the first part.
    property var firstTags: []
    property var laterTags: []
    function splitTags() {
        const all = view.home.allTags
        let used = 0
        let first = all.length
        for (let i = 0; i < all.length; ++i) {
            used += 28 + 6 * (all[i].length + 1)
            if (used > view.width) {
                first = i + 1
                break
            }
        }
        firstTags = all.slice(0, first)
        laterTags = all.slice(first)
    }
    Connections {
        target: view.home
        function onAllTagsChanged() { view.splitTags() }
    }
    Component.onCompleted: splitTags()

    Component {
        id: tagChip
        MetaChip {
            required property string modelData
            objectName: "tagChip_" + modelData
            label: "#" + modelData
            checked: view.home.selectedTags.indexOf(modelData) >= 0
            isActive: checked
            iconSource: checked ? "qrc:/assets/icons/check.svg" : ""
            color: checked ? view.primary : Qt.alpha(view.textColor, 0.7)
            accentColor: view.primary
            onClicked: view.home.toggleTag(modelData)
            Accessible.role: Accessible.CheckBox
        }
    }

    // The note last opened from the list: the keyboard focus stays on it while the list
    // reloads and resorts behind the editor, so it is there on the way back.
    property string openedNoteId
    function openNote(noteId, row) {
        openedNoteId = noteId
        list.currentIndex = row
        home.openEditor(noteId)
    }
    function openCurrentNote() {
        if (list.currentItem)
            openNote(list.currentItem.noteId, list.currentIndex)
    }
    function followOpenedNote() {
        const row = openedNoteId === "" ? -1 : home.notes.rowOf(openedNoteId)
        if (row >= 0)
            list.currentIndex = row
    }
    Connections {
        target: view.home.notes
        function onLayoutChanged() { Qt.callLater(view.followOpenedNote) }
        function onRowsMoved() { Qt.callLater(view.followOpenedNote) }
        function onRowsInserted() { Qt.callLater(view.followOpenedNote) }
        function onRowsRemoved() { Qt.callLater(view.followOpenedNote) }
        function onModelReset() { Qt.callLater(view.followOpenedNote) }
    }
    // The list takes the keyboard on its first note, leaving the search: with the ring at
    // once (Down or Enter in the field), or at the first arrow key (Escape).
    function focusFirst(showRing) {
        openedNoteId = ""
        keyboardNav = showRing
        list.currentIndex = list.count > 0 ? 0 : -1
        list.forceActiveFocus()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: tagBar
            objectName: "tagBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            visible: view.home.allTags.length > 0
            z: 1 // over the cards that scroll away beneath it
            // Over a picture it keeps the chips readable (and the list clips). Without one
            // the cards scroll away under the bar's own background, so the list need not
            // clip: clipping costs a software renderer a second set of pipelines for
            // everything in the list, in the first cards' frame.
            Rectangle {
                anchors.fill: parent
                color: view.pictureShown ? Qt.alpha(view.isDark ? Theme.darkBackground : Theme.lightBackground, 0.6)
                     : view.Window.window ? view.Window.window.color : "transparent"
            }
            ChipRow {
                id: tagRow
                objectName: "tagRow"
                // Only when needed: like the list's, a clip here would cost a software
                // renderer pipelines of their own for the chips, in the first cards' frame.
                clip: view.sliding
                anchors.fill: parent
                leftMargin: Math.max(16, (width - Theme.readingWidth) / 2 + 16)
                MetaChip {
                    objectName: "clearTagsChip"
                    visible: view.home.selectedTags.length > 0
                    label: "Clear"
                    trailingIconSource: "qrc:/assets/icons/close.svg"
                    color: Qt.alpha(view.textColor, 0.7)
                    accentColor: view.primary
                    onClicked: view.home.clearTags()
                }
                Repeater {
                    model: view.firstTags
                    delegate: tagChip
                }
                Loader {
                    asynchronous: true
                    active: view.laterTags.length > 0
                    sourceComponent: Row {
                        spacing: tagRow.spacing
                        Repeater {
                            model: view.laterTags
                            delegate: tagChip
                        }
                    }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list
                objectName: "noteList"
                anchors.fill: parent
                model: view.home.notes
                clip: view.pictureShown || !tagBar.visible
                focus: true
                activeFocusOnTab: true
                keyNavigationEnabled: true
                reuseItems: true
                Accessible.role: Accessible.List
                Accessible.name: "Notes"
                topMargin: 8
                spacing: view.cardView ? 12 : 8
                footer: Item { width: 1; height: 100 }
                ScrollBar.vertical: ScrollBar {}
                delegate: NoteRow {
                    id: row
                    cardView: view.cardView
                    useGlass: view.settings.glassCards
                    blurSource: view.blurSource
                    listOrigin: view.listOrigin
                    cardTitleSize: view.home.cardTitleSize
                    cardPreviewSize: view.home.cardPreviewSize
                    rowTitleSize: view.home.rowTitleSize
                    focusColor: view.primary
                    showFocusRing: ListView.isCurrentItem && list.activeFocus && view.keyboardNav
                    onTapped: view.openNote(row.noteId, row.index)
                    onPinToggled: view.home.togglePin(noteId)
                    onStartSwiped: view.home.swipeArchive(noteId)
                    onEndSwiped: view.home.swipeDelete(noteId)
                    onMenuRequested: (x, y) => {
                        noteMenu.noteId = row.noteId
                        noteMenu.isPinned = row.isPinned
                        noteMenu.popup(row, x, y)
                    }
                }

                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                        view.openedNoteId = ""
                        // The first arrow shows where the focus is; the next ones move it.
                        if (!view.keyboardNav || currentIndex < 0) {
                            view.keyboardNav = true
                            if (currentIndex < 0 && count > 0)
                                currentIndex = 0
                            event.accepted = true
                        }
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        view.openCurrentNote()
                        event.accepted = true
                    } else if (event.key === Qt.Key_Menu && list.currentItem) {
                        list.currentItem.menuRequested(list.currentItem.width / 2, list.currentItem.height / 2)
                        event.accepted = true
                    }
                }
                onCurrentIndexChanged: if (view.keyboardNav) positionViewAtIndex(currentIndex, ListView.Contain)
            }

            ColumnLayout {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                visible: view.home.notes.count === 0
                spacing: 8
                IconImage {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 8
                    source: view.home.isFiltering ? "qrc:/assets/icons/search-off.svg" : "qrc:/assets/icons/note-add.svg"
                    sourceSize: Qt.size(72, 72)
                    color: Qt.alpha(view.textColor, 0.3)
                }
                Label {
                    objectName: "emptyTitle"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: view.home.isFiltering ? "No matching notes" : "No notes yet"
                    color: Qt.alpha(view.textColor, 0.75)
                    font.pixelSize: 20
                    font.weight: Font.Bold
                }
                Label {
                    objectName: "emptySubtitle"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: view.home.isFiltering ? "Try a different search or filter" : "Tap + New Note to get started"
                    color: Qt.alpha(view.textColor, 0.5)
                    font.pixelSize: 14
                }
            }
        }
    }

    Menu {
        id: noteMenu
        objectName: "noteMenu"
        property string noteId
        property bool isPinned
        MenuItem {
            objectName: "menuPin"
            text: noteMenu.isPinned ? "Unpin" : "Pin"
            icon.source: noteMenu.isPinned ? "qrc:/assets/icons/pin-off.svg" : "qrc:/assets/icons/pin.svg"
            onTriggered: view.home.togglePin(noteMenu.noteId)
        }
        MenuItem {
            objectName: "menuArchive"
            text: "Archive"
            icon.source: "qrc:/assets/icons/archive.svg"
            onTriggered: view.home.swipeArchive(noteMenu.noteId)
        }
        MenuItem {
            objectName: "menuDelete"
            text: "Delete"
            icon.source: "qrc:/assets/icons/delete.svg"
            onTriggered: view.home.swipeDelete(noteMenu.noteId)
        }
    }
}
