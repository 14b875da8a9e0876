import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "Editor"
    when: windowShown

    function createWindow(prefs) {
        const app = fixture.createApp(prefs)
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        waitForRendering(window.contentItem)
        return window
    }

    function stack(window) { return findChild(window.contentItem, "navigationStack") }

    function openNewNote(window) {
        // Keys reach only the active window; under load it activates late.
        window.requestActivate()
        tryCompare(window, "active", true)
        tryCompare(stack(window), "busy", false)
        keyClick(Qt.Key_N, Qt.ControlModifier)
        tryVerify(() => stack(window).currentItem.objectName === "NoteEditorScreen")
        const editor = stack(window).currentItem
        tryCompare(stack(window), "busy", false)
        waitForRendering(editor)
        return editor
    }

    function test_typeTickAndLeave() {
        const window = createWindow({ has_seen_splash: true, onboarding_complete: true })
        window.requestActivate()
        tryCompare(window, "active", true)
        const editor = openNewNote(window)
        const title = findChild(editor, "titleField")
        verify(title.activeFocus)
        for (const ch of "shop") keyClick(ch)
        compare(editor.state.title, "shop")

        const body = findChild(editor, "bodyArea")
        mouseClick(body, 40, 20)
        tryVerify(() => body.activeFocus)
        mouseClick(findChild(editor, "checklistButton"))
        for (const ch of "milk")
            keyClick(ch)
        compare(findChild(editor, "countsLabel").text, "2 words · 8 characters")

        // Tick the box, drawn left of the line's text.
        const r = body.positionToRectangle(0)
        mouseClick(body, r.x - 10, r.y + r.height / 2)
        tryVerify(() => editor.state.isDirty)

        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        const stored = JSON.parse(fixture.storedNotes())
        compare(stored.length, 1)
        compare(stored[0].title, "shop")
        const ops = JSON.parse(stored[0].body)
        compare(JSON.stringify(ops), JSON.stringify([
            { insert: "milk", attributes: { strike: true } },
            { insert: "\n", attributes: { list: "checked" } }]))
        const list = findChild(stack(window).currentItem, "noteList")
        tryCompare(list, "count", 1)
    }

    function test_emptyTitleIsRefusedBySaveAndDroppedOnLeaveWhenAsked() {
        const window = createWindow({ has_seen_splash: true })
        window.requestActivate()
        const editor = openNewNote(window)
        const body = findChild(editor, "bodyArea")
        mouseClick(body, 40, 20)
        keyClick("x")
        keyClick(Qt.Key_S, Qt.ControlModifier)
        const host = findChild(window.contentItem, "snackBarHost") || findChild(window, "snackBarHost")
        verify(host)
        tryVerify(() => host.current !== null && host.current.text === "Title cannot be empty")
        compare(stack(window).currentItem, editor) // stays
        keyClick(Qt.Key_Escape) // asks about the untitled words; Escape again drops them
        tryCompare(findChild(editor, "untitledDialog"), "opened", true)
        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        compare(JSON.parse(fixture.storedNotes()).length, 0) // the home screen's purge wrote an empty list
    }

    function test_deleteAsksAndCancelChangesNothing() {
        const window = createWindow({ has_seen_splash: true, notes: JSON.stringify([{
            id: "1", title: "Keep me", body: "text", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 1 }]) })
        window.requestActivate()
        const home = stack(window).currentItem
        const list = findChild(home, "noteList")
        tryCompare(list, "count", 1)
        tryVerify(() => list.itemAtIndex(0) !== null)
        waitForRendering(list)
        mouseClick(list.itemAtIndex(0))
        tryVerify(() => stack(window).currentItem.objectName === "NoteEditorScreen")
        const editor = stack(window).currentItem
        tryCompare(stack(window), "busy", false)
        editor.state.requestDelete()
        const dialog = findChild(editor, "deleteDialog")
        verify(dialog)
        tryVerify(() => dialog.opened)
        keyClick(Qt.Key_Escape) // dismissing counts as Cancel, and does not leave the editor
        tryVerify(() => !dialog.visible)
        compare(stack(window).currentItem, editor)
        editor.state.requestDelete()
        tryVerify(() => dialog.opened)
        mouseClick(findChild(dialog, "confirmAction"))
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        const stored = JSON.parse(fixture.storedNotes())
        verify(stored[0].deletedAt !== null)
        tryCompare(findChild(stack(window).currentItem, "noteList"), "count", 0)
    }

    readonly property string folders12: JSON.stringify(Array.from({ length: 12 }, (_, i) => ({
        id: "f" + i, name: "Folder " + i, colorIndex: i })))

    function openStoredNote(window, index) {
        window.requestActivate()
        tryCompare(window, "active", true)
        const list = findChild(stack(window).currentItem, "noteList")
        tryVerify(() => list.itemAtIndex(index || 0) !== null)
        waitForRendering(list)
        mouseClick(list.itemAtIndex(index || 0))
        tryVerify(() => stack(window).currentItem.objectName === "NoteEditorScreen")
        const editor = stack(window).currentItem
        tryCompare(stack(window), "busy", false)
        waitForRendering(editor)
        return editor
    }

    function pixelOf(item, x, y) {
        const image = grabImage(item)
        return image.pixel(x, y)
    }

    function test_appBarKeepsTheNoteColour_data() {
        return [
            { tag: "light, typing", theme: 1, act: "type" },
            { tag: "dark, typing", theme: 2, act: "type" },
            { tag: "light, tag added", theme: 1, act: "tag" },
            { tag: "dark, colour picked", theme: 2, act: "colour" },
        ]
    }

    function test_appBarKeepsTheNoteColour(data) {
        const window = createWindow({ has_seen_splash: true, theme_mode: data.theme, notes: JSON.stringify([{
            id: "1", title: "Red", body: "text", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0 }]) })
        const editor = openStoredNote(window)
        const bar = findChild(editor, "editorAppBar")
        tryVerify(() => Qt.colorEqual(pixelOf(bar, 2, 2), "#FF6B6B"))
        let expected = "#FF6B6B"
        if (data.act === "type") {
            keyClick("x")
            tryVerify(() => editor.state.isDirty)
        } else if (data.act === "tag") {
            editor.state.addTag("work")
        } else {
            mouseClick(findChild(editor, "colourButton"))
            const sheet = findChild(editor, "colorSheet")
            tryCompare(sheet, "opened", true)
            mouseClick(findChild(sheet.contentItem, "colour_3"))
            tryCompare(sheet, "visible", false)
            expected = "#4D96FF"
        }
        wait(400) // past the colour animation
        waitForRendering(bar)
        verify(Qt.colorEqual(pixelOf(bar, 2, 2), expected), "bar is " + pixelOf(bar, 2, 2))
    }

    function test_folderPickerListsEveryFolder_data() {
        return [
            { tag: "2 folders", count: 2, height: 760 },
            { tag: "12 folders, short window", count: 12, height: 480 },
            { tag: "12 folders, tall window", count: 12, height: 1000 },
        ]
    }

    function test_folderPickerListsEveryFolder(data) {
        const folders = JSON.parse(folders12).slice(0, data.count)
        const window = createWindow({ has_seen_splash: true, folders: JSON.stringify(folders), notes: JSON.stringify([{
            id: "1", title: "Note", body: "text", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0, folderId: "f0" }]) })
        window.height = data.height
        const editor = openStoredNote(window)
        // The change must still be unsaved at the end: no auto-save in between on a slow machine.
        editor.state.autoSaveInterval = 10 * 60 * 1000
        tryCompare(findChild(editor, "folderChip"), "label", "Folder 0")
        mouseClick(findChild(editor, "folderChip"))
        const sheet = findChild(editor, "folderSheet")
        tryCompare(sheet, "opened", true)
        verify(sheet.height <= window.height)
        const last = "f" + (data.count - 1)
        for (let i = 0; i < data.count; ++i)
            verify(findChild(sheet.contentItem, "folderRow_f" + i), "row of folder " + i)
        const row = findChild(sheet.contentItem, "folderRow_" + last)
        const flick = findChild(sheet.contentItem, "sheetBody")
        flick.contentY = Math.max(0, flick.contentHeight - flick.height) // scrolled to the end
        waitForRendering(row)
        const p = row.mapToItem(window.contentItem, row.width / 2, row.height / 2)
        verify(p.y > 0 && p.y < window.height, "the last folder is on screen")
        mouseClick(row)
        tryCompare(sheet, "visible", false)
        compare(editor.state.folderId, last)
        compare(findChild(editor, "folderChip").label, "Folder " + (data.count - 1))
        verify(editor.state.isDirty)
    }

    // Words typed after Tab or Enter in the title go into the text, never to a chip.
    function test_tabOrEnterInTheTitleGoesOnToTheText_data() {
        return [
            { tag: "Tab", key: Qt.Key_Tab, modifiers: Qt.NoModifier },
            { tag: "Return", key: Qt.Key_Return, modifiers: Qt.NoModifier },
            { tag: "keypad Enter", key: Qt.Key_Enter, modifiers: Qt.KeypadModifier },
        ]
    }

    function test_tabOrEnterInTheTitleGoesOnToTheText(data) {
        const window = createWindow({ has_seen_splash: true, onboarding_complete: true })
        const editor = openNewNote(window)
        const title = findChild(editor, "titleField")
        const body = findChild(editor, "bodyArea")
        verify(title.activeFocus)
        for (const ch of "Plan") keyClick(ch)
        keyClick(data.key, data.modifiers)
        verify(body.activeFocus, "focus is on " + window.activeFocusItem)
        for (const ch of "buy milk") keyClick(ch)
        verify(!findChild(editor, "folderSheet").visible)
        keyClick(Qt.Key_Backtab, Qt.ShiftModifier) // back to the title, its cursor at the end
        verify(title.activeFocus, "focus is on " + window.activeFocusItem)
        keyClick("s")
        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        const stored = JSON.parse(fixture.storedNotes())
        compare(stored[0].title, "Plans")
        compare(stored[0].body, JSON.stringify([{ insert: "buy milk\n" }]))
    }

    // Tab in the text types a tab; the chips sit between the app bar and the title in the
    // keyboard order, reached from the text by Shift+Tab past the title.
    function test_chipsComeBeforeTheTitleInTheKeyboardOrder() {
        const window = createWindow({ has_seen_splash: true, notes: JSON.stringify([{
            id: "1", title: "Trip", body: "pack", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0, tags: ["work"] }]) })
        const editor = openStoredNote(window)
        const body = findChild(editor, "bodyArea")
        tryVerify(() => body.activeFocus)
        const backward = ["titleField", "addTagChip", "Remove tag work", "folderChip", "saveButton"]
        const name = (item) => item.objectName !== "" ? item.objectName : item.Accessible.name
        for (const expected of backward) {
            keyClick(Qt.Key_Backtab, Qt.ShiftModifier)
            compare(name(window.activeFocusItem), expected)
        }
        for (const expected of backward.slice(0, -1).reverse().concat(["bodyArea"])) {
            keyClick(Qt.Key_Tab)
            compare(name(window.activeFocusItem), expected)
        }
        keyClick(Qt.Key_Tab)
        verify(body.activeFocus)
        compare(body.getText(0, body.length), "pack\t")
    }

    // A tick and the strike it brings are one step for undo and redo, as auto-save sees them.
    function test_oneUndoTakesBackATickWithItsStrike() {
        const window = createWindow({ has_seen_splash: true, onboarding_complete: true })
        const editor = openNewNote(window)
        editor.state.autoSaveInterval = 50
        for (const ch of "shop") keyClick(ch)
        keyClick(Qt.Key_Tab)
        const body = findChild(editor, "bodyArea")
        verify(body.activeFocus)
        mouseClick(findChild(editor, "checklistButton"))
        for (const ch of "milk") keyClick(ch)
        const unticked = JSON.stringify([{ insert: "milk" }, { insert: "\n", attributes: { list: "unchecked" } }])
        const ticked = JSON.stringify([{ insert: "milk", attributes: { strike: true } },
                                       { insert: "\n", attributes: { list: "checked" } }])
        // Each change is written by auto-save before the next key.
        const saved = (body) => {
            tryVerify(() => !editor.state.isDirty)
            compare(JSON.parse(fixture.storedNotes())[0].body, body)
        }
        saved(unticked)
        const r = body.positionToRectangle(0)
        mouseClick(body, r.x - 10, r.y + r.height / 2)
        saved(ticked)
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        saved(unticked)
        keyClick(Qt.Key_Z, Qt.ControlModifier | Qt.ShiftModifier)
        saved(ticked)
        // So is a ticked line made a bullet, which loses its strike.
        mouseClick(findChild(editor, "bulletButton"))
        saved(JSON.stringify([{ insert: "milk" }, { insert: "\n", attributes: { list: "bullet" } }]))
        keyClick(Qt.Key_Z, Qt.ControlModifier)
        saved(ticked)
    }

    function test_boldAndItalicAtACollapsedCursor() {
        const window = createWindow({ has_seen_splash: true })
        const editor = openNewNote(window)
        keyClick("t")
        const body = findChild(editor, "bodyArea")
        mouseClick(body, 40, 20)
        tryVerify(() => body.activeFocus)
        const bold = findChild(editor, "boldButton")
        const italic = findChild(editor, "italicButton")
        verify(!bold.checked)
        keyClick(Qt.Key_B, Qt.ControlModifier)
        verify(bold.checked) // shows what will be typed next
        for (const ch of "ab") keyClick(ch)
        verify(bold.checked)
        keyClick(Qt.Key_B, Qt.ControlModifier) // and switches it off again
        verify(!bold.checked)
        for (const ch of "cd") keyClick(ch)
        mouseClick(italic)
        verify(italic.checked)
        keyClick("e")
        mouseClick(italic)
        keyClick("f")
        verify(!bold.checked && !italic.checked)
        keyClick(Qt.Key_Left)
        verify(italic.checked) // the format of the text before the cursor: "e"
        keyClick(Qt.Key_Left)
        verify(!italic.checked && !bold.checked) // "d"

        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        const stored = JSON.parse(fixture.storedNotes())
        compare(stored[0].body, JSON.stringify([
            { insert: "ab", attributes: { bold: true } }, { insert: "cd" },
            { insert: "e", attributes: { italic: true } }, { insert: "f\n" }]))
    }

    function test_enterOnAnEmptyListLineEndsTheList_data() {
        return [ { tag: "bullets", button: "bulletButton", list: "bullet" },
                 { tag: "checklist", button: "checklistButton", list: "unchecked" } ]
    }

    function test_enterOnAnEmptyListLineEndsTheList(data) {
        const window = createWindow({ has_seen_splash: true })
        const editor = openNewNote(window)
        keyClick("t")
        const body = findChild(editor, "bodyArea")
        mouseClick(body, 40, 20)
        mouseClick(findChild(editor, data.button))
        keyClick("a")
        keyClick(Qt.Key_Return)
        keyClick(Qt.Key_Return) // on the new, empty item
        keyClick("b")
        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        compare(JSON.parse(fixture.storedNotes())[0].body, JSON.stringify([
            { insert: "a" }, { insert: "\n", attributes: { list: data.list } }, { insert: "b\n" }]))
    }

    function test_openingANoteTypesAtTheEndOfItsBody() {
        const window = createWindow({ has_seen_splash: true, notes: JSON.stringify([{
            id: "1", title: "Hello", body: "one\ntwo", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0 }]) })
        const editor = openStoredNote(window)
        tryVerify(() => findChild(editor, "bodyArea").activeFocus)
        keyClick("!")
        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        compare(JSON.parse(fixture.storedNotes())[0].body, JSON.stringify([{ insert: "one\ntwo!\n" }]))
    }

    function test_leavingWithoutATitleAsks_data() {
        return [
            { tag: "keep editing, then discard", keep: true },
            { tag: "Escape again discards", keep: false },
        ]
    }

    function test_leavingWithoutATitleAsks(data) {
        const original = { id: "1", title: "Keep me", body: "text", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 1 }
        const window = createWindow({ has_seen_splash: true, notes: JSON.stringify([original]) })
        const editor = openStoredNote(window)
        keyClick("!")
        const title = findChild(editor, "titleField")
        mouseClick(title)
        keyClick(Qt.Key_A, Qt.ControlModifier)
        keyClick(Qt.Key_Delete)
        compare(editor.state.title, "")
        keyClick(Qt.Key_Escape)
        const dialog = findChild(editor, "untitledDialog")
        tryCompare(dialog, "opened", true)
        compare(dialog.text, "This note has no title.")
        compare(stack(window).currentItem, editor)
        if (data.keep) {
            mouseClick(findChild(dialog, "confirmCancel"))
            tryCompare(dialog, "visible", false)
            compare(stack(window).currentItem, editor)
            compare(editor.state.title, "")
            keyClick(Qt.Key_Escape)
            tryCompare(dialog, "opened", true)
            compare(findChild(dialog, "confirmAction").text, "Discard changes")
            mouseClick(findChild(dialog, "confirmAction"))
        } else {
            keyClick(Qt.Key_Escape)
        }
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        const stored = JSON.parse(fixture.storedNotes())
        compare(stored[0].title, "Keep me")
        compare(stored[0].body, "text")
    }

    function test_dialogButtonsKeepTheirCase() {
        const window = createWindow({ has_seen_splash: true })
        const editor = openNewNote(window)
        mouseClick(findChild(editor, "addTagChip"))
        const dialog = findChild(editor, "tagDialog")
        tryCompare(dialog, "opened", true)
        const add = findChild(dialog, "tagAddButton")
        compare(add.text, "Add")
        compare(add.font.capitalization, Font.MixedCase)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }

    // Ctrl+V brings text with its bold, not the picture: nothing is fetched from its address.
    function test_pasteKeepsOnlyWhatANoteHolds() {
        const port = fixture.startWatchedServer()
        const window = createWindow({ has_seen_splash: true, onboarding_complete: true })
        const editor = openNewNote(window)
        for (const ch of "Paste") keyClick(ch)
        const body = findChild(editor, "bodyArea")
        mouseClick(body, 40, 20)
        tryVerify(() => body.activeFocus)
        fixture.setClipboard("<ol><li><b>milk</b><img src='http://127.0.0.1:" + port + "/x.png' width='40' height='40'></li><li>eggs</li></ol>",
                             "milk eggs")
        keyClick(Qt.Key_V, Qt.ControlModifier)
        waitForRendering(editor)
        wait(300)
        compare(fixture.watchedConnections(), 0)
        compare(body.cursorPosition, body.length)
        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        const stored = JSON.parse(fixture.storedNotes())
        compare(JSON.stringify(JSON.parse(stored[0].body)), JSON.stringify([
            { insert: "milk", attributes: { bold: true } },
            { insert: "\n", attributes: { list: "bullet" } },
            { insert: "eggs" },
            { insert: "\n", attributes: { list: "bullet" } }]))
    }
}
