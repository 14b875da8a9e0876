import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Nuvra

// The note editor: title, folder and tag chips, the rich-text area, the formatting
// toolbar and counts. Every rule lives in NoteEditorState.
Page {
    id: screen
    objectName: "NoteEditorScreen"
    required property VelloNotesApp app
    required property SettingsController settings
    property var note: undefined
    property int noteCount: 0
    property string initialFolderId: ""
    readonly property alias state: editor
    // Words that leaving now would save, or ask about: closing the window waits for them.
    readonly property bool hasUnsavedChanges: editor.hasUnsavedWords
    // Side margins that keep the text to a readable width in a wide window.
    readonly property real sideMargin: Math.max(16, (width - Theme.readingWidth) / 2 + 16)
    // The screen below reloads when this one closes.
    signal closed()
    function reportCursor() {
        editor.cursorChanged(textArea.selectionStart, textArea.selectionEnd, textArea.cursorPosition)
    }
    // An opened note takes the keyboard at the end of its text; a new one at its title.
    function takeFocus() {
        if (editor.isNew) {
            titleField.forceActiveFocus()
        } else if (editor.readOnlyBody) {
            readOnlyList.forceActiveFocus()
        } else {
            textArea.cursorPosition = textArea.length
            textArea.forceActiveFocus()
        }
    }
    Component.onCompleted: takeFocus()
    // The text, or the read-only view of a note too long to edit.
    readonly property Item body: editor.readOnlyBody ? readOnlyList : textArea
    Connections {
        target: editor
        // A long note takes the keyboard once it is all there.
        function onOpeningChanged() { if (!editor.loading && screen.isActive) screen.takeFocus() }
    }
    StackView.onActivated: takeFocus()
    function showSnackBar(text, actionText, onAction) {
        screen.ApplicationWindow.window.showSnackBar(text, actionText, onAction)
    }

    NoteEditorState {
        id: editor
        app: screen.app
        note: screen.note
        noteCount: screen.noteCount
        initialFolderId: screen.initialFolderId
        textDocument: textArea.textDocument
        pinDialogs: pins
        onCloseRequested: {
            screen.closed()
            if (screen.StackView.view)
                screen.StackView.view.pop()
        }
        onSnackBarRequested: (text) => screen.showSnackBar(text)
        // Another version of the note was loaded: the cursor stays where it was.
        onCursorMoveRequested: (position) => textArea.cursorPosition = position
        onUntitledLeaveRequested: untitledDialog.open()
        onPersistentSnackBarRequested: (text, actionText) => screen.showSnackBar(text, actionText, () => {})
        onDeleteConfirmationRequested: deleteDialog.open()
    }

    PinDialogs {
        id: pins
        settings: screen.settings
        onSnackBarRequested: (text) => screen.showSnackBar(text)
    }
    PinPad { dialogs: pins }

    Shortcut { sequence: "Ctrl+S"; onActivated: editor.save() }
    // Escape leaves only when no sheet, dialog, menu or PIN pad is open (they close first).
    readonly property bool popupOpen: pins.pinPadOpen || deleteDialog.visible || tagDialog.visible
                                      || folderSheet.visible || colorSheet.visible || moreMenu.visible
                                      || untitledDialog.visible || historyDialog.visible
    // The current screen; keys pressed while it slides in count.
    readonly property bool isActive: StackView.status === StackView.Active || StackView.status === StackView.Activating
    // Sliding out, a long body is left out: its text was otherwise batched anew for the
    // renderer at every step of the slide.
    readonly property bool leaving: StackView.status === StackView.Deactivating
    Shortcut {
        sequence: "Escape"
        enabled: !screen.popupOpen && screen.isActive
        onActivated: editor.leave()
    }
    Shortcut { sequence: "Ctrl+B"; enabled: textArea.activeFocus; onActivated: editor.toggleBold() }
    Shortcut { sequence: "Ctrl+I"; enabled: textArea.activeFocus; onActivated: editor.toggleItalic() }
    Shortcut { sequences: ["Ctrl+Shift+Z", "Ctrl+Y"]; onActivated: textArea.redo() }

    header: ToolBar {
        id: bar
        objectName: "editorAppBar"
        // The title, saved line and icons in whichever ink reads on the note's colour.
        readonly property color ink: NoteColors.textOn(editor.accentColor)
        Material.foreground: ink
        Material.elevation: 0
        height: 64
        background: Rectangle {
            color: editor.accentColor
            Behavior on color { ColorAnimation { duration: 200 } }
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            spacing: 0
            BarButton { iconName: "back"; tip: "Back"; onClicked: editor.leave() }
            // The title lines up with the buttons; the saved line hangs below it.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.leftMargin: 4
                Label {
                    id: barTitle
                    objectName: "editorTitle"
                    textFormat: Text.PlainText
                    width: parent.width
                    anchors.verticalCenter: parent.verticalCenter
                    text: editor.appBarTitle
                    color: bar.ink
                    font.pixelSize: 20
                    font.weight: Font.Black
                    elide: Label.ElideRight
                }
                Item {
                    width: parent.width
                    height: 15
                    anchors.top: barTitle.bottom
                    anchors.topMargin: -3
                    Label {
                        objectName: "savedIndicator"
                        textFormat: Text.PlainText
                        text: "Auto-saved ✓"
                        color: NoteColors.secondaryTextOn(editor.accentColor, 0.7)
                        font.pixelSize: 11
                        opacity: editor.showSaved && editor.saveError === "" ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 300 } }
                    }
                    Label {
                        objectName: "saveError"
                        textFormat: Text.PlainText
                        text: editor.saveError
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: editor.saveError
                        Accessible.description: editor.saveErrorDetail
                        HoverHandler { id: saveErrorHover; enabled: editor.saveError !== "" }
                        ToolTip.visible: saveErrorHover.hovered && editor.saveErrorDetail !== ""
                        ToolTip.text: editor.saveErrorDetail
                        ToolTip.delay: 300
                        color: bar.ink
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                        opacity: editor.saveError !== "" ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 300 } }
                    }
                }
            }
            BarButton {
                iconName: editor.isLocked ? "lock" : "lock-open"
                tip: editor.isLocked ? "Unlock note" : "Lock note"
                onClicked: editor.toggleLock()
            }
            BarButton { objectName: "colourButton"; iconName: "palette"; tip: "Note colour"; onClicked: colorSheet.open() }
            BarButton {
                visible: !editor.isNew
                iconName: editor.isArchived ? "unarchive" : "archive"
                tip: editor.isArchived ? "Unarchive" : "Archive"
                onClicked: editor.toggleArchive()
            }
            BarButton { visible: !editor.isNew; iconName: "delete"; tip: "Delete"; onClicked: editor.requestDelete() }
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
                    MenuItem { text: "Share"; icon.source: "qrc:/assets/icons/share.svg"; onTriggered: editor.share() }
                    MenuItem { text: "Export as .txt"; icon.source: "qrc:/assets/icons/download.svg"; onTriggered: editor.exportAsTxt() }
                    MenuItem {
                        objectName: "historyMenuItem"
                        text: "Version history"
                        icon.source: "qrc:/assets/icons/history.svg"
                        Accessible.name: "Version history of this note"
                        onTriggered: {
                            editor.showHistory()
                            historyDialog.open()
                        }
                    }
                }
            }
            Item {
                implicitWidth: 48
                implicitHeight: 48
                BarButton {
                    id: saveButton
                    anchors.fill: parent
                    objectName: "saveButton"
                    KeyNavigation.tab: folderChip
                    visible: !editor.isSaving
                    enabled: !editor.isSaving
                    iconName: "check"
                    tip: "Save"
                    onClicked: editor.save()
                }
                BusyIndicator {
                    anchors.centerIn: parent
                    visible: editor.isSaving
                    running: visible
                    width: 28; height: 28
                    Material.accent: bar.ink
                }
            }
        }
    }

    component BarButton: ToolButton {
        property string iconName
        property string tip
        icon.source: "qrc:/assets/icons/" + iconName + ".svg"
        icon.color: Material.foreground
        icon.width: 22
        icon.height: 22
        ToolTip.visible: hovered && tip !== ""
        ToolTip.text: tip
        ToolTip.delay: 600
        Accessible.name: tip
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TextField {
            id: titleField
            objectName: "titleField"
            Layout.fillWidth: true
            Layout.leftMargin: screen.sideMargin
            Layout.rightMargin: screen.sideMargin
            text: editor.title
            onTextEdited: editor.title = text
            placeholderText: "Title"
            placeholderTextColor: Qt.alpha(screen.Material.foreground, 0.3)
            font.pixelSize: 26
            font.weight: Font.Black
            background: null
            topPadding: 12
            bottomPadding: 8
            leftPadding: 0
            // Keyboard order: app bar, chips, title, text. Tab goes on to the text, so words typed
            // after it never land on a chip; the chips are one Shift+Tab back.
            KeyNavigation.tab: screen.body
            KeyNavigation.backtab: addTagChip
            Keys.onReturnPressed: screen.body.forceActiveFocus()
            Keys.onEnterPressed: screen.body.forceActiveFocus()
            Keys.onDownPressed: screen.body.forceActiveFocus()
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.alpha(screen.Material.foreground, 0.08) }

        ChipRow {
            id: chipRow
            objectName: "chipRow"
            Layout.fillWidth: true
            Layout.preferredHeight: 44
            leftMargin: screen.sideMargin
            MetaChip {
                id: folderChip
                objectName: "folderChip"
                KeyNavigation.backtab: saveButton
                label: editor.folderDisplayName
                iconSource: "qrc:/assets/icons/folder.svg"
                isActive: editor.folderId !== ""
                color: editor.folderId !== "" ? editor.accentColor : Qt.alpha(screen.Material.foreground, 0.45)
                accentColor: editor.accentColor
                onClicked: folderSheet.open()
            }
            Repeater {
                model: editor.tags
                MetaChip {
                    required property string modelData
                    required property int index
                    label: "#" + modelData
                    trailingIconSource: "qrc:/assets/icons/close.svg"
                    isActive: true
                    color: editor.accentColor
                    accentColor: editor.accentColor
                    onClicked: editor.removeTag(index)
                    Accessible.name: "Remove tag " + modelData
                }
            }
            MetaChip {
                id: addTagChip
                objectName: "addTagChip"
                KeyNavigation.tab: titleField
                label: "Add tag"
                iconSource: "qrc:/assets/icons/tag.svg"
                color: Qt.alpha(screen.Material.foreground, 0.4)
                accentColor: editor.accentColor
                onClicked: tagDialog.open()
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.alpha(screen.Material.foreground, 0.08) }

        ScrollView {
            id: scroll
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !editor.readOnlyBody && !(screen.leaving && textArea.length > 20000)
            TextArea {
                id: textArea
                objectName: "bodyArea"
                textFormat: TextEdit.RichText
                wrapMode: TextEdit.Wrap
                readOnly: editor.loading
                placeholderText: editor.loading ? "" : "Start writing…"
                // Tab types a tab here; Shift+Tab goes back to the title.
                KeyNavigation.backtab: titleField
                font.pixelSize: 16
                leftPadding: screen.sideMargin
                rightPadding: screen.sideMargin
                topPadding: 12
                bottomPadding: 12
                background: null
                selectByMouse: true
                persistentSelection: true
                // The toolbar acts on this selection and shows the format here.
                onCursorPositionChanged: screen.reportCursor()
                onSelectionStartChanged: screen.reportCursor()
                onSelectionEndChanged: screen.reportCursor()
                // Enter on an empty list line ends the list.
                Keys.onReturnPressed: (event) => { event.accepted = editor.endListOnReturn() }
                Keys.onEnterPressed: (event) => { event.accepted = editor.endListOnReturn() }
                // Pasted, dropped or middle-clicked text brings only what a note can hold:
                // no pictures fetched from anywhere, no stray object characters.
                Keys.onPressed: (event) => {
                    if (!event.matches(StandardKey.Paste))
                        return
                    event.accepted = true
                    const end = editor.paste()
                    if (end >= 0)
                        textArea.cursorPosition = end
                }
                DropArea {
                    anchors.fill: parent
                    onDropped: (drop) => {
                        const at = textArea.positionAt(drop.x, drop.y)
                        const end = editor.insertPasted(drop.hasHtml ? drop.html : "", drop.hasText ? drop.text : "", at, at)
                        if (end >= 0)
                            textArea.cursorPosition = end
                        drop.accept(Qt.CopyAction)
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    acceptedButtons: Qt.MiddleButton
                    cursorShape: Qt.IBeamCursor
                    onClicked: (mouse) => {
                        const end = editor.pasteSelection(textArea.positionAt(mouse.x, mouse.y))
                        if (end >= 0)
                            textArea.cursorPosition = end
                    }
                }
            }
        }

        // Too long to edit: the text as stored, one line (or piece of a long line) per row,
        // only the rows in sight made.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: editor.readOnlyBody
            spacing: 0
            Label {
                objectName: "tooLongMessage"
                Layout.fillWidth: true
                Layout.leftMargin: screen.sideMargin
                Layout.rightMargin: screen.sideMargin
                topPadding: 12
                bottomPadding: 8
                textFormat: Text.PlainText
                text: editor.readOnlyMessage
                wrapMode: Text.Wrap
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Qt.alpha(screen.Material.foreground, 0.7)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            ListView {
                id: readOnlyList
                objectName: "readOnlyBody"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                model: editor.readOnlyBody ? editor.readOnlyLineCount : 0
                activeFocusOnTab: true
                keyNavigationEnabled: true
                KeyNavigation.backtab: titleField
                Accessible.role: Accessible.List
                Accessible.name: "Note text, read-only"
                ScrollBar.vertical: ScrollBar { Accessible.role: Accessible.ScrollBar; Accessible.name: "Scroll the note text" }
                delegate: TextEdit {
                    required property int index
                    width: ListView.view.width
                    leftPadding: screen.sideMargin
                    rightPadding: screen.sideMargin
                    readOnly: true
                    selectByMouse: true
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: 16
                    color: screen.Material.foreground
                    selectionColor: screen.Material.accent
                    text: editor.readOnlyLine(index)
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.alpha(screen.Material.foreground, 0.12) }
        Pane {
            Layout.fillWidth: true
            padding: 4
            Material.background: screen.Material.dialogColor
            ColumnLayout {
                anchors.fill: parent
                spacing: 0
                Flow {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.maximumWidth: parent.width
                    spacing: 4
                    enabled: !editor.loading && !editor.readOnlyBody
                    FormatButton { iconName: "undo"; tip: "Undo"; enabled: textArea.canUndo; onClicked: textArea.undo() }
                    FormatButton { iconName: "redo"; tip: "Redo"; enabled: textArea.canRedo; onClicked: textArea.redo() }
                    FormatButton { objectName: "boldButton"; iconName: "bold"; tip: "Bold"; checked: editor.cursorBold; onClicked: editor.toggleBold() }
                    FormatButton { objectName: "italicButton"; iconName: "italic"; tip: "Italic"; checked: editor.cursorItalic; onClicked: editor.toggleItalic() }
                    FormatButton { objectName: "bulletButton"; iconName: "list-bullet"; tip: "Bulleted list"; checked: editor.cursorList === NoteEditorState.BulletList; onClicked: editor.toggleBulletList() }
                    FormatButton { objectName: "checklistButton"; iconName: "checklist"; tip: "Checklist"; checked: editor.cursorList === NoteEditorState.Checklist; onClicked: editor.toggleChecklist() }
                }
                Label {
                    objectName: "countsLabel"
                    textFormat: Text.PlainText
                    Layout.alignment: Qt.AlignHCenter
                    text: editor.countsLabel
                    color: Qt.alpha(screen.Material.foreground, 0.45)
                    font.pixelSize: 12
                    bottomPadding: 4
                }
            }
        }
    }

    component FormatButton: ToolButton {
        property string iconName
        property string tip
        icon.source: "qrc:/assets/icons/" + iconName + ".svg"
        icon.width: 20
        icon.height: 20
        focusPolicy: Qt.NoFocus // keep the caret and selection in the text
        // Shows the state at the cursor; a click acts through onClicked only.
        checkable: false
        ToolTip.visible: hovered
        ToolTip.text: tip
        ToolTip.delay: 600
        Accessible.name: tip
        onClicked: textArea.forceActiveFocus()
    }

    // A long note on its way into the text area.
    BusyIndicator {
        objectName: "openingIndicator"
        parent: scroll
        anchors.centerIn: parent
        running: editor.loading
        visible: running
        Accessible.role: Accessible.ProgressBar
        Accessible.name: "Opening the note"
    }

    FolderPickerSheet {
        id: folderSheet
        objectName: "folderSheet"
        folders: editor.folders
        selectedFolderId: editor.folderId
        onSelected: (id) => editor.chooseFolder(id)
    }
    ColorPickerSheet {
        id: colorSheet
        objectName: "colorSheet"
        selectedIndex: editor.colorIndex
        onSelected: (index) => editor.chooseColor(index)
    }
    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: "Move to Recently Deleted?"
        text: "The note will be permanently deleted after 30 days."
        actionText: "Delete"
        onConfirmed: editor.deleteConfirmed()
    }
    // Leaving with changes but no title: nothing typed goes without a word. Escape
    // (a second press of the key that asked to leave) discards; a click outside keeps editing.
    ConfirmDialog {
        id: untitledDialog
        objectName: "untitledDialog"
        text: "This note has no title."
        actionText: "Discard changes"
        cancelText: "Keep editing"
        closePolicy: Popup.CloseOnPressOutside
        onConfirmed: editor.discardAndLeave()
        onCancelled: {
            editor.keepEditing()
            titleField.forceActiveFocus()
        }
        Shortcut {
            sequence: "Escape"
            enabled: untitledDialog.opened
            onActivated: untitledDialog.finish(true)
        }
    }
    VersionHistoryDialog {
        id: historyDialog
        objectName: "historyDialog"
        history: editor.history
        noteTitle: editor.title
        canRestore: !editor.loading && !editor.readOnlyBody
        // Back to the text after a restore, else to the menu's button.
        property bool restored: false
        onAboutToShow: restored = false
        onRestoreRequested: (row) => { restored = editor.restoreVersion(row) }
        onClosed: {
            if (restored)
                screen.takeFocus()
            else
                moreButton.forceActiveFocus()
        }
    }
    Dialog {
        id: tagDialog
        objectName: "tagDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        Overlay.modal: Scrim {}
        title: "Add Tag"
        width: Math.min(360, screen.width - 48)
        onOpened: { tagField.text = ""; tagField.forceActiveFocus() }
        function add() { editor.addTag(tagField.text); close() }
        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            Label { textFormat: Text.PlainText; text: "# "; opacity: 0.6; font.pixelSize: 16 }
            TextField {
                id: tagField
                objectName: "tagField"
                Layout.fillWidth: true
                placeholderText: "Tag name…"
                onAccepted: tagDialog.add()
            }
        }
        footer: DialogButtonBox {
            Button { text: "Cancel"; flat: true; DialogButtonBox.buttonRole: DialogButtonBox.RejectRole }
            Button { objectName: "tagAddButton"; text: "Add"; flat: true; DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole }
        }
        onAccepted: editor.addTag(tagField.text)
    }
}
