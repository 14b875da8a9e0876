import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "ArchiveScreens"
    when: windowShown

    // A local time `minutesAgo` before now, as the store writes deletedAt.
    function localTime(minutesAgo) {
        return Qt.formatDateTime(new Date(Date.now() - minutesAgo * 60000), "yyyy-MM-ddTHH:mm:ss.zzz")
    }
    function archivedNote(id, title) {
        return { id: id, title: title, body: "body of " + id, lastEdited: "2024-05-03T10:00:00.000", colorIndex: 3, isArchived: true }
    }
    function deletedNote(id, title, minutesAgo) {
        return { id: id, title: title, body: "body of " + id, lastEdited: "2024-05-03T10:00:00.000", colorIndex: 0, deletedAt: localTime(minutesAgo) }
    }
    readonly property var archivedNotes: [archivedNote("a", "Alpha"), archivedNote("b", "Beta"),
        { id: "n", title: "Active", body: "", lastEdited: "2024-05-03T10:00:00.000", colorIndex: 1 }]
    readonly property var deletedNotes: [deletedNote("x", "Old", 120), deletedNote("y", "Recent", 1),
        { id: "n", title: "Active", body: "", lastEdited: "2024-05-03T10:00:00.000", colorIndex: 1 }]

    function stack(window) { return findChild(window.contentItem, "navigationStack") }
    function storedNote(id) { return JSON.parse(fixture.storedNotes()).find(n => n.id === id) }

    // The real window at its home screen, with the named screen pushed on top as the
    // home screen pushes it.
    function openScreen(name, notes, prefs) {
        const all = Object.assign({ has_seen_splash: true, onboarding_complete: true, notes: JSON.stringify(notes) }, prefs || {})
        const app = fixture.createApp(all)
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        window.requestActivate()
        tryCompare(window, "active", true)
        const nav = stack(window)
        tryVerify(() => nav.currentItem && nav.currentItem.objectName === "HomeScreen")
        const home = nav.currentItem
        tryCompare(home.state, "isLoading", false)
        const screen = nav.push("qrc:/qt-project.org/imports/Nuvra/qml/screens/" + name + ".qml",
                                { app: app, settings: window.settings })
        verify(screen, name + " did not load")
        tryCompare(nav, "busy", false)
        tryCompare(screen.state, "isLoading", false)
        const list = findChild(screen, "noteList")
        tryVerify(() => list.count === 0 || list.itemAtIndex(0) !== null)
        waitForRendering(window.contentItem)
        return { window: window, home: home, screen: screen, list: list }
    }

    function idsShown(list) {
        const ids = []
        for (let i = 0; i < list.count; ++i) {
            const item = list.itemAtIndex(i)
            ids.push(item ? item.noteId : "?") // "?": not laid out yet
        }
        return ids.join(",")
    }

    // Drags with the mouse in small steps, as a hand would.
    function dragRow(row, dx) {
        const x = row.width / 2, y = row.height / 2
        mousePress(row, x, y)
        const steps = 8
        for (let i = 1; i <= steps; ++i)
            mouseMove(row, x + dx * i / steps, y, 10)
        mouseRelease(row, x + dx, y)
    }

    function chooseFromMenu(screen, row, itemName) {
        mouseClick(row, 40, 20, Qt.RightButton)
        const menu = findChild(screen, "noteMenu")
        tryCompare(menu, "opened", true)
        for (let i = 0; i < menu.count; ++i) {
            if (menu.itemAt(i).objectName === itemName) {
                mouseClick(menu.itemAt(i))
                return
            }
        }
        fail("no menu item " + itemName)
    }

    // The snack bar showing text, settled where a click can reach it.
    function waitForSnackBar(window, text) {
        tryCompare(findChild(window.contentItem, "snackBarText"), "text", text)
        tryCompare(findChild(window.contentItem, "snackBar"), "opacity", 1)
        waitForRendering(window.contentItem)
        return findChild(window.contentItem, "snackBarAction")
    }

    function test_archiveRestoreAndUndo_data() {
        return [
            { tag: "swipe right, Undo", menu: false, closeFirst: false },
            { tag: "menu Restore, Undo", menu: true, closeFirst: false },
            { tag: "swipe right, close the screen, Undo", menu: false, closeFirst: true },
        ]
    }

    function test_archiveRestoreAndUndo(data) {
        const t = openScreen("ArchiveScreen", archivedNotes)
        compare(idsShown(t.list), "a,b")
        const row = t.list.itemAtIndex(0)
        if (data.menu)
            chooseFromMenu(t.screen, row, "menuRestore")
        else
            dragRow(row, row.width * 0.6)
        tryVerify(() => idsShown(t.list) === "b")
        tryVerify(() => storedNote("a").isArchived === false)
        const undo = waitForSnackBar(t.window, "Note restored to Notes")
        verify(undo.visible)
        compare(undo.text, "Undo")
        compare(stack(t.window).currentItem, t.screen) // no editor opened on the way

        if (data.closeFirst) {
            const closed = signalSpy.createObject(testCase, { target: t.screen, signalName: "closed" })
            keyClick(Qt.Key_Escape)
            tryVerify(() => stack(t.window).currentItem === t.home)
            compare(closed.count, 1)
            watched = t.screen.state
            tryCompare(testCase, "watched", null) // the popped screen and its state are gone
        }
        mouseClick(undo)
        tryVerify(() => storedNote("a").isArchived === true)
        compare(storedNote("a").deletedAt, null)
        if (!data.closeFirst)
            tryVerify(() => idsShown(t.list) === "a,b")
    }

    // Turns null when the object it holds is destroyed.
    property var watched: null

    Component {
        id: signalSpy
        SignalSpy {}
    }

    function test_archiveDeleteAndUndo() {
        const t = openScreen("ArchiveScreen", archivedNotes)
        const row = t.list.itemAtIndex(1)
        dragRow(row, -row.width * 0.6)
        tryVerify(() => idsShown(t.list) === "a")
        tryVerify(() => storedNote("b").deletedAt !== null)
        mouseClick(waitForSnackBar(t.window, "Note moved to Recently Deleted"))
        tryVerify(() => idsShown(t.list) === "a,b")
        const back = storedNote("b")
        verify(back.isArchived === true && back.deletedAt === null)
    }

    // The home screen's overflow menu entry, as a user opens the screen; the screen.
    function openFromHome(window, itemName) {
        const nav = stack(window)
        const home = nav.currentItem
        mouseClick(findChild(home, "moreButton"))
        const menu = findChild(home, "moreMenu")
        tryCompare(menu, "opened", true)
        mouseClick(findChild(menu.contentItem, itemName))
        tryVerify(() => nav.currentItem !== home)
        tryCompare(nav, "busy", false)
        tryCompare(nav.currentItem.state, "isLoading", false)
        return nav.currentItem
    }

    // An Undo tapped after the Archive has closed changes the store; the screen shown then
    // shows that change too.
    function test_lateUndoReloadsTheShownScreen_data() {
        return [
            { tag: "restore, Undo on the home screen", swipe: 0.6, id: "a", message: "Note restored to Notes",
              shown: "home", before: true },
            { tag: "delete, Undo in Recently Deleted", swipe: -0.6, id: "a", message: "Note moved to Recently Deleted",
              shown: "RecentlyDeletedScreen", before: true },
            { tag: "restore, Undo in the Archive opened again", swipe: 0.6, id: "a", message: "Note restored to Notes",
              shown: "ArchiveScreen", before: false },
        ]
    }

    function test_lateUndoReloadsTheShownScreen(data) {
        const t = openScreen("ArchiveScreen", archivedNotes)
        stack(t.window).pop(StackView.Immediate)
        tryCompare(stack(t.window), "currentItem", t.home)
        const archive = openFromHome(t.window, "archiveMenuItem")
        let list = findChild(archive, "noteList")
        tryVerify(() => idsShown(list) === "a,b")
        const row = list.itemAtIndex(0)
        dragRow(row, row.width * data.swipe)
        tryVerify(() => idsShown(list) === "b")
        const undo = waitForSnackBar(t.window, data.message)
        keyClick(Qt.Key_Escape)
        tryCompare(stack(t.window), "currentItem", t.home)
        tryCompare(stack(t.window), "busy", false)

        let shown = t.home
        if (data.shown !== "home")
            shown = openFromHome(t.window, data.shown === "ArchiveScreen" ? "archiveMenuItem" : "recentlyDeletedMenuItem")
        list = findChild(shown, "noteList")
        tryVerify(() => idsShown(list).split(",").includes(data.id) === data.before)
        mouseClick(undo)
        tryVerify(() => storedNote("a").isArchived === true && storedNote("a").deletedAt === null)
        tryVerify(() => idsShown(list).split(",").includes(data.id) !== data.before)
    }

    // The Undo of a snack bar put away without it is freed; as is one that was used.
    function test_undoIsFreedWithItsSnackBar_data() {
        return [
            { tag: "close button", how: "close", closeFirst: false },
            { tag: "swiped away", how: "swipe", closeFirst: false },
            { tag: "close button after the screen closed", how: "close", closeFirst: true },
            { tag: "Undo", how: "undo", closeFirst: false },
        ]
    }

    function test_undoIsFreedWithItsSnackBar(data) {
        const t = openScreen("ArchiveScreen", archivedNotes)
        const requested = signalSpy.createObject(testCase, { target: t.screen.state, signalName: "snackBarRequested" })
        const row = t.list.itemAtIndex(0)
        dragRow(row, row.width * 0.6)
        const action = waitForSnackBar(t.window, "Note restored to Notes")
        compare(requested.count, 1)
        watched = requested.signalArguments[0][2]
        verify(watched !== null)
        if (data.closeFirst) {
            keyClick(Qt.Key_Escape)
            tryCompare(stack(t.window), "currentItem", t.home)
        }
        const bar = findChild(t.window.contentItem, "snackBar")
        if (data.how === "close") {
            mouseClick(findChild(bar, "snackBarClose"))
        } else if (data.how === "swipe") {
            const y = bar.height / 2
            mousePress(bar, 20, y)
            for (let i = 1; i <= 8; ++i)
                mouseMove(bar, 20 + bar.width * 0.6 * i / 8, y, 10)
            mouseRelease(bar, 20 + bar.width * 0.6, y)
        } else {
            mouseClick(action)
        }
        tryCompare(bar, "opacity", 0)
        tryCompare(testCase, "watched", null)
        verify(storedNote("a").isArchived === (data.how === "undo"))
    }

    function test_deleteForever_data() {
        return [
            { tag: "swipe left, Delete forever", menu: false, confirm: true },
            { tag: "swipe left, Cancel", menu: false, confirm: false },
            { tag: "menu, Delete forever", menu: true, confirm: true },
        ]
    }

    function test_deleteForever(data) {
        const t = openScreen("RecentlyDeletedScreen", deletedNotes)
        compare(idsShown(t.list), "y,x") // most recently deleted first
        const row = t.list.itemAtIndex(0)
        if (data.menu) {
            chooseFromMenu(t.screen, row, "menuDeleteForever")
        } else {
            dragRow(row, -row.width * 0.6)
            tryCompare(row, "offset", 0) // refused: the note slides back
        }
        const dialog = findChild(t.screen, "confirmDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, "Delete permanently?")
        compare(findChild(dialog.contentItem, "confirmText").text, "This cannot be undone.")
        const action = findChild(dialog.footer, "confirmAction")
        compare(action.text, "Delete forever")
        compare(idsShown(t.list), "y,x")
        mouseClick(data.confirm ? action : findChild(dialog.footer, "confirmCancel"))
        tryCompare(dialog, "visible", false)
        if (data.confirm) {
            tryVerify(() => idsShown(t.list) === "x")
            tryVerify(() => storedNote("y") === undefined)
        } else {
            compare(idsShown(t.list), "y,x")
            verify(storedNote("y").deletedAt !== null)
        }
        compare(findChild(t.window.contentItem, "snackBarText").text, "") // no snack bar follows
    }

    // A confirmation answers Escape as Cancel and shows which button has the focus, however
    // it was opened: a menu closing behind it must not take the keys away.
    function test_confirmationKeys_data() {
        return [
            { tag: "swipe left", open: "swipe", title: "Delete permanently?", id: "y" },
            { tag: "right-click menu", open: "menu", title: "Delete permanently?", id: "y" },
            { tag: "menu key", open: "menu key", title: "Delete permanently?", id: "y" },
            { tag: "Empty button", open: "empty", title: "Empty Recently Deleted?", id: "x" },
        ]
    }

    function test_confirmationKeys(data) {
        const t = openScreen("RecentlyDeletedScreen", deletedNotes)
        const before = fixture.storedNotes()
        const row = t.list.itemAtIndex(0)
        const menu = findChild(t.screen, "noteMenu")
        if (data.open === "swipe") {
            dragRow(row, -row.width * 0.6)
        } else if (data.open === "menu") {
            chooseFromMenu(t.screen, row, "menuDeleteForever")
        } else if (data.open === "menu key") {
            keyClick(Qt.Key_Menu)
            tryCompare(menu, "opened", true)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(menu.currentIndex, 1)
            keyClick(Qt.Key_Return)
        } else {
            mouseClick(findChild(t.screen, "emptyButton"))
        }
        const dialog = findChild(t.screen, "confirmDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.title, data.title)
        tryCompare(menu, "visible", false) // the menu has gone and given focus back
        waitForRendering(t.window.contentItem)
        answerWithKeys(t.window, dialog)
        compare(stack(t.window).currentItem, t.screen) // Escape closed the dialog only
        tryCompare(t.list, "activeFocus", true)
        compare(idsShown(t.list), "y,x")
        compare(fixture.storedNotes(), before)
    }

    // An open confirmation: the focus ring on Cancel, Tab between its two buttons, and
    // Escape as Cancel.
    function answerWithKeys(window, dialog) {
        waitForRendering(window.contentItem)
        const cancel = findChild(dialog.footer, "confirmCancel")
        tryVerify(() => cancel.activeFocus)
        verify(cancel.visualFocus)
        verify(findChild(cancel, "focusRing").visible)

        keyClick(Qt.Key_Tab) // Tab stays in the dialog
        verify(findChild(dialog.footer, "confirmAction").activeFocus)
        verify(findChild(dialog.footer, "confirmAction").visualFocus)
        keyClick(Qt.Key_Tab)
        verify(cancel.activeFocus)

        const cancelled = signalSpy.createObject(testCase, { target: dialog, signalName: "cancelled" })
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(cancelled.count, 1)
    }

    // The same for the home screen's folder delete, asked from a folder's menu.
    function test_folderDeleteConfirmationKeys() {
        const app = fixture.createApp({ has_seen_splash: true, onboarding_complete: true, notes: "[]",
                                        folders: JSON.stringify([{ id: "f", name: "Box", colorIndex: 0 }]) })
        const window = createTemporaryObject(Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml"),
                                             testCase, { app: app })
        window.requestActivate()
        tryCompare(window, "active", true)
        const nav = stack(window)
        tryVerify(() => nav.currentItem && nav.currentItem.objectName === "HomeScreen")
        const home = nav.currentItem
        tryCompare(home.state, "isLoading", false)
        mouseClick(findChild(home, "foldersButton"))
        tryCompare(home.state, "showFolders", true)
        const grid = findChild(home, "folderGrid")
        tryCompare(grid, "count", 1)
        waitForRendering(grid)
        tryVerify(() => grid.activeFocus)
        keyClick(Qt.Key_Menu)
        const menu = findChild(grid.itemAtIndex(0), "folderMenu")
        tryCompare(menu, "opened", true)
        for (let i = 0; i < 3; ++i)
            keyClick(Qt.Key_Down)
        compare(menu.itemAt(menu.currentIndex).objectName, "folderDelete")
        keyClick(Qt.Key_Return)
        const dialog = findChild(home, "folderDeleteDialog")
        tryCompare(dialog, "opened", true)
        tryCompare(menu, "visible", false)
        answerWithKeys(window, dialog)
        compare(JSON.parse(fixture.storedFolders()).length, 1)
        compare(nav.currentItem, home)
    }

    // A locked note opened from its menu asks for the PIN; the pad keeps the keys once
    // the menu has gone.
    function test_pinPadFromTheMenuTakesTheKeys_data() {
        return [ { tag: "the PIN opens the note", keys: "0420", opened: true },
                 { tag: "Escape cancels", keys: "", opened: false } ]
    }

    function test_pinPadFromTheMenuTakesTheKeys(data) {
        const locked = Object.assign(archivedNote("a", "Alpha"), { isLocked: true })
        const t = openScreen("ArchiveScreen", [locked, archivedNote("b", "Beta")], { app_pin: "0420" })
        chooseFromMenu(t.screen, t.list.itemAtIndex(0), "menuOpen")
        const pad = findChild(t.screen, "pinPad")
        tryCompare(pad, "opened", true)
        tryCompare(findChild(t.screen, "noteMenu"), "visible", false)
        waitForRendering(t.window.contentItem)
        if (data.opened) {
            for (const digit of data.keys)
                keyClick(digit)
            tryVerify(() => stack(t.window).currentItem.objectName === "NoteEditorScreen")
            tryCompare(stack(t.window), "busy", false)
            compare(stack(t.window).currentItem.state.title, "Alpha")
        } else {
            keyClick(Qt.Key_Escape)
            tryCompare(pad, "visible", false)
            compare(stack(t.window).currentItem, t.screen) // Escape closed the pad only
            tryCompare(t.list, "activeFocus", true)
        }
    }

    function test_restoreFromRecentlyDeleted() {
        const t = openScreen("RecentlyDeletedScreen", deletedNotes)
        const row = t.list.itemAtIndex(1)
        dragRow(row, row.width * 0.6)
        tryVerify(() => idsShown(t.list) === "y")
        verify(!waitForSnackBar(t.window, "Note restored to Notes").visible)
        tryVerify(() => storedNote("x").deletedAt === null)
        verify(storedNote("x").isArchived === false)
    }

    function test_emptyStatesAndTheEmptyButton_data() {
        return [
            { tag: "archive, none", screen: "ArchiveScreen", notes: [], title: "No archived notes",
              subtitle: "Swipe right on a note to archive it" },
            { tag: "recently deleted, none", screen: "RecentlyDeletedScreen", notes: [], title: "No deleted notes",
              subtitle: "Deleted notes are kept for 30 days" },
            { tag: "recently deleted, emptied", screen: "RecentlyDeletedScreen", notes: deletedNotes,
              title: "No deleted notes", subtitle: "Deleted notes are kept for 30 days" },
        ]
    }

    function test_emptyStatesAndTheEmptyButton(data) {
        const t = openScreen(data.screen, data.notes)
        const empty = findChild(t.screen, "emptyState")
        const button = findChild(t.screen, "emptyButton")
        if (data.notes.length > 0) {
            verify(!empty.visible)
            verify(button.visible)
            compare(button.text, "Empty")
            compare(findChild(t.screen, "purgeNotice").text, "Notes are permanently deleted after 30 days.")
            mouseClick(button)
            const dialog = findChild(t.screen, "confirmDialog")
            tryCompare(dialog, "opened", true)
            compare(dialog.title, "Empty Recently Deleted?")
            compare(findChild(dialog.contentItem, "confirmText").text,
                    "All notes in this folder will be permanently deleted. This cannot be undone.")
            const action = findChild(dialog.footer, "confirmAction")
            compare(action.text, "Empty")
            mouseClick(action)
            tryCompare(t.list, "count", 0)
            verify(storedNote("n") !== undefined && storedNote("x") === undefined && storedNote("y") === undefined)
        }
        tryVerify(() => empty.visible)
        compare(findChild(empty, "emptyTitle").text, data.title)
        compare(findChild(empty, "emptySubtitle").text, data.subtitle)
        verify(!t.list.visible)
        if (button)
            verify(!button.visible)
    }

    function test_cards_data() {
        return [
            { tag: "archive", screen: "ArchiveScreen", notes: archivedNotes, badge: "" },
            { tag: "recently deleted", screen: "RecentlyDeletedScreen", notes: deletedNotes, badge: "Deletes in 29 days" },
        ]
    }

    function test_cards(data) {
        const t = openScreen(data.screen, data.notes, { view_mode: 1 }) // cards whatever the view mode
        const row = t.list.itemAtIndex(0)
        verify(findChild(row, "cardTitle"))
        verify(!findChild(row, "pinToggle").visible)
        const badge = findChild(row, "cardBadge")
        compare(badge.visible, data.badge !== "")
        compare(badge.text, data.badge)
        compare(findChild(row, "cardDate").text, "May 3, 2024 · 10:00")
    }

    function test_keyboard_data() {
        return [ { tag: "Escape", key: Qt.Key_Escape, modifiers: Qt.NoModifier },
                 { tag: "Alt+Left", key: Qt.Key_Left, modifiers: Qt.AltModifier } ]
    }

    function test_keyboard(data) {
        const t = openScreen("ArchiveScreen", archivedNotes)
        verify(t.list.activeFocus)
        keyClick(Qt.Key_Down)
        compare(t.list.currentIndex, 1)
        verify(findChild(t.list.currentItem, "noteFace") && t.list.currentItem.showFocusRing)
        keyClick(Qt.Key_Return)
        tryVerify(() => stack(t.window).currentItem.objectName === "NoteEditorScreen")
        tryCompare(stack(t.window), "busy", false)
        compare(stack(t.window).currentItem.state.title, "Beta")
        keyClick(Qt.Key_Escape) // leaves the editor, not the Archive
        tryVerify(() => stack(t.window).currentItem === t.screen)
        tryCompare(stack(t.window), "busy", false)

        // The menu key opens the current note's menu; Escape then closes only the menu.
        keyClick(Qt.Key_Menu)
        const menu = findChild(t.screen, "noteMenu")
        tryCompare(menu, "opened", true)
        keyClick(Qt.Key_Escape)
        tryCompare(menu, "visible", false)
        compare(stack(t.window).currentItem, t.screen)

        const closed = signalSpy.createObject(testCase, { target: t.screen, signalName: "closed" })
        keyClick(data.key, data.modifiers)
        tryVerify(() => stack(t.window).currentItem === t.home)
        compare(closed.count, 1)
    }
}
