import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "Tour"
    when: windowShown

    function notes(count) {
        const list = []
        for (let i = 0; i < count; ++i)
            list.push({ id: "n" + i, title: "Note " + i, body: "text", lastEdited: "2024-05-01T10:00:00.000", colorIndex: i % 10 })
        return list
    }

    // The real window over stored notes; the tour is due unless prefs say otherwise.
    function createHome(noteList, prefs) {
        const all = Object.assign({ has_seen_splash: true, onboarding_complete: true, coach_marks_complete: null,
                                    notes: JSON.stringify(noteList) }, prefs || {})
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
        tryCompare(list, "count", noteList.length)
        return { window: window, home: home, list: list, tour: home.state.coachMarks,
                 overlay: findChild(window.contentItem, "coachMarkOverlay") }
    }

    function stack(window) { return findChild(window.contentItem, "navigationStack") }

    // Waits until the step is on screen and faded in.
    function waitForStep(t, index) {
        tryVerify(() => t.tour.active && t.tour.index === index, 5000, "step " + index)
        tryCompare(t.overlay, "opacity", 1)
    }

    // The tour at `index`, moved there through the card's Next action.
    function tourAt(t, index) {
        waitForStep(t, 0)
        for (let i = 0; i < index; ++i)
            t.tour.next()
        waitForStep(t, index)
    }

    function cardText(t, name) { return findChild(t.overlay, name).text }

    function rectText(r) { return [r.x, r.y, r.width, r.height].join(",") }

    function sceneRect(item) {
        const p = item.mapToItem(null, 0, 0)
        return Qt.rect(p.x, p.y, item.width, item.height)
    }

    function waitForEditor(window) {
        tryVerify(() => stack(window).currentItem.objectName === "NoteEditorScreen")
        tryCompare(stack(window), "busy", false)
        return stack(window).currentItem
    }

    function test_startsAfterTheFirstLoad_data() {
        return [
            { tag: "never finished", prefs: {}, shows: true },
            { tag: "stored false", prefs: { coach_marks_complete: false }, shows: true },
            { tag: "finished before", prefs: { coach_marks_complete: true }, shows: false },
        ]
    }

    function test_startsAfterTheFirstLoad(data) {
        const t = createHome(notes(3), data.prefs)
        if (!data.shows) {
            wait(1200)
            verify(!t.tour.active)
            verify(!t.overlay.visible)
            return
        }
        waitForStep(t, 0)
        compare(cardText(t, "coachMarkCounter"), "1 of 6")
        compare(cardText(t, "coachMarkTitle"), "Welcome to Nuvra Notes!")
        verify(!t.tour.hasTarget)
        // No target: centred, its top at 35% of the height, no arrow.
        const tooltip = findChild(t.overlay, "coachMarkTooltip")
        compare(tooltip.x, (t.window.width - 300) / 2)
        compare(tooltip.y, 0.35 * t.window.height)
        verify(!findChild(t.overlay, "coachMarkArrowAbove").visible && !findChild(t.overlay, "coachMarkArrowBelow").visible)
        compare(findChild(t.overlay, "coachMarkNext").contentItem.text, "Next →")
        // The whole window is dimmed, the app bar included.
        const shot = grabImage(t.window.contentItem)
        for (const point of [[t.window.width / 2, 5], [10, t.window.height - 10]]) {
            const pixel = shot.pixel(point[0], point[1])
            verify(pixel.hslLightness < 0.35, "dimmed at " + point + ": " + pixel)
        }
        verify(shot.pixel(10, t.window.height - 10).hslLightness > 0.2) // and not black
    }

    function test_pointerEvents_data() {
        return [
            { tag: "the welcome step takes them", step: 0, passes: false },
            { tag: "an interactive step lets them through", step: 1, passes: true },
        ]
    }

    function test_pointerEvents(data) {
        const t = createHome(notes(30))
        waitForStep(t, 0)
        if (data.step === 1) {
            mouseClick(t.overlay, 20, t.overlay.height / 2) // a tap on the dim layer
            waitForStep(t, 1)
        }
        const toggle = findChild(t.home, "viewModeButton")
        mouseMove(toggle, toggle.width / 2, toggle.height / 2)
        if (data.passes)
            tryVerify(() => toggle.hovered)
        else
            wait(100)
        compare(toggle.hovered, data.passes)

        const row = t.list.itemAtIndex(2)
        mouseWheel(row, row.width / 2, row.height / 2, 0, -360)
        if (data.passes)
            tryVerify(() => t.list.contentY > 50)
        else
            wait(300)
        compare(t.list.contentY > 50, data.passes)
        compare(t.tour.index, data.step) // neither moved the tour on

        tryCompare(t.list, "moving", false)
        let note = null
        for (let y = 60; !note; y += 4)
            note = t.list.itemAt(t.list.width / 2, t.list.contentY + y)
        mouseClick(note, note.width / 2, note.height / 2)
        if (data.passes) {
            // The note opened, and the tour got out of its way.
            waitForEditor(t.window)
            verify(!t.tour.active)
            verify(!t.overlay.visible)
        } else {
            waitForStep(t, 1) // the tap went to the dim layer
            compare(stack(t.window).depth, 1)
        }
        compare(fixture.storedFlag("coach_marks_complete"), undefined)
    }

    function test_newNoteStep_data() {
        return [
            { tag: "a note made", title: "Groceries", advances: true },
            { tag: "left without a note", title: "", advances: false },
        ]
    }

    function test_newNoteStep(data) {
        const t = createHome(notes(3))
        tourAt(t, 1)
        compare(cardText(t, "coachMarkTitle"), "Create your first note")
        compare(cardText(t, "coachMarkHint"), "Tap the button above to continue")
        verify(!findChild(t.overlay, "coachMarkNext").visible)
        const fab = findChild(t.home, "newNoteButton")
        compare(rectText(t.tour.targetRect), rectText(sceneRect(fab)))
        // The button sits low: the card above it, the arrow under the card.
        verify(findChild(t.overlay, "coachMarkArrowBelow").visible)
        // The spotlight leaves the button as bright as it is.
        const pixel = grabImage(t.window.contentItem).pixel(fab.mapToItem(null, 0, 0).x + 8, fab.mapToItem(null, 0, 0).y + fab.height / 2)
        verify(pixel.b > 0.8, "button under the spotlight: " + pixel)

        mouseClick(fab)
        const editor = waitForEditor(t.window)
        verify(!t.tour.active)
        for (const ch of data.title)
            keyClick(ch)
        keyClick(Qt.Key_Escape)
        tryVerify(() => stack(t.window).currentItem === t.home)
        if (data.advances) {
            waitForStep(t, 2)
            compare(cardText(t, "coachMarkTitle"), "Switch layouts")
            compare(rectText(t.tour.targetRect), rectText(sceneRect(findChild(t.home, "viewModeButton"))))
        } else {
            wait(800)
            verify(!t.tour.active)
            compare(t.tour.index, 1)
        }
        compare(fixture.storedFlag("coach_marks_complete"), undefined)
    }

    function test_controlsAdvanceInteractiveSteps_data() {
        return [
            { tag: "layout toggle on the layout step", step: 2, control: "viewModeButton", next: "Organize with folders" },
            { tag: "folders switch on the folders step", step: 3, control: "foldersButton", next: "Search & more" },
            { tag: "menu on the menu step", step: 4, control: "moreButton", next: "You're all set!" },
            // The layout toggle is not on screen in the folders view.
            { tag: "folders switch on the layout step, toggle hidden", step: 2, folders: true, control: "foldersButton",
              next: "Organize with folders" },
        ]
    }

    function test_controlsAdvanceInteractiveSteps(data) {
        const t = createHome(notes(3))
        if (data.folders)
            t.home.state.showFolders = true
        tourAt(t, data.step)
        const control = findChild(t.home, data.control)
        const tooltip = findChild(t.overlay, "coachMarkTooltip")
        if (data.folders) {
            // No spotlight: the card centred, no arrow.
            verify(!t.tour.hasTarget)
            compare(tooltip.x, (t.window.width - 300) / 2)
            compare(tooltip.y, 0.35 * t.window.height)
            verify(!findChild(t.overlay, "coachMarkArrowAbove").visible)
        } else {
            // An app-bar control: the card below it, the arrow above the card.
            compare(rectText(t.tour.targetRect), rectText(sceneRect(control)))
            compare(tooltip.y, t.tour.targetRect.y + t.tour.targetRect.height + 24 + 20)
            verify(findChild(t.overlay, "coachMarkArrowAbove").visible)
        }
        const viewMode = t.window.settings.viewMode
        const showFolders = t.home.state.showFolders
        mouseClick(control)
        verify(!t.tour.active) // between steps
        waitForStep(t, data.step + 1)
        compare(cardText(t, "coachMarkTitle"), data.next)
        if (data.control === "viewModeButton")
            verify(t.window.settings.viewMode !== viewMode)
        if (data.control === "foldersButton")
            compare(t.home.state.showFolders, !showFolders)
    }

    function test_keysAndCardButtons_data() {
        return [
            { tag: "Next", step: 0, button: "coachMarkNext", index: 1 },
            { tag: "Enter", step: 0, key: Qt.Key_Return, index: 1 },
            { tag: "Right arrow", step: 0, key: Qt.Key_Right, index: 1 },
            { tag: "Skip tour", step: 0, button: "coachMarkSkip", done: true },
            { tag: "Escape", step: 0, key: Qt.Key_Escape, done: true },
            { tag: "Escape on an interactive step", step: 1, key: Qt.Key_Escape, done: true },
            { tag: "Escape while searching", step: 5, search: true, key: Qt.Key_Escape, done: true },
            { tag: "Done on the last step", step: 5, button: "coachMarkNext", done: true },
        ]
    }

    function test_keysAndCardButtons(data) {
        const t = createHome(notes(3))
        tourAt(t, data.step)
        if (data.search) {
            keyClick(Qt.Key_F, Qt.ControlModifier)
            tryVerify(() => findChild(t.home, "searchBar").visible)
        }
        const isLast = data.step === 5
        compare(findChild(t.overlay, "coachMarkNext").contentItem.text, isLast ? "Done ✓" : "Next →")
        compare(findChild(t.overlay, "coachMarkSkip").visible, !isLast && data.step !== 1)
        if (data.button)
            mouseClick(findChild(t.overlay, data.button))
        else
            keyClick(data.key)
        if (data.done) {
            tryVerify(() => !t.overlay.visible)
            verify(!t.tour.active)
            compare(fixture.storedFlag("coach_marks_complete"), true)
            if (data.search)
                verify(findChild(t.home, "searchBar").visible) // the key went to the tour only
        } else {
            waitForStep(t, data.index) // at once, no delay
            compare(fixture.storedFlag("coach_marks_complete"), undefined)
        }
    }

    function test_followsAWindowResize_data() {
        return [ { tag: "narrower", width: 700 }, { tag: "narrowest", width: 480 } ]
    }

    function test_followsAWindowResize(data) {
        const t = createHome(notes(3))
        tourAt(t, 1)
        const fab = findChild(t.home, "newNoteButton")
        const beforeX = t.tour.targetRect.x
        t.window.width = data.width
        tryVerify(() => t.tour.targetRect.x !== beforeX)
        compare(rectText(t.tour.targetRect), rectText(sceneRect(fab)))
        const tooltip = findChild(t.overlay, "coachMarkTooltip")
        const centre = t.tour.targetRect.x + t.tour.targetRect.width / 2
        compare(tooltip.x, Math.max(24, Math.min(centre - 150, data.width - 324)))
        verify(tooltip.x + 300 <= data.width - 24 + 0.5)
        compare(t.tour.index, 1)
    }
}
