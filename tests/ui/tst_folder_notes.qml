import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "FolderNotes"
    when: windowShown

    readonly property string screenUrl: "qrc:/qt-project.org/imports/Nuvra/qml/screens/FolderNotesScreen.qml"
    readonly property var work: { "id": "f1", "name": "Work", "colorIndex": 12, "isLocked": true }
    // Newest first: "Alpha" is the most recent.
    readonly property var twoNotes: [
        { id: "a", title: "Alpha", body: "first body", lastEdited: "2024-05-03T10:00:00.000", colorIndex: 0, folderId: "f1" },
        { id: "b", title: "Beta", body: "second body", lastEdited: "2024-05-02T10:00:00.000", colorIndex: 1, folderId: "f1" },
        { id: "x", title: "Elsewhere", body: "", lastEdited: "2024-05-04T10:00:00.000", colorIndex: 2 },
    ]

    function stack(window) { return findChild(window.contentItem, "navigationStack") }

    // The real window at home, then the folder's screen pushed over it as the home screen pushes it.
    function openFolder(notes, prefs) {
        const all = Object.assign({ has_seen_splash: true, onboarding_complete: true, notes: JSON.stringify(notes),
                                    folders: JSON.stringify([work, { id: "f2", name: "Home", colorIndex: 1, isLocked: false }]) },
                                  prefs || {})
        const app = fixture.createApp(all)
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        window.requestActivate()
        tryCompare(window, "active", true)
        tryCompare(stack(window).currentItem, "objectName", "HomeScreen")
        const folder = FolderRecords.load(app, "f1")
        compare(FolderRecords.fields(folder).name, "Work")
        const screen = stack(window).push(screenUrl, { app: app, settings: app.settings, folder: folder })
        verify(screen, "the screen could not be created")
        tryCompare(stack(window), "busy", false)
        tryCompare(screen.state, "isLoading", false)
        const list = findChild(screen, "noteList")
        tryVerify(() => list.count === 0 || list.itemAtIndex(0) !== null)
        waitForRendering(window.contentItem)
        return { window: window, app: app, screen: screen, list: list, closed: closedSpy(screen) }
    }

    Component { id: spyComponent; SignalSpy { signalName: "closed" } }
    function closedSpy(screen) { return createTemporaryObject(spyComponent, testCase, { target: screen }) }

    function idsShown(list) {
        const ids = []
        for (let i = 0; i < list.count; ++i)
            ids.push(list.itemAtIndex(i).noteId)
        return ids.join(",")
    }
    function storedNote(id) { return JSON.parse(fixture.storedNotes()).find(n => n.id === id) }
    function storedFolder(app) { return FolderRecords.fields(FolderRecords.load(app, "f1")) }

    function waitForTop(window, name) {
        tryVerify(() => stack(window).currentItem && stack(window).currentItem.objectName === name,
                  5000, "expected " + name + " on top")
        tryCompare(stack(window), "busy", false)
        return stack(window).currentItem
    }
    function typeText(text) {
        for (const ch of text)
            keyClick(ch)
    }

    function test_emptyFolder() {
        const t = openFolder([
            { id: "arch", title: "Archived", body: "", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0, folderId: "f1", isArchived: true },
            { id: "del", title: "Deleted", body: "", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0, folderId: "f1",
              deletedAt: "2024-05-20T10:00:00.000" },
        ])
        compare(t.list.count, 0)
        const empty = findChild(t.screen, "emptyState")
        verify(empty.visible)
        compare(findChild(empty, "emptyTitle").text, "No notes in this folder")
        compare(findChild(empty, "emptySubtitle").text, "Tap + New Note to add one")
        compare(findChild(t.screen, "folderTitle").text, "Work")
        compare(findChild(t.screen, "folderCount").text, "0 notes")
        // Colour 12 draws palette entry 2; the floating button takes it too.
        compare(String(findChild(t.screen, "folderAppBarBackground").color), "#6bcb77")
        compare(findChild(t.screen, "editFolderButton").ToolTip.text, "Edit folder")
    }

    function test_newNoteJoinsTheFolder_data() {
        return [ { tag: "button", byKey: false }, { tag: "Ctrl+N", byKey: true } ]
    }

    function test_newNoteJoinsTheFolder(data) {
        const t = openFolder(twoNotes)
        compare(idsShown(t.list), "a,b")
        compare(findChild(t.screen, "folderCount").text, "2 notes")
        if (data.byKey)
            keyClick(Qt.Key_N, Qt.ControlModifier)
        else
            mouseClick(findChild(t.screen, "newNoteButton"))
        const editor = waitForTop(t.window, "NoteEditorScreen")
        compare(editor.initialFolderId, "f1")
        compare(editor.noteCount, 2)
        tryVerify(() => findChild(editor, "titleField").activeFocus)
        typeText("Gamma")
        keyClick(Qt.Key_Escape) // leaving saves a note with a title
        waitForTop(t.window, "FolderNotesScreen")
        tryCompare(t.list, "count", 3)
        compare(findChild(t.screen, "folderCount").text, "3 notes")
        const created = t.list.itemAtIndex(0)
        compare(created.displayTitle, "Gamma")
        compare(storedNote(created.noteId).folderId, "f1")
        compare(t.closed.count, 0)
    }

    function test_keyboardOpensAndCloses_data() {
        return [
            { tag: "Escape", key: Qt.Key_Escape, modifiers: Qt.NoModifier },
            { tag: "Alt+Left", key: Qt.Key_Left, modifiers: Qt.AltModifier },
        ]
    }

    function test_keyboardOpensAndCloses(data) {
        const t = openFolder(twoNotes)
        verify(t.list.activeFocus)
        keyClick(Qt.Key_Down)
        compare(t.list.currentIndex, 1)
        keyClick(Qt.Key_Return)
        const editor = waitForTop(t.window, "NoteEditorScreen")
        compare(editor.state.title, "Beta")
        keyClick(Qt.Key_Escape)
        waitForTop(t.window, "FolderNotesScreen")
        compare(t.closed.count, 0)

        keyClick(data.key, data.modifiers)
        waitForTop(t.window, "HomeScreen")
        compare(t.closed.count, 1)
    }

    // Drags with the mouse in small steps, as a hand would.
    function dragRow(row, dx) {
        const x = row.width / 2, y = row.height / 2
        mousePress(row, x, y)
        for (let i = 1; i <= 8; ++i)
            mouseMove(row, x + dx * i / 8, y, 10)
        mouseRelease(row, x + dx, y)
    }

    function test_noteActions_data() {
        return [
            { tag: "drag right archives", drag: 0.6, shown: "a", stored: n => n.isArchived === true },
            { tag: "drag left deletes", drag: -0.6, shown: "a", stored: n => !!n.deletedAt },
            { tag: "menu pins", menuItem: 0, shown: "b,a", stored: n => n.isPinned === true },
            { tag: "menu archives", menuItem: 1, shown: "a", stored: n => n.isArchived === true },
            { tag: "Menu key deletes", menuKey: true, menuItem: 2, shown: "a", stored: n => !!n.deletedAt },
        ]
    }

    function test_noteActions(data) {
        const t = openFolder(twoNotes, { view_mode: 1 })
        const row = t.list.itemAtIndex(1)
        compare(row.noteId, "b")
        if (data.drag !== undefined) {
            dragRow(row, row.width * data.drag)
        } else {
            if (data.menuKey) {
                keyClick(Qt.Key_Down)
                keyClick(Qt.Key_Menu)
            } else {
                mouseClick(row, 40, 20, Qt.RightButton)
            }
            const menu = findChild(t.screen, "noteMenu")
            tryCompare(menu, "opened", true)
            mouseClick(menu.itemAt(data.menuItem))
        }
        tryVerify(() => idsShown(t.list) === data.shown)
        tryVerify(() => data.stored(storedNote("b")))
        compare(stack(t.window).currentItem, t.screen) // nothing opened on the way
    }

    function test_renameThroughTheSheet_data() {
        return [
            { tag: "Enter saves", text: "  Office ", key: Qt.Key_Return, title: "Office", open: false },
            { tag: "Escape cancels", text: "Office", key: Qt.Key_Escape, title: "Work", open: false },
            { tag: "blank is refused", text: "   ", key: Qt.Key_Return, title: "Work", open: true,
              message: "Folder name cannot be empty" },
        ]
    }

    function test_renameThroughTheSheet(data) {
        const t = openFolder(twoNotes)
        mouseClick(findChild(t.screen, "editFolderButton"))
        const sheet = findChild(t.screen, "folderEditSheet")
        tryCompare(sheet, "opened", true)
        compare(findChild(sheet.contentItem, "folderSheetTitle").text, "Edit Folder")
        compare(findChild(sheet.contentItem, "folderSubmitButton").text, "Save")
        const field = sheet.nameField
        tryCompare(field, "activeFocus", true)
        compare(field.text, "Work")
        // Colour 12 is kept as stored: no swatch is selected until one is tapped.
        for (let i = 0; i < 10; ++i)
            verify(!findChild(sheet.contentItem, "folderColour_" + i).isSelected, "swatch " + i)

        keyClick(Qt.Key_A, Qt.ControlModifier)
        typeText(data.text)
        keyClick(data.key)
        if (data.open) {
            tryCompare(findChild(sheet.messages, "snackBar"), "text", data.message)
            verify(sheet.opened)
            compare(field.text, data.text) // the sheet keeps its contents
            keyClick(Qt.Key_Escape)
        }
        tryCompare(sheet, "visible", false)
        compare(stack(t.window).currentItem, t.screen) // Escape closed only the sheet
        compare(findChild(t.screen, "folderTitle").text, data.title)
        tryVerify(() => storedFolder(t.app).name === data.title)
        compare(storedFolder(t.app).isLocked, true)
        compare(storedFolder(t.app).colorIndex, 12)
        compare(t.closed.count, 0)
    }

    function test_recolourThroughTheSheet() {
        const t = openFolder(twoNotes)
        mouseClick(findChild(t.screen, "editFolderButton"))
        const sheet = findChild(t.screen, "folderEditSheet")
        tryCompare(sheet, "opened", true)
        const swatch = findChild(sheet.contentItem, "folderColour_5")
        mouseClick(swatch)
        verify(swatch.isSelected)
        mouseClick(findChild(sheet.contentItem, "folderSubmitButton"))
        tryCompare(sheet, "visible", false)
        tryCompare(findChild(t.screen, "folderAppBarBackground"), "color", Qt.color(Theme.palette[5]))
        compare(findChild(t.screen, "newNoteButton").Material.background, Qt.color(Theme.palette[5]))
        tryVerify(() => storedFolder(t.app).colorIndex === 5)
        compare(storedFolder(t.app).name, "Work")

        // Opened again after a tap and a cancel, it shows the stored colour again.
        mouseClick(findChild(t.screen, "editFolderButton"))
        tryCompare(sheet, "opened", true)
        mouseClick(findChild(sheet.contentItem, "folderColour_1"))
        keyClick(Qt.Key_Escape)
        tryCompare(sheet, "visible", false)
        mouseClick(findChild(t.screen, "editFolderButton"))
        tryCompare(sheet, "opened", true)
        verify(findChild(sheet.contentItem, "folderColour_5").isSelected)
        verify(!findChild(sheet.contentItem, "folderColour_1").isSelected)
    }
}
