import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import QtQuick.Layouts
import QtQuick.Window
import Qt5Compat.GraphicalEffects
import Nuvra

// The home screen: the notes as cards or rows, search, tag filter and sort. Every
// rule lives in HomeScreenState; this file only shows it and forwards gestures.
Page {
    id: screen
    objectName: "HomeScreen"
    required property VelloNotesApp app
    required property SettingsController settings
    readonly property alias state: home

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color primary: isDark ? Theme.darkPrimary : Theme.lightPrimary
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"
    readonly property bool cardView: settings.viewMode === SettingsController.Cards
    readonly property bool useGlass: settings.glassCards
    readonly property bool isActive: StackView.status === StackView.Active
    readonly property bool popupOpen: pins.pinPadOpen || sortSheet.visible || noteMenu.visible || moreMenu.visible
    // Unreadable notes cannot take a new one: the save would fail on the same text.
    readonly property bool canWrite: home.loadError === ""
    // Set by arrow keys, so the focus ring shows for keyboard use only.
    property bool keyboardNav: false

    HomeScreenState {
        id: home
        app: screen.app
        pinDialogs: pins
        onEditorRequested: (note, noteCount) => screen.pushEditor(note, noteCount)
    }
    PinDialogs {
        id: pins
        settings: screen.settings
        onSnackBarRequested: (text) => screen.ApplicationWindow.window.showSnackBar(text)
    }
    PinPad { dialogs: pins }

    function pushEditor(note, noteCount) {
        const wasNew = note === undefined || note === null
        const page = screen.StackView.view.push(Qt.resolvedUrl("NoteEditorScreen.qml"), {
            app: screen.app, settings: screen.settings, note: note, noteCount: noteCount
        })
        page.closed.connect(() => {
            home.reloadFolders() // the editor may have made one
            home.editorClosed(wasNew)
        })
    }
    function openSearch() {
        home.startSearch()
        searchField.forceActiveFocus()
    }
    function closeSearch() {
        home.cancelSearch()
        list.forceActiveFocus()
    }
    function openCurrentNote() {
        if (list.currentItem)
            home.openEditor(list.currentItem.noteId)
    }

    StackView.onActivated: home.isSearching ? searchField.forceActiveFocus() : list.forceActiveFocus()

    Shortcut {
        sequence: "Ctrl+N"
        enabled: screen.isActive && !screen.popupOpen && screen.canWrite
        onActivated: home.openEditor("")
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: screen.isActive && !screen.popupOpen
        onActivated: screen.openSearch()
    }
    Shortcut {
        sequence: "Escape"
        enabled: screen.isActive && !screen.popupOpen && home.isSearching
        onActivated: screen.closeSearch()
    }

    component BarButton: ToolButton {
        property string iconName
        property string tip
        icon.source: "qrc:/assets/icons/" + iconName + ".svg"
        icon.color: Theme.appBarForeground
        icon.width: 22
        icon.height: 22
        ToolTip.visible: hovered && tip !== ""
        ToolTip.text: tip
        ToolTip.delay: 600
        Accessible.name: tip
    }

    header: Item {
        implicitHeight: 56

        AppBar {
            anchors.fill: parent
            visible: !home.isSearching
            title: "Nuvra Notes"
            leading: Image {
                source: "qrc:/assets/images/logo.png"
                Layout.preferredHeight: 30
                Layout.preferredWidth: 30
                sourceSize: Qt.size(60, 60)
                fillMode: Image.PreserveAspectFit
            }
            // Room for the notes/folders switch before these.
            BarButton {
                objectName: "viewModeButton"
                iconName: screen.cardView ? "view-list" : "view-cards"
                tip: screen.cardView ? "Switch to list view" : "Switch to card view"
                onClicked: screen.settings.viewMode = screen.cardView ? SettingsController.List : SettingsController.Cards
            }
            BarButton {
                objectName: "sortButton"
                iconName: "sort"
                tip: "Sort"
                onClicked: sortSheet.open()
            }
            BarButton {
                id: moreButton
                objectName: "moreButton"
                iconName: "more"
                tip: "More"
                ToolTip.visible: hovered && !moreMenu.visible
                onClicked: moreMenu.open()
                Menu {
                    id: moreMenu
                    y: moreButton.height
                    MenuItem {
                        objectName: "searchMenuItem"
                        text: "Search"
                        icon.source: "qrc:/assets/icons/search.svg"
                        spacing: 12
                        onTriggered: screen.openSearch()
                    }
                }
            }
        }

        ToolBar {
            id: searchBar
            objectName: "searchBar"
            anchors.fill: parent
            visible: home.isSearching
            Material.background: Theme.appBar
            Material.foreground: Theme.appBarForeground
            Material.elevation: 0
            onVisibleChanged: if (visible) searchField.forceActiveFocus()

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 4
                anchors.rightMargin: 8
                spacing: 4
                BarButton {
                    objectName: "closeSearchButton"
                    iconName: "back"
                    tip: "Close search"
                    onClicked: screen.closeSearch()
                }
                TextField {
                    id: searchField
                    objectName: "searchField"
                    Layout.fillWidth: true
                    text: home.searchText
                    onTextEdited: home.searchText = text
                    placeholderText: "Search notes…"
                    placeholderTextColor: Qt.alpha("white", 0.6)
                    color: "white"
                    selectionColor: Qt.alpha("white", 0.3)
                    selectedTextColor: "white"
                    Material.accent: "white"
                    font.pixelSize: 18
                    background: null
                    topPadding: 8
                    bottomPadding: 8
                    verticalAlignment: TextInput.AlignVCenter
                    selectByMouse: true
                    Keys.onDownPressed: list.forceActiveFocus()
                    onAccepted: list.forceActiveFocus()
                }
                BarButton {
                    objectName: "clearSearchButton"
                    visible: searchField.text !== ""
                    iconName: "close"
                    tip: "Clear"
                    onClicked: {
                        home.searchText = ""
                        searchField.forceActiveFocus()
                    }
                }
            }
        }
    }

    // The picture behind the page; the blurred copy beneath it is what glass shows.
    // The blur runs once, on a quarter-size copy (sigma 14 at full size), for all cards.
    background: Item {
        Item {
            id: blurredPicture
            anchors.fill: parent
            visible: screen.useGlass && picture.status === Image.Ready
            GaussianBlur {
                width: Math.ceil(parent.width / 4)
                height: Math.ceil(parent.height / 4)
                scale: 4
                transformOrigin: Item.TopLeft
                source: ShaderEffectSource {
                    sourceItem: picture
                    textureSize: Qt.size(Math.ceil(picture.width / 4), Math.ceil(picture.height / 4))
                    mipmap: true
                    smooth: true
                }
                radius: 10
                samples: 21
                deviation: 3.5
                cached: true
            }
        }
        Image {
            id: picture
            objectName: "backgroundPicture"
            anchors.fill: parent
            visible: status === Image.Ready
            source: screen.settings.backgroundImagePath === "" ? ""
                  : "file://" + screen.settings.backgroundImagePath.split("/").map(encodeURIComponent).join("/")
            sourceSize: Qt.size(Math.max(Screen.width, 1280), Math.max(Screen.height, 800))
            fillMode: Image.PreserveAspectCrop
            horizontalAlignment: Image.AlignHCenter
            verticalAlignment: Image.AlignVCenter
            asynchronous: true
            clip: true
        }
    }
    readonly property Item blurSource: blurredPicture.visible ? blurredPicture : null
    // Where the list's top-left lies in the picture; re-read when the layout moves it.
    readonly property point listOrigin: {
        void (list.parent.y + list.parent.x + screen.width + screen.height + tagBar.height)
        return list.mapToItem(blurredPicture, 0, 0)
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: home.isLoading
        visible: running
    }

    Label {
        objectName: "loadError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: !home.isLoading && home.loadError !== ""
        text: home.loadError
        color: screen.textColor
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 15
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: !home.isLoading && home.loadError === ""

        Item {
            id: tagBar
            objectName: "tagBar"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            visible: home.allTags.length > 0
            // Keeps the chips readable over a picture.
            Rectangle {
                anchors.fill: parent
                visible: picture.visible
                color: Qt.alpha(screen.isDark ? Theme.darkBackground : Theme.lightBackground, 0.6)
            }
            ChipRow {
                id: tagRow
                objectName: "tagRow"
                anchors.fill: parent
                leftMargin: Math.max(16, (width - Theme.readingWidth) / 2 + 16)
                MetaChip {
                    objectName: "clearTagsChip"
                    visible: home.selectedTags.length > 0
                    label: "Clear"
                    trailingIconSource: "qrc:/assets/icons/close.svg"
                    color: Qt.alpha(screen.textColor, 0.7)
                    accentColor: screen.primary
                    onClicked: home.clearTags()
                }
                Repeater {
                    model: home.allTags
                    MetaChip {
                        required property string modelData
                        objectName: "tagChip_" + modelData
                        label: "#" + modelData
                        checked: home.selectedTags.indexOf(modelData) >= 0
                        isActive: checked
                        iconSource: checked ? "qrc:/assets/icons/check.svg" : ""
                        color: checked ? screen.primary : Qt.alpha(screen.textColor, 0.7)
                        accentColor: screen.primary
                        onClicked: home.toggleTag(modelData)
                        Accessible.role: Accessible.CheckBox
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
                model: home.notes
                clip: true
                focus: true
                keyNavigationEnabled: true
                reuseItems: true
                topMargin: 8
                spacing: screen.cardView ? 12 : 8
                footer: Item { width: 1; height: 100 }
                ScrollBar.vertical: ScrollBar {}
                delegate: noteRow

                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                        screen.keyboardNav = true
                    } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                        screen.openCurrentNote()
                        event.accepted = true
                    } else if (event.key === Qt.Key_Menu && list.currentItem) {
                        list.currentItem.showMenu(list.currentItem.width / 2, list.currentItem.height / 2)
                        event.accepted = true
                    }
                }
                onCurrentIndexChanged: if (screen.keyboardNav) positionViewAtIndex(currentIndex, ListView.Contain)
            }

            ColumnLayout {
                objectName: "emptyState"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                visible: home.notes.count === 0
                spacing: 8
                IconImage {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 8
                    source: home.isFiltering ? "qrc:/assets/icons/search-off.svg" : "qrc:/assets/icons/note-add.svg"
                    sourceSize: Qt.size(72, 72)
                    color: Qt.alpha(screen.textColor, 0.3)
                }
                Label {
                    objectName: "emptyTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: home.isFiltering ? "No matching notes" : "No notes yet"
                    color: Qt.alpha(screen.textColor, 0.75)
                    font.pixelSize: 20
                    font.weight: Font.Bold
                }
                Label {
                    objectName: "emptySubtitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: home.isFiltering ? "Try a different search or filter" : "Tap + New Note to get started"
                    color: Qt.alpha(screen.textColor, 0.5)
                    font.pixelSize: 14
                }
            }
        }
    }

    // One note: its card or row over the two panels a sideways drag uncovers.
    Component {
        id: noteRow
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

            readonly property int margin: screen.cardView ? 16 : 12
            // The note keeps to a readable width, centred in a wide window.
            readonly property real lane: Math.min(width, Theme.readingWidth)
            readonly property real laneX: Math.round((width - lane) / 2)
            // How far the note is dragged sideways: right archives, left deletes.
            property real offset: 0
            // +1 archive, -1 delete, 0 none: the action once the note has slid out.
            property int leaving: 0

            width: ListView.view ? ListView.view.width : 0
            height: face.height
            ListView.onReused: {
                slide.stop()
                leaving = 0
                offset = 0
            }

            function showMenu(x, y) {
                noteMenu.noteId = row.noteId
                noteMenu.isPinned = row.isPinned
                noteMenu.popup(row, x, y)
            }
            function release() {
                const threshold = face.width * 0.4
                leaving = offset > threshold ? 1 : offset < -threshold ? -1 : 0
                slide.to = leaving * (row.width - row.laneX + 24)
                slide.restart()
            }
            function finishSlide() {
                const id = row.noteId
                const action = leaving
                leaving = 0
                if (action > 0)
                    home.swipeArchive(id)
                else if (action < 0)
                    home.swipeDelete(id)
                offset = 0 // back in place should the note stay
            }

            SwipeBackground {
                x: row.laneX + row.margin
                width: row.lane - 2 * row.margin
                height: row.height
                visible: row.offset > 0
                radius: screen.cardView ? 16 : 12
                color: Theme.seed
                label: "Archive"
                iconSource: "qrc:/assets/icons/archive.svg"
                atLeft: true
            }
            SwipeBackground {
                x: row.laneX + row.margin
                width: row.lane - 2 * row.margin
                height: row.height
                visible: row.offset < 0
                radius: screen.cardView ? 16 : 12
                color: Material.color(Material.Red)
                label: "Delete"
                iconSource: "qrc:/assets/icons/delete.svg"
                atLeft: false
            }

            Loader {
                id: face
                objectName: "noteFace"
                x: row.laneX + row.margin + row.offset
                width: row.lane - 2 * row.margin
                sourceComponent: screen.cardView ? cardFace : tileFace
                readonly property point backdropPosition:
                    Qt.point(screen.listOrigin.x + x, screen.listOrigin.y + list.contentItem.y + row.y)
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
                    titleFontSize: home.cardTitleSize
                    previewFontSize: home.cardPreviewSize
                    useGlass: screen.useGlass
                    blurSource: screen.blurSource
                    backdropPosition: face.backdropPosition
                    onTapped: home.openEditor(row.noteId)
                    onPinToggled: home.togglePin(row.noteId)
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
                    titleFontSize: home.rowTitleSize
                    useGlass: screen.useGlass
                    blurSource: screen.blurSource
                    backdropPosition: face.backdropPosition
                    onTapped: home.openEditor(row.noteId)
                    onPinToggled: home.togglePin(row.noteId)
                }
            }

            Rectangle { // keyboard focus ring
                anchors.fill: face
                anchors.margins: -3
                radius: screen.cardView ? 19 : 15
                color: "transparent"
                border.width: 2
                border.color: screen.primary
                visible: row.ListView.isCurrentItem && list.activeFocus && screen.keyboardNav
            }

            // Sideways only, so vertical drags and wheel scrolling stay with the list.
            DragHandler {
                id: drag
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
                onTapped: (point) => row.showMenu(point.position.x, point.position.y)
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
            onTriggered: home.togglePin(noteMenu.noteId)
        }
        MenuItem {
            objectName: "menuArchive"
            text: "Archive"
            icon.source: "qrc:/assets/icons/archive.svg"
            onTriggered: home.swipeArchive(noteMenu.noteId)
        }
        MenuItem {
            objectName: "menuDelete"
            text: "Delete"
            icon.source: "qrc:/assets/icons/delete.svg"
            onTriggered: home.swipeDelete(noteMenu.noteId)
        }
    }

    RoundButton {
        objectName: "newNoteButton"
        visible: screen.canWrite
        anchors { right: parent.right; bottom: parent.bottom; margins: 24 }
        text: "New Note"
        icon.source: "qrc:/assets/icons/add.svg"
        icon.color: "white"
        icon.width: 22
        icon.height: 22
        radius: 16
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        implicitHeight: 56
        leftPadding: 18
        rightPadding: 22
        spacing: 8
        Material.background: Theme.seed
        Material.foreground: "white"
        Material.elevation: 6
        font.pixelSize: 15
        font.weight: Font.Bold
        font.capitalization: Font.MixedCase
        onClicked: home.openEditor("")
    }

    BottomSheet {
        id: sortSheet
        objectName: "sortSheet"
        Label {
            width: parent.width
            leftPadding: 24
            topPadding: 4
            bottomPadding: 8
            text: "SORT BY"
            color: screen.primary
            font.pixelSize: 11
            font.weight: Font.Bold
            font.letterSpacing: 1.5
        }
        SortOption { order: SettingsController.NewestFirst; text: "Newest first"; iconName: "clock" }
        SortOption { order: SettingsController.OldestFirst; text: "Oldest first"; iconName: "history" }
        SortOption { order: SettingsController.Alphabetical; text: "Alphabetical (A → Z)"; iconName: "sort-alpha" }
        SortOption { order: SettingsController.ByColor; text: "By colour"; iconName: "palette" }
        Item { width: 1; height: 16 }
    }

    component SortOption: RadioDelegate {
        id: option
        property int order
        property string iconName
        objectName: "sortOption_" + iconName
        width: parent ? parent.width : 0
        checkable: false
        checked: screen.settings.sortOrder === order
        leftPadding: 24 + indicator.width + 16
        rightPadding: 24
        indicator: RadioIndicator {
            control: option
            x: 24
            y: (option.height - height) / 2
        }
        contentItem: RowLayout {
            spacing: 12
            Label {
                Layout.fillWidth: true
                text: option.text
                color: screen.textColor
                font.pixelSize: 15
                elide: Text.ElideRight
            }
            IconImage {
                source: "qrc:/assets/icons/" + option.iconName + ".svg"
                sourceSize: Qt.size(22, 22)
                color: option.checked ? screen.primary : Qt.alpha(screen.textColor, 0.55)
            }
        }
        onClicked: {
            screen.settings.sortOrder = order
            sortSheet.close()
        }
    }
}
