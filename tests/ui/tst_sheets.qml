import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

// The editor's colour and folder sheets, opened from the editor as a user does.
TestCase {
    id: testCase
    name: "Sheets"
    when: windowShown

    function openEditor(folderCount, width, height) {
        const folders = []
        for (let i = 0; i < folderCount; ++i)
            folders.push({ id: "f" + i, name: "Folder " + i, colorIndex: i % 10 })
        const app = fixture.createApp({ has_seen_splash: true, onboarding_complete: true,
            notes: JSON.stringify([{ id: "n", title: "Blue", body: "text", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 3 }]),
            folders: JSON.stringify(folders) })
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app, width: width, height: height })
        window.requestActivate()
        tryCompare(window, "active", true)
        const stack = findChild(window.contentItem, "navigationStack")
        const list = findChild(stack.currentItem, "noteList")
        tryCompare(list, "count", 1)
        tryVerify(() => list.itemAtIndex(0) !== null)
        mouseClick(findChild(list.itemAtIndex(0), "noteFace"))
        tryVerify(() => stack.currentItem.objectName === "NoteEditorScreen")
        tryCompare(stack, "busy", false)
        return { window: window, editor: stack.currentItem }
    }

    // Also when its content scrolls, a sheet keeps a margin above the window's bottom
    // edge: what it lists never runs into the edge.
    function test_sheetsKeepABottomMargin_data() {
        return [
            { tag: "folders, a long list", sheet: "folderSheet", opener: "folderChip", folders: 20, width: 600, height: 500 },
            { tag: "folders, a short list", sheet: "folderSheet", opener: "folderChip", folders: 2, width: 900, height: 700 },
            { tag: "colours", sheet: "colorSheet", opener: "colourButton", folders: 0, width: 900, height: 700 },
            { tag: "colours, a narrow window", sheet: "colorSheet", opener: "colourButton", folders: 0, width: 420, height: 480 },
        ]
    }
    function test_sheetsKeepABottomMargin(data) {
        const t = openEditor(data.folders, data.width, data.height)
        mouseClick(findChild(t.editor, data.opener))
        const sheet = findChild(t.editor, data.sheet)
        tryCompare(sheet, "opened", true)
        const body = findChild(sheet.contentItem, "sheetBody")
        const bottom = body.mapToItem(t.window.contentItem, 0, body.height).y
        verify(t.window.contentItem.height - bottom >= 20,
               "the content ends " + (t.window.contentItem.height - bottom) + " px above the edge")
        compare(sheet.y + sheet.height, sheet.parent.height) // the sheet itself sits on the edge
        keyClick(Qt.Key_Escape)
        tryCompare(sheet, "visible", false)
    }
}
