import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Window
import Nuvra

// The deleted notes as cards with the days left before they go for good: swipe right
// to restore one, left to delete it forever (after asking), or empty the whole list.
// Every rule lives in RecentlyDeletedScreenState.
Page {
    id: screen
    objectName: "RecentlyDeletedScreen"
    required property VelloNotesApp app
    required property SettingsController settings
    readonly property alias state: deleted
    // The screen below reloads when this one closes.
    signal closed()

    readonly property bool isDark: Material.theme === Material.Dark
    readonly property color primary: isDark ? Theme.darkPrimary : Theme.lightPrimary
    readonly property color textColor: isDark ? "#E2E2E6" : "#1A1C1E"
    readonly property bool useGlass: settings.glassCards
    // The current screen; keys pressed while it slides in count.
    readonly property bool isActive: StackView.status === StackView.Active || StackView.status === StackView.Activating
    readonly property bool popupOpen: confirmDialog.visible || noteMenu.visible
    // Set by arrow keys, so the focus ring shows for keyboard use only.
    property bool keyboardNav: false
    property bool closedSent: false

    RecentlyDeletedScreenState {
        id: deleted
        app: screen.app
        onSnackBarRequested: (text) => screen.ApplicationWindow.window.showSnackBar(text)
        onConfirmationRequested: (title, text, actionText) => {
            confirmDialog.title = title
            confirmDialog.text = text
            confirmDialog.actionText = actionText
            confirmDialog.open()
        }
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
        title: "Recently Deleted"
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
        Button {
            id: emptyButton
            objectName: "emptyButton"
            visible: deleted.canEmpty
            text: "Empty"
            flat: true
            font.weight: Font.Bold
            font.capitalization: Font.MixedCase
            Material.foreground: Material.color(Material.Red)
            onClicked: deleted.emptyAll()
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
        void (screen.width + screen.height + notice.height)
        return list.mapToItem(backdrop, 0, 0)
    }

    BusyIndicator {
        anchors.centerIn: parent
        running: deleted.isLoading
        visible: running
    }

    ColumnLayout {
        objectName: "emptyState"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: !deleted.isLoading && deleted.noteCount === 0
        spacing: 8
        IconImage {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 8
            source: "qrc:/assets/icons/restore-from-bin.svg"
            sourceSize: Qt.size(80, 80)
            color: Qt.alpha(screen.textColor, 0.3)
        }
        Label {
            objectName: "emptyTitle"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: "No deleted notes"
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
            text: "Deleted notes are kept for 30 days"
            color: Qt.alpha(screen.textColor, 0.45)
            font.pixelSize: 14
        }
    }

    // A card with the days left as its badge.
    component DeletedNoteRow: NoteRow {
        required property string daysLeft
        badgeText: daysLeft
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: !deleted.isLoading && deleted.noteCount > 0

        Label {
            id: notice
            objectName: "purgeNotice"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            // In line with the cards below.
            leftPadding: Math.max(0, (parent.width - Theme.readingWidth) / 2) + 16
            rightPadding: leftPadding
            topPadding: 12
            bottomPadding: 4
            text: "Notes are permanently deleted after 30 days."
            color: Qt.alpha(screen.textColor, 0.55)
            font.pixelSize: 12
            wrapMode: Text.Wrap
            // Keeps the line readable over a picture.
            background: Rectangle {
                visible: backdrop.pictureShown
                color: Qt.alpha(screen.isDark ? Theme.darkBackground : Theme.lightBackground, 0.6)
            }
        }

        ListView {
            id: list
            objectName: "noteList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: deleted.notes
            clip: true
            focus: true
            keyNavigationEnabled: true
            // Not reused: with pooled cards Qt5Compat's title shadow logs a warning when a
            // row goes. The list holds 30 days of deletions at most.
            reuseItems: false
            topMargin: 8
            bottomMargin: 16
            spacing: 12
            ScrollBar.vertical: ScrollBar {}

            // A deleted note cannot be opened: a tap does nothing.
            delegate: DeletedNoteRow {
                id: row
                cardView: true
                showPin: false
                useGlass: screen.useGlass
                blurSource: screen.blurSource
                listOrigin: screen.listOrigin
                cardTitleSize: deleted.cardTitleSize
                cardPreviewSize: deleted.cardPreviewSize
                startLabel: "Restore"
                startIcon: "qrc:/assets/icons/restore.svg"
                startColor: Material.color(Material.Green)
                endLabel: "Delete Forever"
                endIcon: "qrc:/assets/icons/delete-forever.svg"
                endColor: Material.color(Material.Red)
                endSlidesBack: true
                focusColor: screen.primary
                showFocusRing: row.ListView.isCurrentItem && list.activeFocus && screen.keyboardNav
                onStartSwiped: deleted.swipeRestore(row.noteId)
                onEndSwiped: deleted.swipePermanentDelete(row.noteId)
                onMenuRequested: (x, y) => screen.showMenu(row, x, y)
            }

            Keys.onPressed: (event) => {
                if (screen.popupOpen)
                    return
                if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                    screen.keyboardNav = true
                } else if (event.key === Qt.Key_Menu && list.currentItem) {
                    screen.showMenu(list.currentItem, list.currentItem.width / 2, list.currentItem.height / 2)
                    event.accepted = true
                }
            }
            onCurrentIndexChanged: if (screen.keyboardNav) positionViewAtIndex(currentIndex, ListView.Contain)
        }
    }

    Menu {
        id: noteMenu
        objectName: "noteMenu"
        property string noteId
        MenuItem {
            objectName: "menuRestore"
            text: "Restore"
            icon.source: "qrc:/assets/icons/restore.svg"
            onTriggered: deleted.swipeRestore(noteMenu.noteId)
        }
        MenuItem {
            objectName: "menuDeleteForever"
            text: "Delete forever"
            icon.source: "qrc:/assets/icons/delete-forever.svg"
            onTriggered: deleted.swipePermanentDelete(noteMenu.noteId)
        }
        // Back to the list, unless its entry opened the dialog, which keeps the keys.
        onClosed: if (!confirmDialog.visible) list.forceActiveFocus()
    }

    ConfirmDialog {
        id: confirmDialog
        objectName: "confirmDialog"
        focus: true // keys go to the dialog, not to the list behind it
        onConfirmed: deleted.answerConfirmation(true)
        onCancelled: deleted.answerConfirmation(false)
        onClosed: list.forceActiveFocus()
    }
}
