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

    function test_emptyTitleIsRefusedBySaveAndDroppedOnLeave() {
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
}
