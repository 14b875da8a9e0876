import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import Nuvra

// The archived notes as cards: open one, swipe right to restore it to the main list,
// left to move it to Recently Deleted. Every rule lives in ArchiveScreenState.
Page {
    id: screen
    objectName: "ArchiveScreen"
    required property VelloNotesApp app
    required property SettingsController settings
    readonly property alias state: archive
    // The screen below reloads when this one closes.
    signal closed()

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color primary: isDark ? Theme.darkPrimary : Theme.lightPrimary
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"
    readonly property bool useGlass: settings.glassCards
    // The current screen; keys pressed while it slides in count.
    readonly property bool isActive: StackView.status === StackView.Active || StackView.status === StackView.Activating
    readonly property bool popupOpen: pins.pinPadOpen || noteMenu.visible
    // Set by arrow keys, so the focus ring shows for keyboard use only.
    property bool keyboardNav: false
    property bool closedSent: false

    ArchiveScreenState {
        id: archive
        app: screen.app
        pinDialogs: pins
        onEditorRequested: (note, noteCount) => screen.pushEditor(note, noteCount)
        onSnackBarRequested: (text, actionText, undo) => screen.showSnackBar(text, actionText, undo)
    }
    PinDialogs {
        id: pins
        settings: screen.settings
        onSnackBarRequested: (text) => screen.ApplicationWindow.window.showSnackBar(text)
    }
    PinPad {
        objectName: "pinPad"
        dialogs: pins
        // Back to the list when the PIN was not given (a given one opens the editor).
        onClosed: if (screen.isActive) list.forceActiveFocus()
    }

    // The undo belongs to the app: its action and its failure message go to the window
    // directly, so both still work after this screen has gone. A snack bar put away
    // without its Undo frees it.
    function showSnackBar(text, actionText, undo) {
        const win = screen.ApplicationWindow.window
        if (!win)
            return
        if (!undo) {
            win.showSnackBar(text)
            return
        }
        undo.snackBarRequested.connect(win.showSnackBar)
        // The app may go before the window at exit, and the undo with it.
        win.showSnackBar(text, actionText, () => undo.run(), () => { if (undo) undo.discard() })
    }
    function pushEditor(note, noteCount) {
        const page = screen.StackView.view.push(Qt.resolvedUrl("NoteEditorScreen.qml"), {
            app: screen.app, settings: screen.settings, note: note, noteCount: noteCount
        })
        page.closed.connect(() => archive.editorClosed())
    }
    function notifyClosed() {
        if (closedSent)
            return
        closedSent = true
        closed()
    }
    function close() {
        notifyClosed()
        screen.StackView.view.pop()
    }
    function showMenu(row, x, y) {
        noteMenu.noteId = row.noteId
        noteMenu.popup(row, x, y)
    }

    StackView.onActivated: list.forceActiveFocus()
    StackView.onRemoved: notifyClosed()

    Shortcut {
        sequences: ["Escape", "Alt+Left"]
        enabled: screen.isActive && !screen.popupOpen
        onActivated: screen.close()
    }

    header: AppBar {
        title: "Archive"
        leading: ToolButton {
            objectName: "backButton"
            Layout.leftMargin: -12
            icon.source: "qrc:/assets/icons/back.svg"
            icon.color: Theme.appBarForeground
            icon.width: 22
            icon.height: 22
            ToolTip.visible: hovered
            ToolTip.text: "Back"
            ToolTip.delay: 600
            Accessible.name: "Back"
            onClicked: screen.close()
        }
    }

    // The picture behind the page, as on the home screen; the blurred copy beneath it
    // is what glass cards show.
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
        running: archive.isLoading
        visible: running
    }

    ColumnLayout {
        objectName: "emptyState"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !archive.isLoading && archive.noteCount === 0
        spacing: 8
        IconImage {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            source: "qrc:/assets/icons/archive.svg"
            sourceSize: Qt.size(80, 80)
            color: Qt.alpha(screen.textColor, 0.3)
        }
        Label {
            objectName: "emptyTitle"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "No archived notes"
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
            text: "Swipe right on a note to archive it"
            color: Qt.alpha(screen.textColor, 0.45)
            font.pixelSize: 14
        }
    }

    ListView {
        id: list
        objectName: "noteList"
        anchors.fill: parent
        visible: !archive.isLoading && archive.noteCount > 0
        model: archive.notes
        clip: true
        focus: true
        keyNavigationEnabled: true
        reuseItems: true
        topMargin: 8
        bottomMargin: 16
        spacing: 12
        ScrollBar.vertical: ScrollBar {}

        delegate: NoteRow {
            id: row
            cardView: true
            showPin: false
            accessibleState: "archived"
            useGlass: screen.useGlass
            blurSource: screen.blurSource
            listOrigin: screen.listOrigin
            cardTitleSize: archive.cardTitleSize
            cardPreviewSize: archive.cardPreviewSize
            startLabel: "Restore"
            startIcon: "qrc:/assets/icons/unarchive.svg"
            startColor: Material.color(Material.Green)
            endLabel: "Delete"
            endIcon: "qrc:/assets/icons/delete.svg"
            endColor: Material.color(Material.Red)
            focusColor: screen.primary
            showFocusRing: row.ListView.isCurrentItem && list.activeFocus && screen.keyboardNav
            onTapped: archive.openNote(row.noteId)
            onStartSwiped: archive.swipeRestore(row.noteId)
            onEndSwiped: archive.swipeDelete(row.noteId)
            onMenuRequested: (x, y) => screen.showMenu(row, x, y)
        }

        Keys.onPressed: (event) => {
            if (screen.popupOpen)
                return
            if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                screen.keyboardNav = true
            } else if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && list.currentItem) {
                archive.openNote(list.currentItem.noteId)
                event.accepted = true
            } else if (event.key === Qt.Key_Menu && list.currentItem) {
                screen.showMenu(list.currentItem, list.currentItem.width / 2, list.currentItem.height / 2)
                event.accepted = true
            }
        }
        onCurrentIndexChanged: if (screen.keyboardNav) positionViewAtIndex(currentIndex, ListView.Contain)
    }

    Menu {
        id: noteMenu
        objectName: "noteMenu"
        property string noteId
        MenuItem {
            objectName: "menuOpen"
            text: "Open"
            icon.source: "qrc:/assets/icons/notes.svg"
            onTriggered: archive.openNote(noteMenu.noteId)
        }
        MenuItem {
            objectName: "menuRestore"
            text: "Restore"
            icon.source: "qrc:/assets/icons/unarchive.svg"
            onTriggered: archive.swipeRestore(noteMenu.noteId)
        }
        MenuItem {
            objectName: "menuDelete"
            text: "Delete"
            icon.source: "qrc:/assets/icons/delete.svg"
            onTriggered: archive.swipeDelete(noteMenu.noteId)
        }
        // Back to the list, unless "Open" asked for the PIN, whose pad keeps the keys.
        onClosed: if (!pins.pinPadOpen) list.forceActiveFocus()
    }
}
