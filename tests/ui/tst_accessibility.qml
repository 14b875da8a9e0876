import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

// The home screen's notes and folders as a screen reader meets them: each one a list
// item named by its title, with what else it shows, opened by its press action.
TestCase {
    id: testCase
    name: "Accessibility"
    when: windowShown

    readonly property var folders: [ { id: "f", name: "Travel", colorIndex: 3 },
                                     { id: "g", name: "Vault", colorIndex: 1, isLocked: true } ]
    // Newest first, as listed.
    readonly property var notes: [
        { id: "p", title: "Packing", body: "socks", lastEdited: "2024-05-04T10:00:00.000", colorIndex: 0,
          isPinned: true, folderId: "f" },
        { id: "s", title: "Secret", body: "meet at the harbour", lastEdited: "2024-05-03T10:00:00.000",
          colorIndex: 1, isLocked: true },
        { id: "u", title: "", body: "no title here", lastEdited: "2024-05-02T10:00:00.000", colorIndex: 2 },
    ]

    function createHome(prefs) {
        const app = fixture.createApp(Object.assign({ has_seen_splash: true, onboarding_complete: true, app_pin: "0420",
                                                      notes: JSON.stringify(notes), folders: JSON.stringify(folders) },
                                                    prefs))
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        window.requestActivate()
        tryCompare(window, "active", true)
        const home = stack(window).currentItem
        tryCompare(home.state, "isLoading", false)
        const list = findChild(home, "noteList")
        tryCompare(list, "count", notes.length)
        tryVerify(() => list.itemAtIndex(notes.length - 1) !== null)
        waitForRendering(window.contentItem)
        return { window: window, home: home, list: list }
    }

    function stack(window) { return findChild(window.contentItem, "navigationStack") }

    function waitForTop(window, name) {
        tryVerify(() => stack(window).currentItem.objectName === name, 5000, "waiting for " + name)
        tryCompare(stack(window), "busy", false)
        return stack(window).currentItem
    }

    // Every accessible object beneath a node, depth first.
    function descendants(node) {
        let all = []
        for (const child of node.children)
            all = all.concat([child], descendants(child))
        return all
    }

    function test_notesAreNamedListItems_data() {
        return [ { tag: "cards", view_mode: 0 }, { tag: "list", view_mode: 1 } ]
    }

    function test_notesAreNamedListItems(data) {
        const t = createHome({ view_mode: data.view_mode })
        const listNode = fixture.accessibleNode(t.list)
        compare(listNode.role, Accessible.List)
        compare(listNode.name, "Notes")
        verify(t.list.activeFocusOnTab)

        const expected = [
            { name: "Packing", parts: ["pinned"].concat(data.view_mode === 0 ? ["Travel"] : []), pin: "Unpin Packing" },
            { name: "Secret", parts: ["locked"], pin: "Pin Secret" },
            { name: "Untitled note", parts: [], pin: "Pin Untitled note" },
        ]
        t.list.currentIndex = 1
        for (let i = 0; i < expected.length; ++i) {
            const row = t.list.itemAtIndex(i)
            const node = fixture.accessibleNode(row)
            compare(node.role, Accessible.ListItem, expected[i].name)
            compare(node.name, expected[i].name)
            const date = data.view_mode === 0 ? row.dateLabel : row.shortDate
            verify(date !== "")
            verify(node.description.indexOf(date) >= 0, node.description)
            for (const part of expected[i].parts)
                verify(node.description.indexOf(part) >= 0, node.description)
            verify(node.description.indexOf("harbour") < 0, node.description)
            verify(node.actions.indexOf("Press") >= 0, JSON.stringify(node.actions))
            verify(node.selectable)
            compare(node.selected, i === 1, expected[i].name)

            // The title is said once, by the item: inside it only the pin toggle speaks.
            const inner = descendants(node)
            compare(inner.map(n => n.name).join(" | "), expected[i].pin)
            compare(inner[0].role, Accessible.Button)
        }
    }

    // The press action opens a note as a click does, the locked one through its PIN.
    function test_pressActionOpensTheNote_data() {
        return [ { tag: "cards", view_mode: 0, row: 0, title: "Packing" },
                 { tag: "list", view_mode: 1, row: 2, title: "" },
                 { tag: "locked", view_mode: 0, row: 1, title: "Secret", pin: "0420" } ]
    }

    function test_pressActionOpensTheNote(data) {
        const t = createHome({ view_mode: data.view_mode })
        verify(fixture.accessibleAction(t.list.itemAtIndex(data.row), "Press"))
        if (data.pin) {
            tryCompare(t.home.state.pinDialogs, "pinPadOpen", true)
            compare(stack(t.window).currentItem, t.home)
            const pad = findChild(t.home, "pinPad")
            tryCompare(pad, "opened", true)
            waitForRendering(t.window.contentItem)
            for (const digit of data.pin)
                keyClick(digit)
        }
        const editor = waitForTop(t.window, "NoteEditorScreen")
        compare(editor.state.title, data.title)
    }

    function test_foldersAreNamedListItems() {
        const t = createHome({})
        mouseClick(findChild(t.home, "foldersButton"))
        tryCompare(t.home.state, "showFolders", true)
        const grid = findChild(t.home, "folderGrid")
        tryVerify(() => grid.itemAtIndex(1) !== null)
        waitForRendering(grid)
        const gridNode = fixture.accessibleNode(grid)
        compare(gridNode.role, Accessible.List)
        compare(gridNode.name, "Folders")

        for (const folder of folders) {
            const cell = findChild(grid, "folderCard_" + folder.id).parent
            const node = fixture.accessibleNode(cell)
            compare(node.role, Accessible.ListItem, folder.name)
            compare(node.name, folder.name)
            verify(cell.countLabel !== "")
            verify(node.description.indexOf(cell.countLabel) >= 0, node.description)
            compare(node.description.indexOf("locked") >= 0, !!folder.isLocked, node.description)
            compare(descendants(node).map(n => n.name).join(" | "), "Folder menu for " + folder.name)
        }

        verify(fixture.accessibleAction(findChild(grid, "folderCard_f").parent, "Press"))
        waitForTop(t.window, "FolderNotesScreen")
    }
}
