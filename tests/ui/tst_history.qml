import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "VersionHistory"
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

    function openStoredNote(window) {
        window.requestActivate()
        tryCompare(window, "active", true)
        const list = findChild(stack(window).currentItem, "noteList")
        tryVerify(() => list.itemAtIndex(0) !== null)
        waitForRendering(list)
        mouseClick(list.itemAtIndex(0))
        tryVerify(() => stack(window).currentItem.objectName === "NoteEditorScreen")
        const editor = stack(window).currentItem
        tryCompare(stack(window), "busy", false)
        waitForRendering(editor)
        return editor
    }

    function bodyText(editor) {
        const body = findChild(editor, "bodyArea")
        return body.getText(0, body.length)
    }

    // The stored note's title and text, once on disk.
    function stored() {
        const note = JSON.parse(fixture.storedNotes())[0]
        const text = JSON.parse(note.body).map(op => op.insert).join("").replace(/\n$/, "")
        return note.title + "|" + text
    }

    function saved(editor) {
        tryVerify(() => !editor.state.isDirty && !editor.state.isSaving)
    }

    function openHistory(editor) {
        mouseClick(findChild(editor, "moreButton"))
        const item = findChild(editor, "historyMenuItem")
        verify(item)
        tryVerify(() => item.visible && item.width > 0)
        waitForRendering(item)
        mouseClick(item)
        const dialog = findChild(editor, "historyDialog")
        tryCompare(dialog, "opened", true)
        const list = findChild(dialog, "historyList")
        tryVerify(() => list.activeFocus)
        return dialog
    }

    function rowNames(list) {
        const names = []
        for (let i = 0; i < list.count; ++i) {
            const row = list.itemAtIndex(i)
            names.push(row ? row.Accessible.name : "")
        }
        return names
    }

    function test_restoreFromTheMenu() {
        const window = createWindow({ has_seen_splash: true, notes: JSON.stringify([{
            id: "1", title: "Plan", body: "first draft", lastEdited: "2027-01-04T09:00:00.000", colorIndex: 2 }]) })
        const editor = openStoredNote(window)
        editor.state.autoSaveInterval = 100

        // An edit of text and title: the note as stored is kept as a version.
        for (const ch of " more") keyClick(ch)
        const title = findChild(editor, "titleField")
        mouseClick(title, title.width - 4, title.height / 2)
        keyClick(Qt.Key_End)
        for (const ch of " B") keyClick(ch)
        saved(editor)
        compare(stored(), "Plan B|first draft more")

        let dialog = openHistory(editor)
        let list = findChild(dialog, "historyList")
        tryCompare(list, "count", 1)
        verify(/^Version of [A-Z][a-z]{2} \d{1,2}, \d{4} · \d{2}:\d{2}, kept while editing$/.test(rowNames(list)[0]),
               rowNames(list)[0])
        compare(findChild(dialog, "historyPreview").text, "first draft")
        compare(findChild(dialog, "historyPreviewTitle").text, "Plan")

        // Enter restores the selected version as an edit of its own.
        keyClick(Qt.Key_Return)
        tryCompare(dialog, "visible", false)
        compare(bodyText(editor), "first draft")
        compare(title.text, "Plan")
        saved(editor)
        compare(stored(), "Plan|first draft")

        // What the editor showed before the restore is now a version too.
        dialog = openHistory(editor)
        list = findChild(dialog, "historyList")
        tryCompare(list, "count", 2)
        verify(rowNames(list)[0].endsWith(", kept before restoring a version"), rowNames(list)[0])
        verify(rowNames(list)[1].endsWith(", kept while editing"), rowNames(list)[1])
        const preview = findChild(dialog, "historyPreview")
        compare(preview.text, "first draft more")
        keyClick(Qt.Key_Down)
        compare(list.currentIndex, 1)
        compare(preview.text, "first draft")
        keyClick(Qt.Key_Up)
        compare(preview.text, "first draft more")
        // Escape closes without a change and leaves the editor open.
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        compare(stack(window).currentItem, editor)
        compare(bodyText(editor), "first draft")
        verify(!editor.state.isDirty)

        // The button restores the selected row.
        dialog = openHistory(editor)
        list = findChild(dialog, "historyList")
        tryCompare(list, "count", 2)
        mouseClick(list.itemAtIndex(0))
        const restore = findChild(dialog, "historyRestore")
        compare(restore.Accessible.name, "Restore the version of " + list.itemAtIndex(0).dateText)
        mouseClick(restore)
        tryCompare(dialog, "visible", false)
        compare(bodyText(editor), "first draft more")
        compare(title.text, "Plan B")
        saved(editor)
        compare(stored(), "Plan B|first draft more")
    }

    function test_aNoteWithoutVersionsSaysSo() {
        const window = createWindow({ has_seen_splash: true, notes: JSON.stringify([{
            id: "1", title: "Fresh", body: "text", lastEdited: "2027-01-04T09:00:00.000", colorIndex: 0 }]) })
        const editor = openStoredNote(window)
        const dialog = openHistory(editor)
        verify(findChild(dialog, "historyEmpty").visible)
        verify(!findChild(dialog, "historyRestore").enabled)
        keyClick(Qt.Key_Return) // nothing to restore
        compare(bodyText(editor), "text")
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
        tryVerify(() => findChild(editor, "moreButton").activeFocus) // focus back at the opener
    }
}
