import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "PinPad"
    when: windowShown
    // Shown (a TestCase is hidden by default): the screen parts live in it.
    visible: true
    width: 440
    height: 820

    Component {
        id: screenComponent
        Item {
            readonly property alias dialogs: dialogs
            readonly property alias pad: pad
            readonly property alias host: host
            anchors.fill: parent
            PinDialogs {
                id: dialogs
                onSnackBarRequested: text => host.show(text)
            }
            PinPad {
                id: pad
                dialogs: dialogs
            }
            SnackBarHost {
                id: host
                anchors.fill: parent
            }
        }
    }

    Component {
        id: windowComponent
        Window {
            readonly property alias dialogs: dialogs
            readonly property alias pad: pad
            width: 440
            visible: true
            PinDialogs { id: dialogs }
            PinPad {
                id: pad
                dialogs: dialogs
            }
        }
    }

    Component {
        id: hostComponent
        SnackBarHost { anchors.fill: parent }
    }

    Component {
        id: confirmComponent
        ConfirmDialog {
            title: "Delete note?"
            text: "This cannot be undone."
            actionText: "Delete"
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    function createScreen(prefs) {
        const screen = createTemporaryObject(screenComponent, testCase)
        screen.dialogs.settings = fixture.createApp(prefs).settings
        return screen
    }

    function spy(target, signalName) {
        return createTemporaryObject(spyComponent, testCase, { target: target, signalName: signalName })
    }

    function part(screen, name) {
        const item = findChild(screen.pad.contentItem, name)
        verify(item, name)
        return item
    }

    function filledDots(screen) {
        let filled = 0
        for (let i = 0; i < 4; ++i) {
            if (part(screen, "pinDot" + i).filled)
                ++filled
        }
        return filled
    }

    function clickKeys(screen, keys) {
        for (const k of keys)
            mouseClick(part(screen, k === "<" ? "pinKeyBackspace" : "pinKey" + k))
    }

    function test_settingUpAPinThroughThePad() {
        const screen = createScreen({})
        const finished = spy(screen.dialogs, "setupNewPinFinished")
        screen.dialogs.requestSetupNewPin()
        tryVerify(() => screen.pad.opened)
        compare(part(screen, "pinTitle").text, "Set PIN")
        compare(part(screen, "pinSubtitle").text, "Choose a 4-digit PIN")
        verify(part(screen, "pinSubtitle").visible)

        clickKeys(screen, "129<3")
        compare(screen.pad.entry.entered, "123")
        compare(filledDots(screen), 3)
        const lastFilled = findChild(part(screen, "pinDot2"), "pinDotFill")
        const firstEmpty = findChild(part(screen, "pinDot3"), "pinDotFill")
        tryCompare(lastFilled, "width", 18)
        tryVerify(() => Qt.colorEqual(lastFilled.color, screen.pad.primary))
        compare(firstEmpty.width, 16)
        verify(firstEmpty.color.a < 0.2, "empty dot is faint: " + firstEmpty.color)

        clickKeys(screen, "4")
        compare(filledDots(screen), 4)
        // The same sheet comes back for the second entry, typed on the keyboard this time.
        tryVerify(() => part(screen, "pinTitle").text === "Confirm PIN" && screen.pad.opened)
        compare(filledDots(screen), 0)
        compare(finished.count, 0)
        keyClick(Qt.Key_1)
        keyClick(Qt.Key_2)
        keyClick(Qt.Key_7)
        keyClick(Qt.Key_Backspace)
        keyClick(Qt.Key_3)
        keyClick(Qt.Key_4)
        tryCompare(finished, "count", 1)
        compare(finished.signalArguments[0][0], true)
        verify(screen.dialogs.settings.hasPin)
        compare(screen.host.current.text, "PIN set successfully")
        tryVerify(() => !screen.pad.visible)
        // The stored PIN is checked off the UI thread: ask for it through the pad again.
        const checked = spy(screen.dialogs, "verifyStoredPinFinished")
        screen.dialogs.requestVerifyStoredPin("Check")
        tryVerify(() => screen.pad.opened)
        clickKeys(screen, "1234")
        tryCompare(checked, "count", 1)
        compare(checked.signalArguments[0][0], true)
    }

    function test_dismissingThePadGivesNoPin_data() {
        return [ { tag: "Escape" }, { tag: "Cancel button" }, { tag: "click outside" } ]
    }

    function test_dismissingThePadGivesNoPin(data) {
        const screen = createScreen({ app_pin: "0420" })
        const finished = spy(screen.dialogs, "verifyStoredPinFinished")
        screen.dialogs.requestVerifyStoredPin("Unlock")
        tryVerify(() => screen.pad.opened)
        compare(part(screen, "pinTitle").text, "Unlock")
        verify(!part(screen, "pinSubtitle").visible)
        clickKeys(screen, "04")

        if (data.tag === "Escape")
            keyClick(Qt.Key_Escape)
        else if (data.tag === "Cancel button")
            mouseClick(part(screen, "pinCancel"))
        else
            mouseClick(testCase, testCase.width / 2, 20)

        tryCompare(finished, "count", 1)
        compare(finished.signalArguments[0][0], false)
        compare(screen.host.current, null) // no message
        tryVerify(() => !screen.pad.visible)
    }

    function test_rightPinCorrectedWithBackspace() {
        const screen = createScreen({ app_pin: "0420" })
        const finished = spy(screen.dialogs, "verifyStoredPinFinished")
        screen.dialogs.requestVerifyStoredPin("Unlock")
        tryVerify(() => screen.pad.opened)
        clickKeys(screen, "<049")
        compare(filledDots(screen), 3)
        clickKeys(screen, "<")
        compare(filledDots(screen), 2)
        clickKeys(screen, "20")
        tryCompare(finished, "count", 1)
        compare(finished.signalArguments[0][0], true)
        compare(screen.host.current, null)
    }

    function test_padFollowsTheTheme_data() {
        return [ { tag: "light", theme: Material.Light, surface: Theme.lightSurface, primary: Theme.lightPrimary },
                 { tag: "dark", theme: Material.Dark, surface: Theme.darkSurface, primary: Theme.darkPrimary } ]
    }

    function test_padFollowsTheTheme(data) {
        const screen = createScreen({ app_pin: "0420" })
        screen.pad.Material.theme = data.theme
        screen.dialogs.requestSetupNewPin()
        tryVerify(() => screen.pad.opened)
        clickKeys(screen, "12")
        const dot = findChild(part(screen, "pinDot1"), "pinDotFill")
        tryCompare(dot, "width", 18)
        tryVerify(() => Qt.colorEqual(dot.color, data.primary))
        const image = grabImage(testCase)
        const sheetTop = screen.pad.y
        const sheetPixel = image.pixel(Math.round(screen.pad.x + 12), Math.round(sheetTop + 40))
        verify(Qt.colorEqual(sheetPixel, data.surface), "sheet colour " + sheetPixel)
        const centre = dot.mapToItem(testCase, dot.width / 2, dot.height / 2)
        verify(Qt.colorEqual(image.pixel(Math.round(centre.x), Math.round(centre.y)), data.primary),
               "filled dot colour " + image.pixel(Math.round(centre.x), Math.round(centre.y)))
        keyClick(Qt.Key_Escape)
        tryVerify(() => !screen.pad.visible)
    }

    function test_padFitsTheWindow_data() {
        return [ { tag: "short window", height: 480 }, { tag: "tall window", height: 820 } ]
    }

    function test_padFitsTheWindow(data) {
        const window = createTemporaryObject(windowComponent, testCase, { height: data.height })
        window.dialogs.settings = fixture.createApp({}).settings
        window.dialogs.requestSetupNewPin()
        tryVerify(() => window.pad.opened)
        verify(window.pad.y >= 0, "sheet top " + window.pad.y)
        fuzzyCompare(window.pad.y + window.pad.height, data.height, 1)
        const title = findChild(window.pad.contentItem, "pinTitle")
        verify(title.mapToItem(null, 0, 0).y >= 0)
        compare(findChild(window.pad.contentItem, "pinKey5").height, data.height < 600 ? 48 : 56)
        window.pad.close()
    }

    function test_plainSnackBarGoesAfterAboutFourSeconds() {
        const host = createTemporaryObject(hostComponent, testCase)
        host.show("Note saved")
        const bar = findChild(host, "snackBar")
        tryCompare(bar, "opacity", 1)
        compare(findChild(host, "snackBarText").text, "Note saved")
        verify(!findChild(host, "snackBarAction").visible)
        const centre = bar.mapToItem(testCase, bar.width / 2, bar.height)
        fuzzyCompare(centre.x, testCase.width / 2, 1)
        verify(centre.y < testCase.height && centre.y > testCase.height - 60, "at the bottom: " + centre.y)
        wait(1500)
        verify(host.current !== null)
        tryVerify(() => !bar.visible, 8000)
        compare(host.current, null)
    }

    function test_snackBarQueueAndActions() {
        const host = createTemporaryObject(hostComponent, testCase, { duration: 300 })
        const bar = findChild(host, "snackBar")
        let undone = 0

        // An action keeps the message up until pressed.
        host.show("Note deleted", "Undo", () => ++undone)
        wait(3 * host.duration)
        compare(host.current.text, "Note deleted")
        const action = findChild(host, "snackBarAction")
        compare(action.text, "Undo")
        tryCompare(bar, "opacity", 1)
        mouseClick(action)
        compare(undone, 1)
        compare(host.current, null)
        tryVerify(() => !bar.visible)

        // Later messages wait their turn, also behind one with an action until it is
        // put away, by its close button or a sideways swipe.
        host.show("Note deleted", "Undo", () => ++undone)
        host.show("First")
        host.show("Moved", "Undo", () => ++undone)
        host.show("Second")
        wait(3 * host.duration)
        compare(host.current.text, "Note deleted")
        mouseClick(findChild(host, "snackBarClose"))
        compare(host.current.text, "First")
        tryVerify(() => host.current !== null && host.current.text === "Moved")
        wait(3 * host.duration)
        compare(host.current.text, "Moved")
        tryCompare(bar, "opacity", 1)
        mouseDrag(bar, bar.width / 2, bar.height / 2, bar.width * 0.6, 0)
        tryVerify(() => host.current !== null && host.current.text === "Second")
        tryVerify(() => host.current === null)
        compare(undone, 1) // neither put-away message acted
    }

    function test_mainWindowShowsSnackBars() {
        const app = fixture.createApp({ has_seen_splash: true, onboarding_complete: true })
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        const host = findChild(window.contentItem, "snackBarHost")
        verify(host)
        let undone = 0
        window.showSnackBar("Note deleted", "Undo", () => ++undone)
        compare(host.current.text, "Note deleted")
        tryCompare(findChild(host, "snackBar"), "opacity", 1)
        mouseClick(findChild(host, "snackBarAction"))
        compare(undone, 1)
        window.showSnackBar("Saved")
        compare(host.current.text, "Saved")
    }

    function test_confirmDialog_data() {
        return [ { tag: "action button", confirmed: 1, cancelled: 0 },
                 { tag: "Cancel button", confirmed: 0, cancelled: 1 },
                 { tag: "Escape", confirmed: 0, cancelled: 1 },
                 { tag: "click outside", confirmed: 0, cancelled: 1 } ]
    }

    function test_confirmDialog(data) {
        const dialog = createTemporaryObject(confirmComponent, testCase)
        const confirmed = spy(dialog, "confirmed")
        const cancelled = spy(dialog, "cancelled")
        dialog.open()
        tryVerify(() => dialog.opened)
        const action = findChild(dialog.footer, "confirmAction")
        compare(action.text, "Delete")

        if (data.tag === "action button")
            mouseClick(action)
        else if (data.tag === "Cancel button")
            mouseClick(findChild(dialog.footer, "confirmCancel"))
        else if (data.tag === "Escape")
            keyClick(Qt.Key_Escape)
        else
            mouseClick(testCase, 10, 10)

        tryVerify(() => !dialog.visible)
        compare(confirmed.count, data.confirmed)
        compare(cancelled.count, data.cancelled)
    }
}
