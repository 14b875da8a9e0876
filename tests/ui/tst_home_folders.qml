import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

// The folders view of the home screen, driven by mouse and keyboard.
TestCase {
    id: testCase
    name: "HomeFolders"
    when: windowShown

    function createHome(notes, folders) {
        const app = fixture.createApp({ has_seen_splash: true, onboarding_complete: true,
                                        notes: JSON.stringify(notes), folders: JSON.stringify(folders) })
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        window.requestActivate()
        tryCompare(window, "active", true)
        const home = stack(window).currentItem
        tryCompare(home.state, "isLoading", false)
        return { window: window, home: home }
    }
    function stack(window) { return findChild(window.contentItem, "navigationStack") }
    function waitForTop(window, name) {
        tryVerify(() => stack(window).currentItem.objectName === name, 5000, "waiting for " + name)
        tryCompare(stack(window), "busy", false)
        return stack(window).currentItem
    }
    function showFolders(t) {
        const toggle = findChild(t.home, "foldersButton")
        compare(toggle.ToolTip.text, "Show folders")
        mouseClick(toggle)
        tryCompare(t.home.state, "showFolders", true)
        compare(toggle.ToolTip.text, "Show notes")
        compare(findChild(t.home, "newNoteButton").text, "New Folder")
        verify(!findChild(t.home, "viewModeButton").visible)
        verify(!findChild(t.home, "sortButton").visible)
        // The cards are made when the grid is shown: wait for them to be laid out.
        const grid = findChild(t.home, "folderGrid")
        waitForRendering(grid)
        return grid
    }

    function test_createAFolderOpenItAndWriteInside() {
        const t = createHome([], [])
        const grid = showFolders(t)
        verify(findChild(t.home, "foldersEmptyState").visible)

        mouseClick(findChild(t.home, "newNoteButton"))
        const sheet = findChild(t.home, "folderEditSheet")
        tryCompare(sheet, "opened", true)
        tryVerify(() => sheet.nameField.activeFocus)
        keyClick(Qt.Key_Return) // blank: refused, the sheet stays
        compare(sheet.opened, true)
        for (const ch of "  Trips ")
            keyClick(ch)
        keyClick(Qt.Key_Return)
        tryCompare(sheet, "visible", false)
        tryCompare(grid, "count", 1)
        const stored = JSON.parse(fixture.storedFolders())
        compare(stored[0].name, "Trips")

        const card = findChild(grid, "folderCard_" + stored[0].id)
        tryCompare(findChild(card, "folderCount"), "text", "0 notes")
        mouseClick(card)
        const folderScreen = waitForTop(t.window, "FolderNotesScreen")
        keyClick(Qt.Key_N, Qt.ControlModifier)
        const editor = waitForTop(t.window, "NoteEditorScreen")
        for (const ch of "Lisbon")
            keyClick(ch)
        keyClick(Qt.Key_Escape) // saves and leaves
        waitForTop(t.window, "FolderNotesScreen")
        keyClick(Qt.Key_Escape)
        waitForTop(t.window, "HomeScreen")
        tryCompare(findChild(findChild(grid, "folderCard_" + stored[0].id), "folderCount"), "text", "1 note")
        compare(JSON.parse(fixture.storedNotes())[0].folderId, stored[0].id)
    }

    function test_folderMenu_data() {
        return [
            { tag: "rename keeps the lock", item: "folderRename" },
            { tag: "delete moves the notes out", item: "folderDelete" },
        ]
    }

    function test_folderMenu(data) {
        const t = createHome([{ id: "n", title: "Inside", body: "", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0, folderId: "f" }],
                             [{ id: "f", name: "Box", colorIndex: 12, isLocked: true }])
        const grid = showFolders(t)
        tryCompare(grid, "count", 1)
        const card = findChild(grid, "folderCard_f")
        tryCompare(findChild(card, "folderCount"), "text", "1 note")
        verify(findChild(card, "folderLockBadge").visible)
        mouseClick(card, card.width / 2, card.height / 2, Qt.RightButton)
        const menu = findChild(card, "folderMenu")
        tryCompare(menu, "opened", true)
        compare(findChild(menu.contentItem, "folderLock").text, "Unlock folder")
        mouseClick(findChild(menu.contentItem, data.item))
        if (data.item === "folderRename") {
            const sheet = findChild(t.home, "folderEditSheet")
            tryCompare(sheet, "opened", true)
            tryVerify(() => sheet.nameField.activeFocus)
            keyClick(Qt.Key_A, Qt.ControlModifier)
            for (const ch of "Crate")
                keyClick(ch)
            keyClick(Qt.Key_Return)
            tryVerify(() => JSON.parse(fixture.storedFolders())[0].name === "Crate")
            const folder = JSON.parse(fixture.storedFolders())[0]
            compare(folder.isLocked, true)
            compare(folder.colorIndex, 12) // kept as stored
        } else {
            const dialog = findChild(t.home, "folderDeleteDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Delete \"Box\"?")
            mouseClick(findChild(dialog, "confirmAction"))
            tryCompare(grid, "count", 0)
            compare(JSON.parse(fixture.storedFolders()).length, 0)
            compare(JSON.parse(fixture.storedNotes())[0].folderId, null)
        }
    }

    function test_keyboardInTheGrid() {
        const t = createHome([], [{ id: "a", name: "A", colorIndex: 0 }, { id: "b", name: "B", colorIndex: 1 }])
        const grid = showFolders(t)
        tryCompare(grid, "count", 2)
        tryVerify(() => grid.activeFocus)
        keyClick(Qt.Key_Right)
        compare(grid.currentIndex, 1)
        keyClick(Qt.Key_Return)
        const folderScreen = waitForTop(t.window, "FolderNotesScreen")
        compare(findChild(folderScreen, "folderTitle").text, "B")
    }

    // A right-click (or the Menu key) opens the card's menu and nothing else: the folder
    // stays closed, so Escape closes the menu and its entries act on the home screen.
    function test_rightClickOpensOnlyTheMenu_data() {
        return [
            { tag: "right-click", locked: false },
            { tag: "right-click on a locked folder", locked: true },
            { tag: "menu key", locked: false, key: true },
        ]
    }
    function test_rightClickOpensOnlyTheMenu(data) {
        const t = createHome([], [{ id: "f", name: "Box", colorIndex: 3, isLocked: data.locked }])
        const grid = showFolders(t)
        tryCompare(grid, "count", 1)
        const card = findChild(grid, "folderCard_f")
        const menu = findChild(card, "folderMenu")
        if (data.key) {
            tryVerify(() => grid.activeFocus)
            keyClick(Qt.Key_Menu)
        } else {
            mouseMove(card, card.width / 3, card.height / 2) // the pointer arrives, as a hand brings it
            mouseClick(card, card.width / 3, card.height / 2, Qt.RightButton)
        }
        tryCompare(menu, "opened", true)
        compare(stack(t.window).depth, 1)
        verify(!t.home.state.pinDialogs.pinPadOpen)
        keyClick(Qt.Key_Escape)
        tryCompare(menu, "visible", false)
        compare(stack(t.window).depth, 1)

        // Its Delete asks on the home screen.
        mouseClick(card, card.width / 3, card.height / 2, Qt.RightButton)
        tryCompare(menu, "opened", true)
        mouseClick(findChild(menu.contentItem, "folderDelete"))
        const dialog = findChild(t.home, "folderDeleteDialog")
        tryCompare(dialog, "opened", true)
        compare(stack(t.window).depth, 1)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(JSON.parse(fixture.storedFolders()).length, 1)
    }
}
