import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

// Markup in what users typed never makes the app fetch a picture from the address it names.
TestCase {
    id: testCase
    name: "PlainText"
    when: windowShown

    property int port: 0
    function hostileTitle() { return "Typed <b>bold</b>" }
    function hostileBody() { return "Body" }
    function hostileFolder() { return "Box" }
    readonly property string hostileTag: "x"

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
