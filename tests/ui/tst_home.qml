import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "Home"
    when: windowShown

    // Newest first: "Alpha" is the most recent.
    readonly property var threeNotes: [
        { id: "a", title: "Alpha", body: "first body", lastEdited: "2024-05-03T10:00:00.000", colorIndex: 0, tags: ["work"] },
        { id: "b", title: "Beta", body: "second body", lastEdited: "2024-05-02T10:00:00.000", colorIndex: 1, tags: ["home"] },
        { id: "c", title: "Gamma", body: "third body", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 2, tags: [] },
    ]

    // shownCount: the notes listed, when not all of them can be read.
    function createHome(notes, prefs, shownCount) {
        const all = Object.assign({ has_seen_splash: true, onboarding_complete: true, notes: JSON.stringify(notes) }, prefs || {})
        const app = fixture.createApp(all)
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        window.requestActivate()
        tryCompare(window, "active", true)
        const home = stack(window).currentItem
        compare(home.objectName, "HomeScreen")
        tryCompare(home.state, "isLoading", false)
        const list = findChild(home, "noteList")
        tryCompare(list, "count", shownCount === undefined ? notes.length : shownCount)
        tryVerify(() => list.count === 0 || list.itemAtIndex(0) !== null)
        waitForRendering(window.contentItem)
        return { window: window, home: home, list: list }
    }

    function stack(window) { return findChild(window.contentItem, "navigationStack") }

    function idsShown(list) {
        const ids = []
        for (let i = 0; i < list.count; ++i)
            ids.push(list.itemAtIndex(i).noteId)
        return ids.join(",")
    }

    function storedNote(id) {
        return JSON.parse(fixture.storedNotes()).find(n => n.id === id)
    }

    function waitForEditor(window) {
        tryVerify(() => stack(window).currentItem.objectName === "NoteEditorScreen")
        tryCompare(stack(window), "busy", false)
        return stack(window).currentItem
    }

    function backHome(window) {
        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(window).currentItem.objectName === "HomeScreen")
        tryCompare(stack(window), "busy", false)
    }

    // The loading indicator waits half a second before it shows, and that wait ends with
    // the load however it ends: a QML timer still running would fire later and draw one
    // more frame of an unchanged window.
    function test_loadingIndicatorWait_data() {
        return [
            { tag: "notes read", notes: JSON.stringify(threeNotes), error: false, slow: false },
            { tag: "notes unreadable", notes: "[{", error: true, slow: false },
            { tag: "notes read after the indicator showed", notes: JSON.stringify(threeNotes), error: false, slow: true },
            { tag: "notes unreadable after the indicator showed", notes: "[{", error: true, slow: true },
        ]
    }

    function test_loadingIndicatorWait(data) {
        const app = fixture.createApp({ has_seen_splash: true, onboarding_complete: true, notes: data.notes })
        // The decode is held, so the screen is still loading however quick the worker.
        fixture.holdDecoding()
        try {
            const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
            const window = createTemporaryObject(component, testCase, { app: app })
            const home = stack(window).currentItem
            const indicator = findChild(home, "loadingIndicator")
            const indicatorWait = findChild(home, "loadingIndicatorWait")
            verify(home.state.isLoading)
            verify(indicatorWait.running)
            verify(!indicator.visible)
            if (data.slow) {
                tryVerify(() => indicator.visible) // the wait is over and the notes still come
                verify(home.state.isLoading)
            }
            fixture.releaseDecoding()
            tryCompare(home.state, "isLoading", false)
            compare(home.state.loadError !== "", data.error)
            verify(!indicatorWait.running)
            verify(!indicator.visible)
        } finally {
            fixture.releaseDecoding()
        }
    }

    // A note that cannot be read is named above the others, which show; a new note
    // waits for the choice, then opens, and the bad note stays in the file as it was.
    function test_unreadableNoteBanner() {
        const bad = { id: "x", title: "Groceries", body: "b", lastEdited: "2026-02-30T10:00:00", colorIndex: 1 }
        const t = createHome([threeNotes[0], bad, threeNotes[1]], {}, 2)
        compare(t.home.state.loadError, "")
        compare(idsShown(t.list), "a,b")
        const banner = findChild(t.home, "unreadableNotesBanner")
        verify(banner.visible)
        compare(findChild(t.home, "unreadableNotesMessage").text,
                "The note \"Groceries\" (the 2nd in the file) could not be read: its lastEdited \"2026-02-30T10:00:00\" is not a date.")
        compare(banner.Accessible.role, Accessible.AlertMessage)
        const keep = findChild(t.home, "keepUnreadableNotes")
        const move = findChild(t.home, "moveUnreadableNotes")
        const show = findChild(t.home, "showUnreadableNotes")
        for (const button of [keep, move, show]) {
            compare(button.Accessible.role, Accessible.Button)
            verify(button.Accessible.name.indexOf("could not be read") >= 0)
        }
        const text = findChild(t.home, "unreadableNotesText")
        verify(!text.visible)
        mouseClick(show)
        tryVerify(() => text.visible)
        compare(text.text, JSON.stringify(bad))

        const stored = fixture.storedNotes()
        const newNote = findChild(t.home, "newNoteButton")
        verify(newNote.visible)
        mouseClick(newNote)
        tryVerify(() => keep.activeFocus)
        compare(stack(t.window).currentItem, t.home)
        compare(fixture.storedNotes(), stored)

        keyClick(Qt.Key_Return) // the keyboard's way from the snack bar's hint
        waitForEditor(t.window)
        verify(!banner.visible)
        backHome(t.window)
        verify(fixture.storedNotes().indexOf(JSON.stringify(bad)) > 0)
    }

    // Glass shows a blurred copy of the background picture; the blur is only built while
    // glass is on and a picture is shown.
    function test_glassBackdrop() {
        const picture = fixture.writePicture()
        const plain = createHome(threeNotes, { background_image_path: picture })
        tryVerify(() => findChild(plain.home, "backgroundPicture").status === Image.Ready)
        compare(plain.home.blurSource, null)
        verify(!findChild(plain.home, "glassBlur"))
        plain.window.destroy()

        const glass = createHome(threeNotes, { background_image_path: picture, glass_cards: true })
        tryVerify(() => glass.home.blurSource !== null)
        tryVerify(() => findChild(glass.home, "glassBlur") !== null)
        waitForRendering(glass.window.contentItem)
        glass.home.settings.glassCards = false
        tryCompare(glass.home, "blurSource", null)
        tryVerify(() => findChild(glass.home, "glassBlur") === null)
    }

    function test_keyboard() {
        const t = createHome(threeNotes)
        const list = t.list

        keyClick(Qt.Key_F, Qt.ControlModifier)
        const field = findChild(t.home, "searchField")
        tryVerify(() => field.visible && field.activeFocus)
        for (const ch of "gam")
            keyClick(ch)
        tryVerify(() => idsShown(list) === "c")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !findChild(t.home, "searchBar").visible)
        compare(t.home.state.searchText, "")
        tryCompare(list, "count", 3)
        verify(list.activeFocus)

        // Arrows move the focus ring, Enter opens that note.
        waitForItemPolished(list) // the rows are back in the view
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Up)
        keyClick(Qt.Key_Down)
        compare(list.currentIndex, 1)
        keyClick(Qt.Key_Return)
        compare(waitForEditor(t.window).state.title, "Beta")
        backHome(t.window)

        keyClick(Qt.Key_N, Qt.ControlModifier)
        compare(waitForEditor(t.window).state.title, "")
        backHome(t.window)
        compare(list.count, 3)

        // Keys pressed while a screen still slides in are not lost.
        keyClick(Qt.Key_N, Qt.ControlModifier)
        verify(stack(t.window).busy)
        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(t.window).currentItem.objectName === "HomeScreen")
        verify(stack(t.window).busy)
        keyClick(Qt.Key_N, Qt.ControlModifier)
        compare(waitForEditor(t.window).objectName, "NoteEditorScreen")
        backHome(t.window)
        compare(list.count, 3)
    }

    // The focus ring the arrows move: on which note, and whether it shows.
    function ringOn(list) {
        return list.activeFocus && list.currentItem && list.currentItem.showFocusRing ? list.currentItem.noteId : ""
    }

    // Leaving the search gives the list its first note: Down or Enter in the field marks
    // it at once, and after Escape the first Down marks it.
    function test_searchHandsTheListItsFirstNote_data() {
        return [
            { tag: "Escape, then Down", key: Qt.Key_Escape, ring: "a" },
            { tag: "Down in the field", key: Qt.Key_Down, ring: "b" },
            { tag: "Enter in the field", key: Qt.Key_Return, ring: "b" },
        ]
    }
    function test_searchHandsTheListItsFirstNote(data) {
        const t = createHome(threeNotes)
        keyClick(Qt.Key_F, Qt.ControlModifier)
        const field = findChild(t.home, "searchField")
        tryVerify(() => field.visible && field.activeFocus)
        for (const ch of "ta")
            keyClick(ch)
        tryVerify(() => idsShown(t.list) === "b")
        keyClick(data.key)
        if (data.key === Qt.Key_Escape) {
            tryVerify(() => !findChild(t.home, "searchBar").visible)
            tryCompare(t.list, "count", 3)
            waitForItemPolished(t.list)
            compare(ringOn(t.list), "") // no ring until a key asks for one
            keyClick(Qt.Key_Down)
        }
        tryVerify(() => t.list.activeFocus)
        compare(ringOn(t.list), data.ring)
        compare(t.list.currentIndex, 0)
    }

    // Back from a note opened with the mouse, the focus is on that note, also when the
    // edit has moved it to the top.
    function test_focusReturnsToTheOpenedNote_data() {
        return [ { tag: "read", edit: false, order: "a,b,c" }, { tag: "edited", edit: true, order: "c,a,b" } ]
    }
    function test_focusReturnsToTheOpenedNote(data) {
        const t = createHome(threeNotes)
        keyClick(Qt.Key_Down) // keyboard use shows the ring
        tryVerify(() => ringOn(t.list) !== "")
        mouseClick(findChild(t.list.itemAtIndex(2), "noteFace"))
        const editor = waitForEditor(t.window)
        compare(editor.state.title, "Gamma")
        if (data.edit) {
            const title = findChild(editor, "titleField")
            mouseClick(title)
            tryVerify(() => title.activeFocus)
            keyClick(Qt.Key_End)
            keyClick(Qt.Key_X)
            tryCompare(editor.state, "title", "Gammax")
        }
        backHome(t.window)
        tryVerify(() => idsShown(t.list) === data.order)
        tryVerify(() => t.list.currentItem && t.list.currentItem.noteId === "c")
        compare(ringOn(t.list), "c")
        keyClick(Qt.Key_Up)
        compare(t.list.currentItem.noteId, data.edit ? "c" : "b")
    }

    // Drags with the mouse in small steps, as a hand would; how far the note followed.
    function dragRow(row, dx, dy) {
        const x = row.width / 2, y = row.height / 2
        mousePress(row, x, y)
        const steps = 8
        for (let i = 1; i <= steps; ++i)
            mouseMove(row, x + dx * i / steps, y + dy * i / steps, 10)
        const followed = row.offset
        mouseRelease(row, x + dx, y + dy)
        return followed
    }

    function openMenu(home, row) {
        mouseClick(row, 40, 20, Qt.RightButton)
        const menu = findChild(home, "noteMenu")
        tryCompare(menu, "opened", true)
        return menu
    }

    Component { id: metrics; TextMetrics {} }

    // The home menu's About: version, Qt, where the notes are kept; Escape closes it.
    function test_aboutDialog() {
        const t = createHome(threeNotes)
        mouseClick(findChild(t.home, "moreButton"))
        const menu = findChild(t.home, "moreMenu")
        tryCompare(menu, "opened", true)
        mouseClick(findChild(t.home, "aboutMenuItem"))
        const dialog = findChild(t.home, "aboutDialog")
        tryCompare(dialog, "opened", true)
        verify(/^Version \d+\.\d+\.\d+$/.test(findChild(dialog.contentItem, "aboutVersion").text))
        const pathItem = findChild(dialog.contentItem, "aboutDataFile")
        const path = pathItem.text
        verify(path.endsWith("preferences.json"), path)
        // In a fixed-pitch font on every system.
        const narrow = createTemporaryObject(metrics, testCase, { font: pathItem.font, text: "iiiiiiii" })
        const wide = createTemporaryObject(metrics, testCase, { font: pathItem.font, text: "MMMMMMMM" })
        compare(narrow.advanceWidth, wide.advanceWidth, pathItem.font.family)
        // The path as the system writes it: a drive and backslashes on Windows.
        const asUrl = "file://" + (path.startsWith("/") ? "" : "/") + path.replace(/\\/g, "/")
        compare(Qt.resolvedUrl(t.window.app.dataFolderUrl + "/preferences.json").toString(), asUrl)
        verify(findChild(dialog.footer, "aboutClose").activeFocus)
        keyClick(Qt.Key_Escape)
        tryCompare(dialog, "visible", false)
    }

    function test_swipeAndMenu_data() {
        return [
            { tag: "drag right archives", dx: 0.6, gone: "isArchived" },
            { tag: "drag left deletes", dx: -0.6, gone: "deletedAt" },
            { tag: "short drag springs back", dx: 0.25 },
            { tag: "menu archives", menuItem: 1, gone: "isArchived" },
            { tag: "menu deletes", menuItem: 2, gone: "deletedAt" },
        ]
    }

    function test_swipeAndMenu(data) {
        const t = createHome(threeNotes)
        const row = t.list.itemAtIndex(1)
        compare(row.noteId, "b")
        if (data.menuItem !== undefined) {
            mouseClick(openMenu(t.home, row).itemAt(data.menuItem))
        } else {
            verify(Math.abs(dragRow(row, row.width * data.dx, 0)) > row.width * 0.2)
        }
        if (!data.gone) {
            tryCompare(row, "offset", 0)
            compare(t.list.count, 3)
            return
        }
        tryVerify(() => idsShown(t.list) === "a,c")
        tryVerify(() => { const n = storedNote("b"); return !!(n && n[data.gone]) })
        compare(stack(t.window).currentItem, t.home) // no editor opened on the way
    }

    // WCAG contrast of two colours, as a reader of the screen sees them.
    function contrastOf(a, b) {
        const lum = c => [c.r, c.g, c.b].map(v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4))
                                        .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0)
        const la = lum(a), lb = lum(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }

    // Half a swipe uncovers a panel that stands out from the note in every colour, the
    // note's own action colour included, with its label readable on it.
    function test_swipePanelStandsOutFromTheNote_data() {
        return [
            { tag: "archive under a blue note", colorIndex: 3, dx: 0.3 },
            { tag: "delete under a red note", colorIndex: 0, dx: -0.3 },
            { tag: "archive under a yellow note", colorIndex: 1, dx: 0.3 },
        ]
    }
    function test_swipePanelStandsOutFromTheNote(data) {
        const t = createHome([{ id: "a", title: "Alpha", body: "text", lastEdited: "2024-05-03T10:00:00.000", colorIndex: data.colorIndex }])
        const row = t.list.itemAtIndex(0)
        const face = findChild(row, "noteFace")
        const x = row.width / 2, y = row.height / 2
        mousePress(row, x, y)
        for (let i = 1; i <= 8; ++i)
            mouseMove(row, x + row.width * data.dx * i / 8, y, 10)
        tryVerify(() => Math.abs(row.offset) > row.width * 0.2)
        waitForRendering(t.window.contentItem)
        // The whole window: a grab of the row alone comes out shifted.
        const image = grabImage(t.window.contentItem)
        const at = (px, py) => { const p = row.mapToItem(t.window.contentItem, px, py); return image.pixel(p.x, p.y) }
        const noteColour = at(face.x + face.width / 2, face.height / 2)
        // The uncovered strip beside the note, clear of the icon and the label.
        const panelX = data.dx > 0 ? face.x - row.offset + 6 : face.x + face.width - row.offset - 7
        const panelColour = at(panelX, face.height / 2)
        mouseRelease(row, x + row.width * data.dx, y)
        tryCompare(row, "offset", 0)
        verify(contrastOf(panelColour, noteColour) >= 2, "panel " + panelColour + " on note " + noteColour)
        verify(contrastOf(panelColour, Qt.color("white")) >= 4.5, "white label on " + panelColour)
    }

    // The title and the date on a card read on its colour: the ink furthest from the
    // card among the text's own pixels reaches 4.5:1, on a light and on a dark note colour.
    function test_cardTextReadsOnTheNoteColour_data() {
        return [
            { tag: "yellow", colorIndex: 1, prefs: {} },
            { tag: "blue", colorIndex: 3, prefs: {} },
            { tag: "purple, dark theme", colorIndex: 5, prefs: { theme_mode: 2 } },
            { tag: "yellow glass, light theme", colorIndex: 1, prefs: { glass_cards: true, theme_mode: 1 } },
            { tag: "yellow glass, dark theme", colorIndex: 1, prefs: { glass_cards: true, theme_mode: 2 } },
        ]
    }
    function test_cardTextReadsOnTheNoteColour(data) {
        const t = createHome([{ id: "a", title: "Alpha Beta Gamma", body: "some text", lastEdited: "2024-05-03T10:00:00.000",
                                colorIndex: data.colorIndex }], data.prefs)
        const row = t.list.itemAtIndex(0)
        const face = findChild(row, "noteFace")
        const root = t.window.contentItem
        waitForRendering(root)
        const image = grabImage(root)
        const at = (item, px, py) => { const p = item.mapToItem(root, px, py); return image.pixel(Math.round(p.x), Math.round(p.y)) }
        const card = at(face, 8, face.height / 2)
        const inkOf = (label) => {
            let best = card, bestContrast = 1
            for (let y = 1; y < label.contentHeight - 1; y += 1)
                for (let x = 1; x < Math.min(label.contentWidth, 120) - 1; x += 1) {
                    const c = at(label, x, y), k = contrastOf(c, card)
                    if (k > bestContrast) { best = c; bestContrast = k }
                }
            return bestContrast
        }
        for (const name of ["cardTitle", "cardDate"]) {
            const label = findChild(face, name)
            verify(label !== null, name)
            const k = inkOf(label)
            verify(k >= 4.5, name + " reaches " + k.toFixed(2) + ":1 on " + card)
        }
    }

    // Over cards the floating button's shadow falls on them. On glass it glows in the
    // button's own colour, as the cards do, where a black shadow reads as a smudge.
    function test_fabShadowOnCards_data() {
        return [ { tag: "glass", glass: true }, { tag: "solid", glass: false } ]
    }
    function test_fabShadowOnCards(data) {
        const notes = []
        for (let i = 0; i < 12; ++i)
            notes.push({ id: "n" + i, title: "Note " + i, body: "text", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 7 })
        const t = createHome(notes, { glass_cards: data.glass })
        t.window.width = 600
        const fab = findChild(t.home, "newNoteButton")
        tryVerify(() => fab.x + fab.width < t.window.width)
        const root = t.window.contentItem
        const below = fab.mapToItem(root, fab.width / 2, fab.height + 4)
        // A card under the shadow, away from a gap between two cards.
        tryVerify(() => {
            const p = t.list.mapFromItem(root, below.x, below.y)
            const row = t.list.itemAt(p.x + t.list.contentX, p.y + t.list.contentY)
            if (row && p.y + t.list.contentY - row.y > 12 && row.y + row.height - (p.y + t.list.contentY) > 12)
                return true
            t.list.contentY += 20
            return false
        })
        waitForRendering(root)
        const image = grabImage(root)
        const shadow = image.pixel(below.x, below.y)
        const card = image.pixel(fab.mapToItem(root, -40, 0).x, below.y)
        if (data.glass) {
            verify(shadow.b >= card.b - 0.01, "shadow " + shadow + " on the card " + card)
        } else {
            verify(contrastOf(shadow, card) > 1.05, "shadow " + shadow + " on the card " + card)
            verify(shadow.r <= card.r && shadow.g <= card.g && shadow.b <= card.b, "shadow " + shadow + " on the card " + card)
        }
    }

    function test_verticalGesturesScroll_data() {
        return [ { tag: "mouse drag", wheel: false }, { tag: "wheel", wheel: true } ]
    }

    function test_verticalGesturesScroll(data) {
        const notes = []
        for (let i = 0; i < 30; ++i)
            notes.push({ id: "n" + i, title: "Note " + i, body: "text", lastEdited: "2024-05-01T10:00:00.000", colorIndex: i % 10 })
        const t = createHome(notes)
        const row = t.list.itemAtIndex(2)
        if (data.wheel)
            mouseWheel(row, row.width / 2, row.height / 2, 0, -360)
        else
            dragRow(row, 4, -200)
        tryVerify(() => t.list.contentY > 50)
        compare(row.offset, 0)
        compare(t.list.count, 30)
    }

    function test_pinToggleResorts_data() {
        return [ { tag: "cards", view_mode: 0 }, { tag: "list", view_mode: 1 }, { tag: "menu", view_mode: 0, menu: true } ]
    }

    function test_pinToggleResorts(data) {
        const t = createHome(threeNotes, { view_mode: data.view_mode })
        compare(idsShown(t.list), "a,b,c")
        const row = t.list.itemAtIndex(2)
        if (data.menu) {
            const menu = openMenu(t.home, row)
            compare(menu.itemAt(0).text, "Pin")
            mouseClick(menu.itemAt(0))
        } else {
            mouseClick(findChild(row, "pinToggle"))
        }
        tryVerify(() => idsShown(t.list) === "c,a,b")
        verify(t.list.itemAtIndex(0).isPinned)
        tryVerify(() => storedNote("c").isPinned === true)
        compare(stack(t.window).currentItem, t.home) // the pin does not open the note
    }

    function test_emptyStates_data() {
        return [
            { tag: "no notes", notes: [], search: "", title: "No notes yet", subtitle: "Tap + New Note to get started" },
            { tag: "no match", notes: [{ id: "x", title: "Shopping", body: "", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0 }],
              search: "zzz", title: "No matching notes", subtitle: "Try a different search or filter" },
        ]
    }

    function test_emptyStates(data) {
        const t = createHome(data.notes)
        if (data.search !== "") {
            keyClick(Qt.Key_F, Qt.ControlModifier)
            for (const ch of data.search)
                keyClick(ch)
            tryCompare(t.list, "count", 0)
        }
        const empty = findChild(t.home, "emptyState")
        verify(empty.visible)
        compare(findChild(empty, "emptyTitle").text, data.title)
        compare(findChild(empty, "emptySubtitle").text, data.subtitle)
        // No tags: the tag bar is gone and takes no room.
        const tagBar = findChild(t.home, "tagBar")
        verify(!tagBar.visible)
        compare(t.list.mapToItem(t.home.contentItem, 0, 0).y, 0)
    }

    function test_tagFilter() {
        const t = createHome(threeNotes)
        const tagBar = findChild(t.home, "tagBar")
        verify(tagBar.visible)
        compare(tagBar.height, 44)
        const clear = findChild(tagBar, "clearTagsChip")
        verify(!clear.visible)
        const work = findChild(tagBar, "tagChip_work")
        verify(!work.checked)

        mouseClick(work)
        tryCompare(t.list, "count", 1)
        verify(work.checked)
        verify(clear.visible)
        waitForItemPolished(clear.parent) // the chips make room for Clear

        mouseClick(clear)
        tryCompare(t.list, "count", 3)
        verify(!work.checked)
        verify(!clear.visible)
    }

    function test_viewToggleAndTextSize_data() {
        return [
            { tag: "small", font_size: 0, title: 18, preview: 12 },
            { tag: "large", font_size: 2, title: 23, preview: 16 },
        ]
    }

    function test_viewToggleAndTextSize(data) {
        const t = createHome(threeNotes, { font_size: data.font_size })
        let row = t.list.itemAtIndex(0)
        compare(findChild(row, "cardTitle").font.pixelSize, data.title)
        compare(findChild(row, "cardPreview").font.pixelSize, data.preview)
        verify(!findChild(row, "tileTitle"))

        const toggle = findChild(t.home, "viewModeButton")
        compare(toggle.ToolTip.text, "Switch to list view")
        mouseClick(toggle)
        compare(t.window.settings.viewMode, SettingsController.List)
        compare(toggle.ToolTip.text, "Switch to card view")
        tryVerify(() => findChild(t.list.itemAtIndex(0), "tileTitle") !== null)
        row = t.list.itemAtIndex(0)
        tryVerify(() => !findChild(row, "cardTitle"))
        compare(findChild(row, "tileTitle").font.pixelSize, data.title)
        compare(findChild(row, "tileTitle").text, "Alpha")
        compare(fixture.storedInt("view_mode"), 1)
    }

    function test_tagBarScrollsWithTheWheel_data() {
        return [ { tag: "wheel", modifiers: Qt.NoModifier }, { tag: "shift+wheel", modifiers: Qt.ShiftModifier } ]
    }

    function test_tagBarScrollsWithTheWheel(data) {
        const notes = []
        for (let i = 0; i < 30; ++i)
            notes.push({ id: "n" + i, title: "Note " + i, body: "", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0, tags: ["a_rather_long_tag_" + i] })
        const t = createHome(notes)
        const row = findChild(t.home, "tagRow")
        verify(row.contentWidth > row.width)
        compare(row.contentX, 0)
        mouseWheel(row, row.width / 2, row.height / 2, 0, -240, Qt.NoButton, data.modifiers)
        tryVerify(() => row.contentX > 50)
        const further = row.contentX
        mouseWheel(row, row.width / 2, row.height / 2, 0, 120, Qt.NoButton, data.modifiers)
        tryVerify(() => row.contentX < further)
        compare(t.list.contentY, -t.list.topMargin) // the list below did not move
    }

    // The chips past the bar's width are made just after the first screen: every tag gets
    // one, in order, in one row with even gaps across the two parts, and Tab takes the
    // same order.
    function test_tagChipsPastTheBarComeJustAfter() {
        const notes = []
        for (let i = 0; i < 30; ++i)
            notes.push({ id: "n" + i, title: "Note " + i, body: "", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0, tags: ["a_rather_long_tag_" + i] })
        const t = createHome(notes)
        const row = findChild(t.home, "tagRow")
        const tags = t.home.state.allTags
        compare(tags.length, 30)
        tryVerify(() => findChild(row, "tagChip_" + tags[tags.length - 1]) !== null)
        waitForRendering(t.window.contentItem)
        let right = -1
        for (const tag of tags) {
            const chip = findChild(row, "tagChip_" + tag)
            verify(chip, tag)
            const x = chip.mapToItem(row.contentItem, 0, 0).x
            if (right >= 0)
                fuzzyCompare(x, right + 8, 0.5, tag)
            right = x + chip.width
        }
        verify(row.contentWidth >= right)
        // Tab goes through them in the same order, across the two parts.
        findChild(row, "tagChip_" + tags[0]).forceActiveFocus(Qt.TabFocusReason)
        for (let i = 1; i < tags.length; ++i) {
            keyClick(Qt.Key_Tab)
            verify(findChild(row, "tagChip_" + tags[i]).activeFocus, tags[i])
        }
    }

    // The chips past the bar's right end lie outside the window at rest; only while the
    // screen slides away and back could they show, so only then does the bar clip.
    function test_tagBarClipsWhileTheScreenSlides() {
        const notes = []
        for (let i = 0; i < 30; ++i)
            notes.push({ id: "n" + i, title: "Note " + i, body: "", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0, tags: ["a_rather_long_tag_" + i] })
        const t = createHome(notes)
        const row = findChild(t.home, "tagRow")
        verify(row.contentWidth > row.width)
        verify(!row.clip)
        keyClick(Qt.Key_N, Qt.ControlModifier)
        verify(stack(t.window).busy)
        verify(row.clip)
        waitForEditor(t.window)
        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(t.window).currentItem.objectName === "HomeScreen")
        verify(stack(t.window).busy)
        verify(row.clip)
        tryCompare(stack(t.window), "busy", false)
        verify(!row.clip)
    }

    // Cards scrolled up go out of sight at the list's top edge: under the tag bar (and the
    // app bar), in light and dark, and over a picture, where the list clips instead.
    function test_cardsScrollAwayUnderTheBars_data() {
        return [
            { tag: "light", prefs: {} },
            { tag: "dark", prefs: { theme_mode: 2 } },
            { tag: "over a picture", prefs: { background_image_path: "picture" } },
        ]
    }
    function test_cardsScrollAwayUnderTheBars(data) {
        const prefs = Object.assign({}, data.prefs)
        if (prefs.background_image_path)
            prefs.background_image_path = fixture.writePicture()
        const notes = []
        for (let i = 0; i < 40; ++i)
            notes.push({ id: "n" + i, title: "Note " + i, body: "", lastEdited: "2024-05-01T10:00:00.000", colorIndex: 0, tags: ["t"] })
        const t = createHome(notes, prefs)
        const bar = findChild(t.home, "tagBar")
        verify(bar.visible)
        const top = t.list.mapToItem(t.window.contentItem, 0, 0).y
        const x = t.window.width / 2
        // Samples of each bar, without cards there yet.
        const before = grabImage(t.window.contentItem)
        const barPixel = before.pixel(x, top - 4)
        const appBarPixel = before.pixel(x, top - bar.height - 10)
        t.list.contentY = t.list.contentY + 300
        waitForRendering(t.window.contentItem)
        const after = grabImage(t.window.contentItem)
        compare(String(after.pixel(x, top - 4)), String(barPixel))
        compare(String(after.pixel(x, top - bar.height - 10)), String(appBarPixel))
        // A card does show just below the edge.
        verify(String(after.pixel(x, top + 20)) !== String(barPixel))
    }

    function test_sortSheetClosesOnEscapeAndDimsDark_data() {
        return [ { tag: "light", theme: 1 }, { tag: "dark", theme: 2 } ]
    }

    function test_sortSheetClosesOnEscapeAndDimsDark(data) {
        const t = createHome(threeNotes, { theme_mode: data.theme })
        const before = grabImage(t.window.contentItem).pixel(t.window.width / 2, 5)
        compare(findChild(t.home, "sortSheet"), null) // made on first use, not at start-up
        mouseClick(findChild(t.home, "sortButton"))
        const sheet = findChild(t.home, "sortSheet")
        tryCompare(sheet, "opened", true)
        waitForRendering(t.window.contentItem)
        // The app bar under the scrim: darker than it was, never lighter.
        const dimmed = grabImage(t.window.contentItem).pixel(t.window.width / 2, 5)
        verify(dimmed.r <= before.r && dimmed.g <= before.g && dimmed.b <= before.b,
               "scrim " + dimmed + " over " + before)
        keyClick(Qt.Key_Escape)
        tryCompare(sheet, "visible", false)
        compare(stack(t.window).currentItem, t.home)
    }

    function test_notesKeepAReadingWidthInAWideWindow_data() {
        return [ { tag: "cards", view_mode: 0 }, { tag: "list", view_mode: 1 } ]
    }

    function test_notesKeepAReadingWidthInAWideWindow(data) {
        const t = createHome(threeNotes, { view_mode: data.view_mode })
        t.window.width = 1240
        tryCompare(t.list, "width", 1240)
        waitForRendering(t.window.contentItem)
        const row = t.list.itemAtIndex(0)
        const card = findChild(row, "noteFace")
        verify(card.width <= Theme.readingWidth, "card is " + card.width + " wide")
        // Centred: as much room on the right of the note as on its left.
        verify(Math.abs(card.x - (t.list.width - card.x - card.width)) <= 1)
        const title = findChild(row, data.view_mode === 0 ? "cardTitle" : "tileTitle")
        verify(title.mapToItem(t.list, 0, 0).x > card.x)
    }

    // Nothing a locked note's card or row holds carries its body, shown or not, and typing a
    // word of the body does not find the note; its tags still do.
    function test_lockedNoteKeepsItsBody_data() {
        return [ { tag: "cards", view_mode: 0 }, { tag: "list", view_mode: 1 } ]
    }

    function test_lockedNoteKeepsItsBody(data) {
        const locked = { id: "s", title: "Secret", body: "meet at the harbour", lastEdited: "2024-05-04T10:00:00.000",
                         colorIndex: 0, tags: ["travel"], isLocked: true }
        const t = createHome([locked, threeNotes[1]], { view_mode: data.view_mode })
        const texts = []
        const collect = item => {
            if (item.text !== undefined)
                texts.push(String(item.text))
            if (item.Accessible)
                texts.push(String(item.Accessible.name))
            for (let i = 0; i < item.children.length; ++i)
                collect(item.children[i])
        }
        collect(t.list.itemAtIndex(0))
        verify(texts.indexOf("Secret") >= 0)
        verify(texts.every(text => text.indexOf("harbour") < 0), texts.join(" | "))

        keyClick(Qt.Key_F, Qt.ControlModifier)
        const field = findChild(t.home, "searchField")
        tryVerify(() => field.visible && field.activeFocus)
        for (const ch of "harb")
            keyClick(ch)
        tryCompare(t.list, "count", 0)
        for (let i = 0; i < 4; ++i)
            keyClick(Qt.Key_Backspace)
        for (const ch of "trav")
            keyClick(ch)
        tryVerify(() => idsShown(t.list) === "s")
    }

    function test_cutPreviewsEndInAnEllipsis_data() {
        return [ { tag: "cards", view_mode: 0, label: "cardPreview", shown: "one\ntwo…" },
                 { tag: "list", view_mode: 1, label: "tilePreview", shown: "one…" } ]
    }

    function test_cutPreviewsEndInAnEllipsis(data) {
        const t = createHome([
            { id: "m", title: "Multi", body: "one\ntwo\nthree", lastEdited: "2024-05-03T10:00:00.000", colorIndex: 0 },
            { id: "s", title: "Short", body: "one\ntwo", lastEdited: "2024-05-02T10:00:00.000", colorIndex: 1 }],
            { view_mode: data.view_mode })
        compare(findChild(t.list.itemAtIndex(0), data.label).text, data.shown)
        compare(findChild(t.list.itemAtIndex(1), data.label).text, data.view_mode === 0 ? "one\ntwo" : "one…")
    }
}
