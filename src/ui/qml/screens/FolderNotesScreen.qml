import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import Nuvra

// The notes of one folder, pinned first and then the most recently edited, under an
// app bar in the folder's colour. Every rule lives in FolderNotesScreenState; this
// file only shows it and forwards gestures. Sends closed() when it leaves the stack.
Page {
    id: screen
    objectName: "FolderNotesScreen"
    required property VelloNotesApp app
    required property SettingsController settings
    // A Folder value (see FolderRecords.load).
    required property var folder
    readonly property alias state: folderState

    signal closed()

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color primary: isDark ? Theme.darkPrimary : Theme.lightPrimary
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"
    readonly property bool cardView: settings.viewMode === SettingsController.Cards
    readonly property bool useGlass: settings.glassCards
    // The current screen; keys pressed while it slides in count.
    readonly property bool isActive: StackView.status === StackView.Active || StackView.status === StackView.Activating
    readonly property bool popupOpen: pins.pinPadOpen || editSheet.visible || noteMenu.visible
    // Set by arrow keys, so the focus ring shows for keyboard use only.
    property bool keyboardNav: false

    FolderNotesScreenState {
        id: folderState
        app: screen.app
        folder: screen.folder
        pinDialogs: pins
        onEditorRequested: (note, noteCount) => screen.pushEditor(note, noteCount)
        onSnackBarRequested: (text) => screen.showSnackBar(text)
    }
    PinDialogs {
        id: pins
        settings: screen.settings
        onSnackBarRequested: (text) => screen.showSnackBar(text)
    }
    PinPad { dialogs: pins }

    function showSnackBar(text) {
        const window = screen.ApplicationWindow.window
        if (window)
            window.showSnackBar(text)
    }
    function pushEditor(note, noteCount) {
        const page = screen.StackView.view.push(Qt.resolvedUrl("NoteEditorScreen.qml"), {
            app: screen.app, settings: screen.settings, note: note, noteCount: noteCount,
            initialFolderId: folderState.folderId
        })
        page.closed.connect(() => folderState.editorClosed())
    }
    function close() {
        if (screen.StackView.view && screen.StackView.view.currentItem === screen)
            screen.StackView.view.pop()
    }
    function editFolder() {
        const sheet = editSheet.get()
        sheet.folder = folderState.folder
        sheet.open()
    }
    function openCurrentNote() {
        if (list.currentItem)
            folderState.openEditor(list.currentItem.noteId)
    }
    function showMenu(row, x, y) {
        noteMenu.noteId = row.noteId
        noteMenu.isPinned = row.isPinned
        noteMenu.popup(row, x, y)
    }

    StackView.onRemoved: screen.closed()
    StackView.onActivated: list.forceActiveFocus()
    Component.onCompleted: list.forceActiveFocus()

    Shortcut {
        sequences: ["Escape", "Alt+Left"]
        enabled: screen.isActive && !screen.popupOpen
        onActivated: screen.close()
    }
    Shortcut {
        sequence: "Ctrl+N"
        enabled: screen.isActive && !screen.popupOpen
        onActivated: folderState.openEditor("")
    }

    component BarButton: ToolButton {
        property string iconName
        property url iconSource: "qrc:/assets/icons/" + iconName + ".svg"
        property string tip
        icon.source: iconSource
        icon.color: "white"
        icon.width: 22
        icon.height: 22
        Material.foreground: "white"
        ToolTip.visible: hovered && tip !== ""
        ToolTip.text: tip
        ToolTip.delay: 600
        Accessible.name: tip
    }

    header: ToolBar {
        objectName: "folderAppBar"
        height: 64
        Material.elevation: 0
        background: Rectangle {
            objectName: "folderAppBarBackground"
            color: folderState.folderColor
            Behavior on color { ColorAnimation { duration: 200 } }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 4
            BarButton {
                objectName: "backButton"
                iconName: "back"
                tip: "Back"
                onClicked: screen.close()
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignVCenter
                Layout.leftMargin: 4
                spacing: 0
                Label {
                    objectName: "folderTitle"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: folderState.folderName
                    color: "white"
                    font.pixelSize: 20
                    font.weight: Font.Black
                    elide: Label.ElideRight
                }
                Label {
                    objectName: "folderCount"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: folderState.countLabel
                    color: Qt.alpha("white", 0.7)
                    font.pixelSize: 12
                    elide: Label.ElideRight
                }
            }
            BarButton {
                objectName: "editFolderButton"
                iconName: "edit"
                tip: "Edit folder"
                onClicked: screen.editFolder()
            }
        }
    }

    // The picture behind the page; the blurred copy beneath it is what glass shows.
    background: GlassBackdrop {
        id: backdrop
        useGlass: screen.useGlass
        pictureUrl: screen.settings.backgroundImageUrl
    }
    readonly property Item blurSource: backdrop.blurSource
    // Where the list's top-left lies in the picture; re-read when the layout moves it.
    readonly property point listOrigin: {
        void (screen.width + screen.height)
        return list.mapToItem(backdrop, 0, 0)
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: folderState.isLoading
        visible: running
    }

    ListView {
        id: list
        objectName: "noteList"
        anchors.fill: parent
        visible: !folderState.isLoading
        model: folderState.notes
        clip: true
        focus: true
        keyNavigationEnabled: true
        reuseItems: true
        topMargin: 8
        spacing: screen.cardView ? 12 : 8
        footer: Item { width: 1; height: 100 } // the floating button covers no note
        ScrollBar.vertical: ScrollBar {}

        delegate: NoteRow {
            id: row
            cardView: screen.cardView
            useGlass: screen.useGlass
            blurSource: screen.blurSource
            listOrigin: screen.listOrigin
            cardTitleSize: folderState.cardTitleSize
            cardPreviewSize: folderState.cardPreviewSize
            rowTitleSize: folderState.rowTitleSize
            focusColor: screen.primary
            showFocusRing: ListView.isCurrentItem && list.activeFocus && screen.keyboardNav
            onTapped: folderState.openEditor(noteId)
            onPinToggled: folderState.togglePin(noteId)
            onStartSwiped: folderState.swipeArchive(noteId)
            onEndSwiped: folderState.swipeDelete(noteId)
            onMenuRequested: (x, y) => screen.showMenu(row, x, y)
        }

        Keys.onPressed: (event) => {
            if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                screen.keyboardNav = true
            } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
                screen.openCurrentNote()
                event.accepted = true
            } else if (event.key === Qt.Key_Menu && list.currentItem) {
                screen.showMenu(list.currentItem, list.currentItem.width / 2, list.currentItem.height / 2)
                event.accepted = true
            }
        }
        onCurrentIndexChanged: if (screen.keyboardNav) positionViewAtIndex(currentIndex, ListView.Contain)
    }

    ColumnLayout {
        objectName: "emptyState"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !folderState.isLoading && folderState.noteCount === 0
        spacing: 8
        IconImage {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            source: "qrc:/assets/icons/note-add.svg"
            sourceSize: Qt.size(80, 80)
            color: Qt.alpha(screen.textColor, 0.25)
        }
        Label {
            objectName: "emptyTitle"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "No notes in this folder"
            color: Qt.alpha(screen.textColor, 0.6)
            font.pixelSize: 20
            font.weight: Font.Bold
        }
        Label {
            objectName: "emptySubtitle"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "Tap + New Note to add one"
            color: Qt.alpha(screen.textColor, 0.42)
            font.pixelSize: 14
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
            onTriggered: folderState.togglePin(noteMenu.noteId)
        }
        MenuItem {
            objectName: "menuArchive"
            text: "Archive"
            icon.source: "qrc:/assets/icons/archive.svg"
            onTriggered: folderState.swipeArchive(noteMenu.noteId)
        }
        MenuItem {
            objectName: "menuDelete"
            text: "Delete"
            icon.source: "qrc:/assets/icons/delete.svg"
            onTriggered: folderState.swipeDelete(noteMenu.noteId)
        }
        onClosed: list.forceActiveFocus()
    }

    ExtendedFab {
        id: newNoteButton
        objectName: "newNoteButton"
        anchors { right: parent.right; bottom: parent.bottom; margins: 24 }
        text: "New Note"
        icon.source: "qrc:/assets/icons/add.svg"
        Material.background: folderState.folderColor
        overGlass: screen.useGlass
        focusPolicy: Qt.NoFocus
        onClicked: folderState.openEditor("")
    }

    // Made on first use, not with the page.
    LazyPopup {
        id: editSheet
        owner: screen
        component: FolderEditSheet {
            onSaved: (name, colorIndex) => folderState.saveFolder(name, colorIndex)
            onClosed: list.forceActiveFocus()
        }
    }
}
