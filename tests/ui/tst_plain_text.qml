import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

// Markup in what users typed is shown as typed: no bold, and no picture fetched from
// the address it names, on every screen that shows a note's or a folder's texts.
TestCase {
    id: testCase
    name: "PlainText"
    when: windowShown

    property int port: 0
    function hostileTitle() { return "Typed <b>bold</b> <img src=\"http://127.0.0.1:" + port + "/t.png\">" }
    function hostileBody() { return "Body <i>slanted</i> <img src=\"http://127.0.0.1:" + port + "/b.png\"> &amp; more" }
    function hostileFolder() { return "<b>Box</b> <img src=\"http://127.0.0.1:" + port + "/f.png\">" }
    readonly property string hostileTag: "<i>x</i>"

    function init() {
        port = fixture.startWatchedServer()
        fixture.takeRefusedRequests()
    }

    function createWindow(prefs) {
        const notes = [{ id: "n", title: hostileTitle(), body: hostileBody(), lastEdited: "2024-05-01T10:00:00.000",
                         colorIndex: 0, tags: [hostileTag], folderId: "f" }]
        const folders = [{ id: "f", name: hostileFolder(), colorIndex: 3 }]
        const app = fixture.createApp(Object.assign({ has_seen_splash: true, onboarding_complete: true,
                                                      notes: JSON.stringify(notes), folders: JSON.stringify(folders) }, prefs))
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        window.requestActivate()
        tryCompare(window, "active", true)
        const home = stack(window).currentItem
        tryCompare(home.state, "isLoading", false)
        return window
    }

    function stack(window) { return findChild(window.contentItem, "navigationStack") }
    function waitForTop(window, name) {
        tryVerify(() => stack(window).currentItem.objectName === name, 5000, "waiting for " + name)
        tryCompare(stack(window), "busy", false)
        return stack(window).currentItem
    }

    // Every text item under root, popups' included, as [item, …].
    function textItems(root) {
        const found = []
        const visit = item => {
            if (item.textFormat !== undefined)
                found.push(item)
            for (let i = 0; i < item.children.length; ++i)
                visit(item.children[i])
        }
        visit(root)
        return found
    }

    // The window holds no text that reads markup, and every literal is shown, as is.
    function checkShownAsTyped(window, literals) {
        const items = textItems(window.contentItem).concat(textItems(window.Overlay.overlay))
        for (const item of items) {
            // The body is our own document, built from stored formatting, not from markup.
            if (item.objectName === "bodyArea")
                continue
            if (item.textFormat !== Text.PlainText && /[<&]/.test(item.text))
                fail(String(item) + " reads its text as markup: " + item.text)
        }
        for (const literal of literals) {
            const showing = items.filter(item => item.visible && item.text === literal)
            verify(showing.length > 0, "nothing shows " + literal)
        }
        compare(requestsSinceLastLook(), [])
        compare(fixture.watchedConnections(), 0)
    }

    // A picture asked for now, through the same loader as the texts' pictures: once it
    // is refused, those asked for before it have been too.
    Component { id: lastPicture; Image {} }
    property int looks: 0
    function requestsSinceLastLook() {
        const url = "http://127.0.0.1:" + port + "/last-" + (++looks) + ".png"
        const image = createTemporaryObject(lastPicture, testCase, { source: url })
        tryCompare(image, "status", Image.Error)
        const refused = Array.from(fixture.takeRefusedRequests())
        verify(refused.indexOf(url) >= 0)
        return refused.filter(address => address !== url)
    }

    function test_homeAndEditor_data() {
        return [ { tag: "cards", view_mode: 0 }, { tag: "list", view_mode: 1 } ]
    }

    function test_homeAndEditor(data) {
        const window = createWindow({ view_mode: data.view_mode })
        const home = waitForTop(window, "HomeScreen")
        const list = findChild(home, "noteList")
        tryCompare(list, "count", 1)
        tryVerify(() => list.itemAtIndex(0) !== null)
        checkShownAsTyped(window, [hostileTitle(), hostileBody(), "#" + hostileTag])

        mouseClick(list.itemAtIndex(0))
        const editor = waitForTop(window, "NoteEditorScreen")
        compare(findChild(editor, "titleField").text, hostileTitle())
        compare(findChild(editor, "bodyArea").getText(0, hostileBody().length), hostileBody())
        checkShownAsTyped(window, ["#" + hostileTag, hostileFolder()])
    }

    function test_foldersSnackBarAndDialog() {
        const window = createWindow({})
        const home = waitForTop(window, "HomeScreen")
        // The style's one tooltip, behind every ToolTip.text.
        compare(findChild(home, "foldersButton").ToolTip.toolTip.contentItem.textFormat, Text.PlainText)
        mouseClick(findChild(home, "foldersButton"))
        tryCompare(home.state, "showFolders", true)
        const grid = findChild(home, "folderGrid")
        tryCompare(grid, "count", 1)
        const card = findChild(grid, "folderCard_f")
        waitForRendering(grid)
        checkShownAsTyped(window, [hostileFolder()])

        // Messages and questions quote names.
        window.showSnackBar("Moved \u201c" + hostileTitle() + "\u201d to the archive", "Undo")
        const host = findChild(window.contentItem, "snackBarHost") || findChild(window, "snackBarHost")
        tryCompare(findChild(host, "snackBar"), "opacity", 1)
        checkShownAsTyped(window, ["Moved \u201c" + hostileTitle() + "\u201d to the archive"])

        mouseClick(card, card.width / 2, card.height / 2, Qt.RightButton)
        const menu = findChild(card, "folderMenu")
        tryCompare(menu, "opened", true)
        mouseClick(findChild(menu.contentItem, "folderDelete"))
        const dialog = findChild(home, "folderDeleteDialog")
        tryCompare(dialog, "opened", true)
        checkShownAsTyped(window, ["Delete \"" + hostileFolder() + "\"?"])
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)

        mouseClick(card, card.width / 2, card.height / 2)
        const folder = waitForTop(window, "FolderNotesScreen")
        tryCompare(findChild(folder, "noteList"), "count", 1)
        checkShownAsTyped(window, [hostileFolder(), hostileTitle(), hostileBody()])
    }

    // Whatever puts a picture into a document on screen, the engine fetches nothing: it
    // refuses every address that is not the program's own or a local file.
    function test_engineRefusesTheNetwork() {
        const window = createWindow({})
        const home = waitForTop(window, "HomeScreen")
        const list = findChild(home, "noteList")
        tryCompare(list, "count", 1)
        tryVerify(() => list.itemAtIndex(0) !== null)
        mouseClick(list.itemAtIndex(0))
        const editor = waitForTop(window, "NoteEditorScreen")
        const body = findChild(editor, "bodyArea")
        const url = "http://127.0.0.1:" + port + "/planted.png"
        body.insert(0, "<img src=\"" + url + "\" width=\"20\" height=\"20\">")
        let seen = []
        tryVerify(() => { seen = seen.concat(fixture.takeRefusedRequests()); return seen.indexOf(url) >= 0 })
        compare(requestsSinceLastLook(), [])
        compare(fixture.watchedConnections(), 0)
    }
}
