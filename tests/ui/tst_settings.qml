import QtQuick
import QtQuick.Controls
import QtTest
import Nuvra

TestCase {
    id: testCase
    name: "SettingsScreen"
    when: windowShown

    function stack(window) { return findChild(window.contentItem, "navigationStack") }
    function tile(page, name) {
        const item = findChild(page, name)
        verify(item, name)
        return item
    }
    function texts(item) {
        return findChild(item, "tileTitle").text + " | " + findChild(item, "tileSubtitle").text
    }

    // The real window at its home screen; the settings page opened as a user opens it.
    function openSettings(prefs, byKeyboard) {
        const all = Object.assign({ has_seen_splash: true, onboarding_complete: true, notes: JSON.stringify([
            { id: "n1", title: "First note", body: "Some words", lastEdited: "2024-05-03T10:00:00.000", colorIndex: 1 }]) },
            prefs || {})
        const app = fixture.createApp(all)
        const component = Qt.createComponent("qrc:/qt-project.org/imports/Nuvra/qml/Main.qml")
        compare(component.status, Component.Ready, component.errorString())
        const window = createTemporaryObject(component, testCase, { app: app })
        window.requestActivate()
        tryCompare(window, "active", true)
        const nav = stack(window)
        tryVerify(() => nav.currentItem && nav.currentItem.objectName === "HomeScreen")
        const home = nav.currentItem
        tryCompare(home.state, "isLoading", false)
        if (byKeyboard) {
            keySequence("Ctrl+,")
        } else {
            mouseClick(findChild(home, "moreButton"))
            const menu = findChild(home, "moreMenu")
            tryCompare(menu, "opened", true)
            const entry = findChild(menu.contentItem, "settingsMenuItem") || menu.itemAt(1)
            compare(entry.text, "Settings")
            mouseClick(entry)
        }
        tryVerify(() => nav.currentItem.objectName === "SettingsScreen")
        tryCompare(nav, "busy", false)
        const page = nav.currentItem
        waitForRendering(window.contentItem)
        return { app: app, window: window, nav: nav, home: home, page: page, settings: app.settings }
    }

    function test_openAndCloseByKeyboard() {
        const s = openSettings({}, true)
        compare(findChild(s.page, "appBarTitle").text, "Settings")
        keyClick(Qt.Key_Escape)
        tryVerify(() => s.nav.currentItem === s.home)
        tryCompare(s.nav, "busy", false)
        // And again from the menu, closing with the back arrow.
        keySequence("Ctrl+,")
        tryVerify(() => s.nav.currentItem.objectName === "SettingsScreen")
        tryCompare(s.nav, "busy", false)
        mouseClick(findChild(s.nav.currentItem, "backButton"))
        tryVerify(() => s.nav.currentItem === s.home)
    }

    // The switch reads off for system and light; using it sets light or dark, never system.
    function test_darkModeSwitch_data() {
        return [
            { tag: "empty store (system)", prefs: {}, on: false },
            { tag: "light", prefs: { theme_mode: 1 }, on: false },
            { tag: "dark", prefs: { theme_mode: 2 }, on: true }
        ]
    }
    function test_darkModeSwitch(data) {
        const s = openSettings(data.prefs, false)
        const dark = tile(s.page, "darkModeTile")
        compare(findChild(dark, "switch").checked, data.on)
        // Tab reaches the tile first; Space toggles it.
        verify(dark.activeFocus, "the first tile has the keyboard")
        keyClick(Qt.Key_Space)
        compare(s.settings.themeMode, data.on ? SettingsController.Light : SettingsController.Dark)
        compare(findChild(dark, "switch").checked, !data.on)
        compare(s.window.isDark, !data.on)
        mouseClick(findChild(dark, "switch"))
        compare(s.settings.themeMode, data.on ? SettingsController.Dark : SettingsController.Light)
        compare(fixture.storedInt("theme_mode"), data.on ? 2 : 1)
    }

    function test_glassCardsByTabAndSpace() {
        const s = openSettings({}, false)
        keyClick(Qt.Key_Tab)
        verify(tile(s.page, "glassCardsTile").activeFocus)
        keyClick(Qt.Key_Space)
        verify(s.settings.glassCards)
        compare(fixture.storedFlag("glass_cards"), true)
        keyClick(Qt.Key_Return)
        verify(!s.settings.glassCards)
    }

    function test_backgroundTile_data() {
        return [
            { tag: "backslashes", path: "C:\\Users\\me\\Pictures\\beach.jpg", name: "beach.jpg",
              url: "file:///C:/Users/me/Pictures/beach.jpg" },
            { tag: "slashes", path: "/home/me/Pictures/sea side.png", name: "sea side.png",
              url: "file:///home/me/Pictures/sea side.png" },
            { tag: "both", path: "D:/photos\\2024/hill.webp", name: "hill.webp", url: "file:///D:/photos/2024/hill.webp" }
        ]
    }
    function test_backgroundTile(data) {
        const s = openSettings({ background_image_path: data.path }, false)
        const bg = tile(s.page, "backgroundTile")
        compare(texts(bg), data.name + " | Tap to change")
        // A drive letter stays a drive, never a host.
        compare(decodeURIComponent(String(s.settings.backgroundImageUrl)), data.url)
        verify(findChild(bg, "backgroundThumbnail"))
        const remove = findChild(bg, "removeBackgroundButton")
        verify(remove.visible)
        mouseClick(remove)
        compare(texts(bg), "No background image | Pick an image from your gallery")
        verify(!remove.visible)
        verify(!fixture.storedHas("background_image_path"), "the key is removed, not emptied")
    }

    function test_pickedPictureIsStoredAsAPath() {
        const s = openSettings({}, false)
        const picker = findChild(s.page, "backgroundPicker")
        verify(picker)
        // Stored as the system writes paths: a drive and backslashes on Windows.
        const windows = Qt.platform.os === "windows"
        s.settings.backgroundImageUrl = windows ? "file:///C:/Pictures/my%20beach.jpg" : "file:///tmp/Pictures/my%20beach.jpg"
        compare(s.settings.backgroundImagePath, windows ? "C:\\Pictures\\my beach.jpg" : "/tmp/Pictures/my beach.jpg")
        compare(texts(tile(s.page, "backgroundTile")), "my beach.jpg | Tap to change")
    }

    // WCAG contrast of two colours.
    function contrast(a, b) {
        function lum(c) {
            const ch = v => v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b)
        }
        const la = lum(a), lb = lum(b)
        return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
    }
    // Without a dialog of the system's, Qt's own file dialog shows: its chosen row and its
    // path bar are readable in both themes, and the window's colours come back after it.
    function test_pictureDialogIsReadable_data() {
        return [ { tag: "light", theme: SettingsController.Light }, { tag: "dark", theme: SettingsController.Dark } ]
    }
    function test_pictureDialogIsReadable(data) {
        // Windows always shows its own file dialog; these colours are the fallback's.
        if (Qt.platform.os === "windows")
            skip("Windows shows its native file dialog, not Qt's fallback")
        const s = openSettings({ theme_mode: data.theme }, false)
        const picture = fixture.writePicture()
        const picker = findChild(s.page, "backgroundPicker")
        const before = s.window.palette.highlightedText
        picker.currentFolder = "file://" + picture.substring(0, picture.lastIndexOf("/"))
        picker.open()
        const overlay = s.window.Overlay.overlay
        tryVerify(() => findChild(overlay, "fileDialogDelegate0") !== null)
        const row = findChild(overlay, "fileDialogDelegate0")
        tryCompare(row, "highlighted", true)
        verify(contrast(row.icon.color, row.background.color) >= 4.5,
               "row " + row.icon.color + " on " + row.background.color)
        const bar = s.page.findByType(overlay, "FolderBreadcrumbBar")
        verify(bar)
        tryVerify(() => contrast(bar.upButton.icon.color, bar.background.color) >= 4.5, 5000,
                  "path bar " + bar.upButton.icon.color + " on " + bar.background.color)
        picker.close()
        tryCompare(picker, "visible", false)
        compare(s.window.palette.highlightedText, before)
    }

    function test_pinTilesFollowThePin() {
        const s = openSettings({}, false)
        const setPin = tile(s.page, "setPinTile")
        verify(setPin.visible)
        verify(!tile(s.page, "changePinTile").visible)
        mouseClick(setPin)
        const pad = s.page.pinPad
        tryVerify(() => pad.opened)
        for (const k of "1234")
            keyClick(Qt.Key_0 + Number(k))
        tryVerify(() => findChild(pad.contentItem, "pinTitle").text === "Confirm PIN" && pad.opened)
        for (const k of "1234")
            keyClick(Qt.Key_0 + Number(k))
        tryVerify(() => s.settings.hasPin)
        tryVerify(() => !setPin.visible)
        verify(tile(s.page, "changePinTile").visible)
        verify(tile(s.page, "removePinTile").visible)
        // Removing asks for the PIN once.
        tryVerify(() => !pad.visible)
        mouseClick(tile(s.page, "removePinTile"))
        tryVerify(() => pad.opened)
        for (const k of "1234")
            keyClick(Qt.Key_0 + Number(k))
        tryVerify(() => !s.settings.hasPin)
        tryVerify(() => setPin.visible)
    }

    function test_largeTextAppliesAtOnceBelow() {
        const s = openSettings({}, false)
        const before = s.home.state.cardTitleSize
        const large = tile(s.page, "fontSizeLarge")
        mouseClick(large)
        verify(large.checked)
        compare(s.settings.fontSizeOption, SettingsController.Large)
        compare(s.home.state.cardTitleSize, 23)
        compare(s.home.state.cardPreviewSize, 16)
        verify(s.home.state.cardTitleSize > before)
        compare(fixture.storedInt("font_size"), 2)
        // The previews show each size.
        const small = tile(s.page, "fontSizeSmall")
        compare(findChild(small, "fontSizePreview").font.pointSize, 13)
        compare(findChild(large, "fontSizePreview").font.pointSize, 20)
    }

    function test_replayWalkthroughStartsTheTour() {
        const s = openSettings({ coach_marks_complete: true }, false)
        mouseClick(tile(s.page, "replayWalkthroughTile"))
        tryVerify(() => s.nav.currentItem === s.home)
        verify(!fixture.storedHas("coach_marks_complete"))
        tryVerify(() => s.home.state.coachMarks.active, 3000)
    }

    // What the backup section shows for each state; sync itself is tested against the fake.
    function test_syncRows_data() {
        return [
            { tag: "off", enabled: false, status: SettingsController.Idle, indicator: "" },
            { tag: "on, idle", enabled: true, status: SettingsController.Idle, indicator: "" },
            { tag: "syncing", enabled: true, status: SettingsController.Syncing, indicator: "syncRunningIndicator" },
            { tag: "success", enabled: true, status: SettingsController.Success, indicator: "syncSuccessIndicator" },
            { tag: "error", enabled: true, status: SettingsController.Error, indicator: "syncErrorIndicator", error: "HTTP 503" }
        ]
    }
    function test_syncRows(data) {
        const s = openSettings({ sync_enabled: data.enabled }, false)
        s.settings.setSyncStatus(data.status, data.error || "")
        const sw = tile(s.page, "syncSwitchTile")
        const now = tile(s.page, "syncNowTile")
        compare(texts(sw), data.enabled ? "Google Drive Backup | Enabled" : "Google Drive Backup | Back up notes to your Google Drive")
        compare(now.visible, data.enabled)
        if (!data.enabled)
            return
        compare(texts(now), "Sync Now | Last sync: Never")
        compare(now.enabled, data.status !== SettingsController.Syncing)
        if (data.indicator !== "")
            tryVerify(() => findChild(now, data.indicator) !== null, 5000, data.indicator)
        if (data.error) {
            const icon = findChild(now, "syncErrorIndicator")
            const tip = findChild(icon, "syncErrorTip")
            mouseMove(icon, 12, 12)
            tryCompare(tip, "visible", true)
            compare(tip.text, data.error)
        }
        // Back on the home screen, a run under way still shows. Back by the button: Escape
        // has its own test, and here its first press now and then never reached the page's
        // shortcut (a test-window focus race not yet understood).
        mouseClick(findChild(s.page, "backButton"))
        tryVerify(() => s.nav.currentItem === s.home && !s.nav.busy)
        compare(findChild(s.home, "syncIndicator").visible, data.status === SettingsController.Syncing)
    }
}
