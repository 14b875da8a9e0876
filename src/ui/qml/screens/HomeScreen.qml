import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Window
import Nuvra

// The home screen: the notes view (home/NotesView.qml) or the folders view
// (home/FoldersView.qml) under one app bar (home/HomeAppBar.qml). Every rule lives in
// HomeScreenState; these files only show it and forward gestures.
Page {
    id: screen
    objectName: "HomeScreen"
    required property VelloNotesApp app
    required property SettingsController settings
    readonly property alias state: home

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property bool useGlass: settings.glassCards
    // The current screen; keys pressed while it slides in count.
    readonly property bool isActive: StackView.status === StackView.Active || StackView.status === StackView.Activating
    readonly property bool popupOpen: pins.pinPadOpen || sortSheet.visible || notesView.menuOpen || appBar.menuOpen
                                      || folderSheet.visible || folderDeleteDialog.visible || aboutDialog.visible
    // Unreadable notes cannot take a new one: the save would fail on the same text.
    readonly property bool canWrite: home.loadError === ""

    HomeScreenState {
        id: home
        app: screen.app
        pinDialogs: pins
        onEditorRequested: (note, noteCount) => screen.pushEditor(note, noteCount)
        onFolderRequested: (folder) => screen.pushPage("FolderNotesScreen.qml", { folder: folder }, () => home.folderScreenClosed())
        onFolderDeleteConfirmationRequested: (folderId, title) => {
            const dialog = folderDeleteDialog.get()
            dialog.folderId = folderId
            dialog.title = title
            dialog.open()
        }
        onSnackBarRequested: (text) => screen.ApplicationWindow.window.showSnackBar(text)
        coachMarks.context: screen
        // The controls the tour points at, by key.
        coachMarks.targets: ({ fab: newButton, layout: appBar.layoutButton, folders: appBar.foldersButton, menu: appBar.menuButton })
    }
    // Above every screen of the window, the app bar included; below snack bars.
    CoachMarkOverlay {
        controller: home.coachMarks
        parent: screen.ApplicationWindow.window ? screen.ApplicationWindow.window.contentItem : screen
        z: 900
    }
    PinDialogs {
        id: pins
        settings: screen.settings
        onSnackBarRequested: (text) => screen.ApplicationWindow.window.showSnackBar(text)
    }
    PinPad { objectName: "pinPad"; dialogs: pins }

    function pushEditor(note, noteCount) {
        const wasNew = note === undefined || note === null
        pushPage("NoteEditorScreen.qml", { note: note, noteCount: noteCount }, () => {
            home.reloadFolders() // the editor may have made one
            home.editorClosed(wasNew)
        })
    }
    // Pushes a screen; `onClosed` runs when it has closed.
    function pushPage(file, properties, onClosed) {
        const page = screen.StackView.view.push(Qt.resolvedUrl(file),
            Object.assign({ app: screen.app, settings: screen.settings }, properties))
        if (page && onClosed)
            page.closed.connect(onClosed)
        return page
    }
    // Nothing is reloaded when the settings page closes.
    function openSettings() {
        pushPage("SettingsScreen.qml", { home: home })
    }
    function openSearch() {
        home.startSearch()
        appBar.searchField.forceActiveFocus()
    }
    function closeSearch() {
        home.cancelSearch()
        notesView.focusFirst(false)
    }
    function focusBody() {
        if (home.isSearching)
            appBar.searchField.forceActiveFocus()
        else if (home.showFolders)
            foldersView.grid.forceActiveFocus()
        else
            notesView.list.forceActiveFocus()
    }
    function createNew() {
        if (home.showFolders)
            folderSheet.get().openFor("")
        else
            home.openEditor("")
    }

    StackView.onActivated: focusBody()
    Connections {
        target: home
        function onShowFoldersChanged() { screen.focusBody() }
    }

    Shortcut {
        sequence: "Ctrl+N"
        enabled: screen.isActive && !screen.popupOpen && screen.canWrite
        onActivated: screen.createNew()
    }
    Shortcut {
        sequence: "Ctrl+,"
        enabled: screen.isActive && !screen.popupOpen
        onActivated: screen.openSettings()
    }
    Shortcut {
        sequence: "Ctrl+F"
        enabled: screen.isActive && !screen.popupOpen && !home.showFolders
        onActivated: screen.openSearch()
    }
    Shortcut {
        sequence: "Escape"
        // The tour's own Escape wins while a step shows: two enabled ones would both stay silent.
        enabled: screen.isActive && !screen.popupOpen && home.isSearching && !home.coachMarks.active
        onActivated: screen.closeSearch()
    }

    header: HomeAppBar {
        id: appBar
        home: home
        settings: screen.settings
        onSearchRequested: screen.openSearch()
        onSearchClosed: screen.closeSearch()
        onSortRequested: sortSheet.get().open()
        onSettingsRequested: screen.openSettings()
        // Their changes would not be saved while the choice about unreadable notes is due.
        onArchiveRequested: if (!home.askUnreadableNotesChoiceFirst())
                                screen.pushPage("ArchiveScreen.qml", {}, () => home.reloadNotes())
        onRecentlyDeletedRequested: if (!home.askUnreadableNotesChoiceFirst())
                                        screen.pushPage("RecentlyDeletedScreen.qml", {}, () => home.reloadNotes())
        onAboutRequested: aboutDialog.get().open()
        onListFocusRequested: notesView.focusFirst(true)
    }

    // The picture behind the page; the blurred copy beneath it is what glass shows.
    background: GlassBackdrop {
        id: backdrop
        useGlass: screen.useGlass
        pictureUrl: screen.settings.backgroundImageUrl
    }
    readonly property Item blurSource: backdrop.blurSource

    // The loading indicator waits a moment: most loads are over before it would show,
    // and on a slow machine its frames compete with the loading itself. The wait ends
    // with the load: a QML Timer that fires later starts the animation driver, which
    // draws one more frame of the unchanged window.
    Timer {
        id: loadingGrace
        objectName: "loadingIndicatorWait"
        interval: 500
        running: home.isLoading
    }
    BusyIndicator {
        objectName: "loadingIndicator"
        anchors.centerIn: parent
        running: home.isLoading && !loadingGrace.running
        visible: running
    }

    Label {
        objectName: "loadError"
        textFormat: Text.PlainText
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        visible: !home.isLoading && home.loadError !== ""
        text: home.loadError
        color: screen.isDark ? "#E2E2E6" : "#1A1C1E"
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        font.pixelSize: 15
    }

    // Notes that could not be read: what is wrong, and the user's two ways on. The
    // other notes show below it.
    Pane {
        id: unreadableBanner
        objectName: "unreadableNotesBanner"
        readonly property bool shown: !home.isLoading && home.loadError === "" && home.unreadableNotesMessage !== ""
        readonly property color textColor: screen.isDark ? "#F1E3CC" : "#3A2A10"
        property bool showText: false
        visible: shown
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        padding: 16
        Accessible.role: Accessible.AlertMessage
        Accessible.name: home.unreadableNotesMessage
        background: Rectangle {
            radius: 16
            color: screen.isDark ? "#3A2E1C" : "#FFF3DC"
            border.color: screen.isDark ? "#8C6B32" : "#E2B04A"
            border.width: 1
        }
        contentItem: Column {
            spacing: 8
            Label {
                objectName: "unreadableNotesMessage"
                width: parent.width
                text: home.unreadableNotesMessage
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: unreadableBanner.textColor
                font.pixelSize: 15
                font.weight: Font.DemiBold
                Accessible.ignored: true
            }
            Label {
                width: parent.width
                text: "The data file is left as it is. Changes to your notes are saved once you choose what to do with the notes that could not be read."
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: unreadableBanner.textColor
                font.pixelSize: 13
            }
            Flow {
                width: parent.width
                spacing: 8
                Button {
                    id: keepUnreadable
                    objectName: "keepUnreadableNotes"
                    text: "Keep them in the file"
                    font.capitalization: Font.MixedCase
                    highlighted: true
                    Material.accent: Theme.seed
                    enabled: !home.isMovingUnreadableNotes
                    Accessible.role: Accessible.Button
                    Accessible.name: "Keep the notes that could not be read in the data file as they are"
                    onClicked: home.keepUnreadableNotes()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                Button {
                    objectName: "moveUnreadableNotes"
                    text: "Move them to a file"
                    font.capitalization: Font.MixedCase
                    Material.foreground: unreadableBanner.textColor
                    enabled: !home.isMovingUnreadableNotes
                    Accessible.role: Accessible.Button
                    Accessible.name: "Move the notes that could not be read to a file of their own beside the data file"
                    onClicked: home.moveUnreadableNotes()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                Button {
                    objectName: "showUnreadableNotes"
                    text: unreadableBanner.showText ? "Hide what is stored" : "Show what is stored"
                    font.capitalization: Font.MixedCase
                    flat: true
                    Material.foreground: unreadableBanner.textColor
                    Accessible.role: Accessible.Button
                    Accessible.name: unreadableBanner.showText ? "Hide the stored text of the notes that could not be read"
                                                               : "Show the stored text of the notes that could not be read"
                    onClicked: unreadableBanner.showText = !unreadableBanner.showText
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
            ScrollView {
                width: parent.width
                height: Math.min(storedText.implicitHeight, 160)
                visible: unreadableBanner.showText
                TextArea {
                    id: storedText
                    objectName: "unreadableNotesText"
                    text: home.unreadableNotesText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    font.family: screen.app.fixedPitchFamily
                    font.pixelSize: 12
                    color: unreadableBanner.textColor
                    Accessible.role: Accessible.EditableText
                    Accessible.name: "Stored text of the notes that could not be read"
                }
            }
        }
    }
    Connections {
        target: home
        function onUnreadableNotesChoiceRequested() { keepUnreadable.forceActiveFocus() }
    }

    NotesView {
        id: notesView
        anchors {
            left: parent.left; right: parent.right; bottom: parent.bottom
            top: unreadableBanner.visible ? unreadableBanner.bottom : parent.top
        }
        visible: !home.isLoading && home.loadError === "" && !home.showFolders
        home: home
        settings: screen.settings
        blurSource: screen.blurSource
        pictureShown: backdrop.pictureShown
        sliding: screen.StackView.status !== StackView.Active
    }
    FoldersView {
        id: foldersView
        anchors {
            left: parent.left; right: parent.right; bottom: parent.bottom
            top: unreadableBanner.visible ? unreadableBanner.bottom : parent.top
        }
        visible: !home.isLoading && home.loadError === "" && home.showFolders
        home: home
        settings: screen.settings
        blurSource: screen.blurSource
        onEditRequested: (folderId) => folderSheet.get().openFor(folderId)
    }

    ExtendedFab {
        id: newButton
        objectName: "newNoteButton"
        visible: screen.canWrite
        anchors { right: parent.right; bottom: parent.bottom; margins: 24 }
        text: home.showFolders ? "New Folder" : "New Note"
        icon.source: home.showFolders ? "qrc:/assets/icons/folder-plus.svg" : "qrc:/assets/icons/add.svg"
        Material.background: Theme.seed
        overGlass: screen.useGlass
        onClicked: screen.createNew()
    }

    // Sheets and dialogs are made on first use, not with the screen.
    LazyPopup {
        id: sortSheet
        owner: screen
        component: SortSheet {
            settings: screen.settings
        }
    }

    // Creates a folder, or renames and recolours one (its lock is kept).
    LazyPopup {
        id: folderSheet
        owner: screen
        component: FolderEditSheet {
            id: folderEditSheet
            objectName: "folderEditSheet"
            // The folder being edited; empty when creating one.
            property string folderId
            function openFor(id) {
                folderId = id
                folder = id === "" ? undefined : home.folderValue(id)
                open()
            }
            onSaved: (name, colorIndex) => {
                if (folderEditSheet.folderId !== "")
                    home.editFolder(folderEditSheet.folderId, name, colorIndex)
                else
                    home.createFolder(name, colorIndex)
            }
        }
    }
    LazyPopup {
        id: folderDeleteDialog
        owner: screen
        component: ConfirmDialog {
            id: confirmDialog
            objectName: "folderDeleteDialog"
            property string folderId
            text: "Notes in this folder will be moved out, not deleted."
            actionText: "Delete"
            onConfirmed: home.deleteFolderConfirmed(confirmDialog.folderId)
        }
    }
    LazyPopup {
        id: aboutDialog
        owner: screen
        component: AboutDialog {
            objectName: "aboutDialog"
            app: screen.app
        }
    }
}
